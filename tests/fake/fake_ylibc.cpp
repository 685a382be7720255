// The platform C library: each call is recorded, then answered as scripted or
// forwarded to the real implementation for its real effect (files, hashes,
// programs).
#include <stdarg.h>
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "core/core_impl.h"
#include "fake/fake_platform.h"
#include "fake/fake_record.h"
#include "platform/ylibc.h"

namespace fake = orvanel::test::fake;

namespace {

namespace core = yelt::core;

// Reads string pointers up to the first null one, so a caller of the variadic functions below must
// end its list with a null char pointer, or va_arg runs past the arguments. An empty string does
// not end the list. The caller keeps the va_end.
std::vector<std::string> TakeArgs(va_list ap) {
    std::vector<std::string> args;
    while (const char* arg = va_arg(ap, const char*)) {
        args.emplace_back(arg);
    }
    return args;
}

// The head entries arrive already formatted and go in as they are, while args pass through
// fake::Arg here. A head of X and Y with one argument formatted as Z gives name(X,Y,Z).
std::string Joined(const char* name, const std::vector<std::string>& head, const std::vector<std::string>& args) {
    std::vector<std::string> all = head;
    for (const std::string& arg : args) {
        all.push_back(fake::Arg(arg));
    }
    std::string text = std::string(name) + "(";
    for (size_t i = 0; i < all.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += all[i];
    }
    return text + ")";
}

// Streams that the fake made itself from scripted text; the others belong to
// the real library.
std::set<FILE*>& ScriptedStreams() {
    static std::set<FILE*> streams;
    return streams;
}

FILE* StreamOf(const std::string& text) {
    FILE* stream = tmpfile();
    if (stream == nullptr) {
        return nullptr;
    }
    // The seek lets the reader start at the first byte, and C requires such a repositioning
    // between writing and reading one stream. A short write or a failed seek yields null, so half
    // a text is not handed out.
    if (fwrite(text.data(), 1, text.size(), stream) != text.size() || fseek(stream, 0, SEEK_SET) != 0) {
        fclose(stream);
        return nullptr;
    }
    ScriptedStreams().insert(stream);
    return stream;
}

}  // namespace

extern "C" {

int YLIBCErrGet(void) {
    fake::Record("YLIBCErrGet");
    // One scripted error feeds this function and the next two, so code, file and line are all
    // scripted or all from core.
    const auto& scripted = fake::script().execError;
    return scripted ? scripted->code : core::ErrGet();
}

const char* YLIBCErrorGetFile(void) {
    fake::Record("YLIBCErrorGetFile");
    const auto& scripted = fake::script().execError;
    // The scripted pointer refers into the script's own string and holds only while that string is
    // unchanged.
    return scripted ? scripted->file.c_str() : core::ErrorGetFile();
}

int YLIBCErrorGetLine(void) {
    fake::Record("YLIBCErrorGetLine");
    const auto& scripted = fake::script().execError;
    return scripted ? scripted->line : core::ErrorGetLine();
}

int YLIBCFileExist(const char* path) {
    fake::Record("YLIBCFileExist", path);
    const auto& scripted = fake::script().fileExistResult;
    return scripted ? *scripted : core::FileExist(path);
}

YLIBCSzHash* YLIBCSzHashAlloc(int size) {
    fake::Record("YLIBCSzHashAlloc", size);
    if (fake::script().hashAllocNull) {
        return nullptr;
    }
    YLIBCSzHash* hash = core::SzHashAlloc(size);
    fake::NameHash(hash);
    return hash;
}

int YLIBCSzHashSetValue(YLIBCSzHash** hash, const char* key, const char* value) {
    // Recorded before core gets the address of the handle and may change it, so the record shows
    // what the caller passed.
    fake::Record("YLIBCSzHashSetValue", hash == nullptr ? nullptr : *hash, key, value);
    const YLIBCSzHash* before = hash == nullptr ? nullptr : *hash;
    const int result = core::SzHashSetValue(hash, key, value);
    // A handle that core has replaced is a new pointer and is named again; the old one is only
    // compared, not followed.
    if (hash != nullptr && *hash != before) {
        fake::NameHash(*hash);
    }
    return result;
}

const char* YLIBCSzHashGetValue(const YLIBCSzHash* hash, const char* key) {
    fake::Record("YLIBCSzHashGetValue", hash, key);
    return core::SzHashGetValue(hash, key);
}

void YLIBCSzHashFree(YLIBCSzHash* hash) {
    fake::Record("YLIBCSzHashFree", hash);
    if (hash != nullptr) {
        core::SzHashFree(hash);
    }
}

int YLIBCFileSetKeys(const char* path, const YLIBCSzHash* hash, int flags, const char* lineFormat) {
    fake::Record("YLIBCFileSetKeys", path, hash, flags, lineFormat);
    const auto& scripted = fake::script().fileSetKeysResult;
    return scripted ? *scripted : core::FileSetKeys(path, hash, flags, lineFormat);
}

int YLIBCUnicodeIsUTF8(const char* text) {
    fake::Record("YLIBCUnicodeIsUTF8", text);
    const auto& scripted = fake::script().isUTF8Result;
    return scripted ? *scripted : core::UnicodeIsUTF8(text);
}

int YLIBCFileUTF8BomStrip(const char* path) {
    fake::Record("YLIBCFileUTF8BomStrip", path);
    const auto& scripted = fake::script().bomStripResult;
    return scripted ? *scripted : core::FileUTF8BomStrip(path);
}

int YLIBCExecl(const char* program, int options, ...) {
    va_list ap;
    va_start(ap, options);
    const std::vector<std::string> args = TakeArgs(ap);
    va_end(ap);
    fake::record(Joined("YLIBCExecl", {fake::Arg(program), fake::Arg(options)}, args));
    // Results go by program, and the first matching entry is returned without running anything. A
    // null program matches none and goes on to core.
    for (const auto& [scriptedProgram, result] : fake::script().execlResults) {
        if (program != nullptr && scriptedProgram == program) {
            return result;
        }
    }
    return core::Exec(program, options, args);
}

int YLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3, const char* arg4) {
    fake::Record("YLIBCExec", program, arg1, arg2, arg3, arg4);
    const auto& scripted = fake::script().execResult;
    if (scripted) {
        return *scripted;
    }
    std::vector<std::string> args;
    // The list ends at the first null: "a", null, "c", null passes on just "a", though the record
    // shows all four.
    for (const char* arg : {arg1, arg2, arg3, arg4}) {
        if (arg == nullptr) {
            break;
        }
        args.emplace_back(arg);
    }
    return core::Exec(program, YLIBC_EXEC_DEFAULT, args);
}

FILE* YLIBCPopen(const char* program, const char* mode, ...) {
    va_list ap;
    va_start(ap, mode);
    const std::vector<std::string> args = TakeArgs(ap);
    va_end(ap);
    fake::record(Joined("YLIBCPopen", {fake::Arg(program), fake::Arg(mode)}, args));
    const fake::Script& script = fake::script();
    FILE* stream = nullptr;
    // A scripted null wins over scripted output when both are set.
    if (script.popenNull) {
        stream = nullptr;
    } else if (script.popenOutput) {
        stream = StreamOf(*script.popenOutput);
    } else {
        stream = core::Popen(program, mode, args);
    }
    fake::NameStream(stream);
    return stream;
}

int YLIBCPclose(FILE* stream) {
    fake::Record("YLIBCPclose", stream);
    // The entry goes before the fclose, since the C library may reuse the address for a later
    // stream, which would then pass for a scripted one. A scripted stream is a temporary file with
    // no child process to wait for, so fclose is enough.
    if (ScriptedStreams().erase(stream) != 0) {
        return fclose(stream) == 0 ? 0 : -1;
    }
    return core::Pclose(stream);
}

int YLIBCStrTrimSpace(const char* text, char* out) {
    // Only whether the pointers are equal is recorded, as raw addresses can differ between runs.
    // With a scripted result, out is left unwritten.
    fake::Record("YLIBCStrTrimSpace", text, text == out ? "in-place" : "other");
    const auto& scripted = fake::script().trimResult;
    return scripted ? *scripted : core::StrTrimSpace(text, out);
}

int YELTFSMkdirP(const char* path, int failIfExists, int flags, int uid, int gid, int mode) {
    char octal[16];
    // The mode is recorded in octal: 493 becomes 0755. Eleven digits of a 32-bit value, the
    // leading zero and the terminator need 13 of the 16 bytes.
    snprintf(octal, sizeof octal, "0%o", static_cast<unsigned>(mode));
    fake::Record("YELTFSMkdirP", path, failIfExists, flags, uid, gid, octal);
    const auto& scripted = fake::script().mkdirPResult;
    return scripted ? *scripted : core::MkdirP(path, failIfExists, flags, uid, gid, mode);
}

}  // extern "C"
