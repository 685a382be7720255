// The exported C functions: each hands over to yelt::core; the variadic ones
// first gather their NULL-terminated argument lists.
#include <cerrno>
#include <cstdarg>
#include <new>
#include <string>
#include <vector>

#include "core/raise_error.h"

namespace {

// Fails (false) only when memory runs out; the list must end with NULL.
bool CollectArgs(va_list list, std::vector<std::string>& args) {
    try {
        // A NULL first argument gives an empty list. The arguments "a", "b", NULL give two
        // strings, and the terminator itself is not stored.
        for (const char* arg = va_arg(list, const char*); arg != nullptr; arg = va_arg(list, const char*)) {
            args.emplace_back(arg);
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Memory running out becomes an error code and a false result here, so the variadic
        // callers still reach their va_end.
        YELT_CORE_RAISE(ENOMEM);
        return false;
    }
}

}  // namespace

extern "C" {

int YLIBCErrGet(void) { return yelt::core::ErrGet(); }
const char* YLIBCErrorGetFile(void) { return yelt::core::ErrorGetFile(); }
int YLIBCErrorGetLine(void) { return yelt::core::ErrorGetLine(); }

int YLIBCFileExist(const char* path) { return yelt::core::FileExist(path); }

YLIBCSzHash* YLIBCSzHashAlloc(int size) { return yelt::core::SzHashAlloc(size); }
int YLIBCSzHashSetValue(YLIBCSzHash** hash, const char* key, const char* value) {
    return yelt::core::SzHashSetValue(hash, key, value);
}
const char* YLIBCSzHashGetValue(const YLIBCSzHash* hash, const char* key) {
    return yelt::core::SzHashGetValue(hash, key);
}
void YLIBCSzHashFree(YLIBCSzHash* hash) { yelt::core::SzHashFree(hash); }
int YLIBCFileSetKeys(const char* path, const YLIBCSzHash* hash, int flags, const char* lineFormat) {
    return yelt::core::FileSetKeys(path, hash, flags, lineFormat);
}

// Gives 1 for valid text, the empty string included. A 0 means either a null pointer or malformed
// bytes, and YLIBCErrGet tells which.
int YLIBCUnicodeIsUTF8(const char* text) { return yelt::core::UnicodeIsUTF8(text); }
int YLIBCFileUTF8BomStrip(const char* path) { return yelt::core::FileUTF8BomStrip(path); }

int YLIBCExecl(const char* program, int options, ...) {
    std::vector<std::string> args;
    va_list list;
    va_start(list, options);
    // Once CollectArgs has read from the list, its value here is indeterminate: va_end is the one
    // thing left to do with it. The strings are copies held in args.
    const bool collected = CollectArgs(list, args);
    va_end(list);
    return collected ? yelt::core::Exec(program, options, args) : -1;
}

// Takes up to four arguments and needs no terminator when all four are used. The first null ends
// the list, so "a", NULL, "b", NULL passes just "a".
int YLIBCExec(const char* program, const char* arg1, const char* arg2, const char* arg3, const char* arg4) {
    try {
        std::vector<std::string> args;
        for (const char* arg : {arg1, arg2, arg3, arg4}) {
            if (arg == nullptr) {
                break;
            }
            args.emplace_back(arg);
        }
        return yelt::core::Exec(program, YLIBC_EXEC_DEFAULT, args);
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return -1;
    }
}

FILE* YLIBCPopen(const char* program, const char* mode, ...) {
    std::vector<std::string> args;
    va_list list;
    va_start(list, mode);
    // Collected before anything is started, so when memory runs out here the caller gets a null
    // stream and no program has been launched.
    const bool collected = CollectArgs(list, args);
    va_end(list);
    return collected ? yelt::core::Popen(program, mode, args) : nullptr;
}

int YLIBCPclose(FILE* stream) { return yelt::core::Pclose(stream); }

// The size of out is not passed, so the caller must provide room for the trimmed text and its NUL;
// strlen(text) + 1 bytes is enough. Trimming "  ab " writes "ab".
int YLIBCStrTrimSpace(const char* text, char* out) { return yelt::core::StrTrimSpace(text, out); }

int YELTFSMkdirP(const char* path, int failIfExists, int flags, int uid, int gid, int mode) {
    return yelt::core::MkdirP(path, failIfExists, flags, uid, gid, mode);
}

}  // extern "C"
