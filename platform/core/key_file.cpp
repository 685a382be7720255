// Key files: lines of "key=value" among lines of any other kind, which are
// kept byte for byte.
#include <cerrno>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/atomic_file.h"
#include "common/regular_file.h"
#include "common/write_all.h"
#include "core/raise_error.h"
#include "core/sz_hash.h"

namespace yelt::core {
namespace {

constexpr std::size_t kKeyFileLimit = 16 * 1024 * 1024;
constexpr mode_t kNewKeyFileMode = 0644;

// A line break inside a key or value would add lines of its own to the file,
// and '=' inside a key would make it another key.
bool IsSafeKey(std::string_view key) { return !key.empty() && key.find_first_of("=\n\r") == std::string_view::npos; }

bool IsSafeValue(std::string_view value) { return value.find_first_of("\n\r") == std::string_view::npos; }

// The format is filled by hand rather than by printf, so that it can hold
// nothing but the two texts: exactly two "%s", with "%%" for a percent sign.
bool FormatLine(std::string_view format, std::string_view key, std::string_view value, std::string& line) {
    line.clear();
    int filled = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            line.push_back(format[i]);
            continue;
        }
        if (i + 1 >= format.size()) {
            return false;
        }
        const char conversion = format[++i];
        if (conversion == '%') {
            line.push_back('%');
        } else if (conversion == 's' && filled < 2) {
            line.append(filled == 0 ? key : value);
            ++filled;
        } else {
            return false;
        }
    }
    return filled == 2;
}

struct ExistingFile {
    std::string content;
};

bool ReadExisting(const char* path, ExistingFile& file) {
    common::RegularFile read = common::ReadRegularFile(path, kKeyFileLimit);
    if (read.status == common::RegularFile::Status::kMissing) {
        return true;
    }
    if (!read.Ok()) {
        // A FIFO, a device or a socket is no key file; a directory keeps its EISDIR.
        const bool special = read.status == common::RegularFile::Status::kNotRegular && read.error != EISDIR;
        YELT_CORE_RAISE(special ? YLIBC_ERR_FORMAT : read.error);
        return false;
    }
    file.content = std::move(read.content);
    return true;
}

int SetKeys(const char* path, const YLIBCSzHash& hash, const char* lineFormat) {
    // Every key's line is made before the file is touched.
    std::map<std::string_view, std::string> lines;
    for (const auto& [key, value] : hash.values) {
        std::string line;
        if (!IsSafeKey(key) || !IsSafeValue(value)) {
            YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
            return -1;
        }
        if (!FormatLine(lineFormat, key, value, line)) {
            YELT_CORE_RAISE(YLIBC_ERR_FORMAT);
            return -1;
        }
        lines.emplace(key, std::move(line));
    }

    ExistingFile existing;
    if (!ReadExisting(path, existing)) {
        return -1;
    }

    // Every line of a key is replaced, so that a reader that takes the first
    // and one that takes the last both see the new value.
    std::string result;
    result.reserve(existing.content.size() + 256);
    std::set<std::string_view> replaced;
    std::string_view rest = existing.content;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        const std::string_view line = rest.substr(0, length);
        rest.remove_prefix(length);

        const auto equals = line.find('=');
        const auto own = equals == std::string_view::npos ? lines.end() : lines.find(line.substr(0, equals));
        if (own == lines.end()) {
            result.append(line);
        } else {
            result.append(own->second);
            // A line keeps its end when the format has none, so that the
            // next line is not joined to it.
            const bool ended = !own->second.empty() && own->second.back() == '\n';
            if (line.back() == '\n' && !ended) {
                result.push_back('\n');
            }
            replaced.insert(own->first);
        }
    }
    for (const auto& [key, line] : lines) {
        if (replaced.count(key) != 0) {
            continue;
        }
        // A last line without its line feed would otherwise run into the new one.
        if (!result.empty() && result.back() != '\n') {
            result.push_back('\n');
        }
        result.append(line);
    }

    // An existing file keeps its mode and owner.
    const common::ReplaceResult written = common::ReplaceFileWith(
        path, common::ReplaceMode{kNewKeyFileMode, std::nullopt, common::KeepExisting::kModeAndOwner},
        [&result](int fd) { return common::WriteAll(fd, result); });
    if (!written.Ok()) {
        // After a failed directory sync the new content is in place; only its
        // durability across a crash is in doubt, and that is still a failure.
        YELT_CORE_RAISE(written.error);
        return -1;
    }
    return 0;
}

}  // namespace

int FileSetKeys(const char* path, const YLIBCSzHash* hash, int flags, const char* lineFormat) {
    if (path == nullptr || *path == '\0' || hash == nullptr || flags != 0 || lineFormat == nullptr) {
        YELT_CORE_RAISE(YLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    try {
        return SetKeys(path, *hash, lineFormat);
    } catch (const std::bad_alloc&) {
        YELT_CORE_RAISE(ENOMEM);
        return -1;
    }
}

}  // namespace yelt::core
