// The key file writer on arbitrary input: an existing file, up to four keys
// with their values, and the line format. What it writes holds each key's
// line, and writing the same keys again changes nothing; what it refuses
// leaves the file as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "platform/ylibc.h"

namespace {

// The format of the service enable file's lines.
constexpr const char* kQuotedLine = "%s=\"%s\"\n";
constexpr std::size_t kReadLimit = 32u << 20;

[[noreturn]] void Fail(const char* what, const std::string& content) {
    std::fprintf(stderr, "key file: %s:\n%s\n", what, content.c_str());
    std::abort();
}

std::string Scratch() {
    // The sandbox's tmpfs; the directory is made by fuzz/run.
    return "/var/packages/Orvanel/target/var/fuzz/keys";
}

struct HashOwner {
    YLIBCSzHash* hash = YLIBCSzHashAlloc(4);
    ~HashOwner() { YLIBCSzHashFree(hash); }
};

std::string Content(const std::string& path) {
    yelt::common::RegularFile file = yelt::common::ReadRegularFile(path, kReadLimit);
    return file.Ok() ? file.content : "(" + file.cause + ")";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int keyCount = input.ConsumeIntegralInRange(0, 4);
    const bool ownFormat = input.ConsumeBool();
    std::map<std::string, std::string> keys;
    HashOwner hash;
    for (int i = 0; i < keyCount; ++i) {
        const std::string key = input.ConsumeRandomLengthString(64);
        const std::string value = input.ConsumeRandomLengthString(64);
        // The C interface takes texts up to their NUL.
        if (YLIBCSzHashSetValue(&hash.hash, key.c_str(), value.c_str()) < 0) {
            Fail("a key that the hash does not take", key);
        }
        keys[key.c_str()] = value.c_str();
    }
    const std::string format = ownFormat ? input.ConsumeRandomLengthString(64) : kQuotedLine;
    const std::string existing = input.ConsumeRemainingBytesAsString();

    const std::string path = Scratch();
    if (!yelt::common::ReplaceFile(path, existing, yelt::common::ReplaceMode{0644, std::nullopt, {}}).Ok()) {
        Fail("cannot write the existing file", path);
    }
    if (YLIBCFileSetKeys(path.c_str(), hash.hash, 0, format.c_str()) < 0) {
        if (Content(path) != existing) {
            Fail("a refused write changed the file", Content(path));
        }
        return 0;
    }
    const std::string written = Content(path);
    if (!ownFormat) {
        for (const auto& [key, value] : keys) {
            const std::string line = key + "=\"" + value + "\"\n";
            if (written.compare(0, line.size(), line) != 0 && written.find("\n" + line) == std::string::npos) {
                Fail(("no line of the key " + key).c_str(), written);
            }
        }
    }
    // A key's line is found again only when the format makes one line that
    // starts with the key and '='; another format's line is appended anew.
    const std::string_view used = format.c_str();
    const std::size_t feed = used.find('\n');
    const bool oneKeyLine = used.substr(0, 3) == "%s=" && (feed == std::string_view::npos || feed + 1 == used.size());
    if (!oneKeyLine) {
        return 0;
    }
    if (YLIBCFileSetKeys(path.c_str(), hash.hash, 0, format.c_str()) < 0 || Content(path) != written) {
        Fail("writing the same keys again changed the file", Content(path));
    }
    return 0;
}
