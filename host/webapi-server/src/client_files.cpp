/*
 * Builds the paths of the client service's files from the package root and reads slices of its
 * log. A size taken with LogSize can be handed later to LogLinesSince, which returns the whole
 * lines gained since then, and StartRefusal picks the newest refusal out of such lines. Nothing is
 * kept between the calls, and a log that cannot be opened gives size 0 or no lines instead of an
 * error.
 */
#include "client_files.h"

#include <unistd.h>

#include "common/read_all.h"
#include "common/regular_file.h"

namespace orvanel::host {

ClientFiles ClientFiles::Under(const std::string& packageRoot) {
    return {
        packageRoot + "/service/conf/client.conf",
        packageRoot + "/var/run/client.status",
        packageRoot + "/var/log/pkg-Orvanel-client.log",
        packageRoot + "/service/conf/client_keys/ca.crt",
    };
}

std::uint64_t LogSize(const std::string& path) {
    const yelt::common::RegularFile file = yelt::common::OpenRegularFile(path, yelt::common::Links::kRefuse);
    return file.Ok() ? static_cast<std::uint64_t>(file.info.st_size) : 0;
}

std::vector<std::string> LogLinesSince(const std::string& path, std::uint64_t from, std::size_t bound) {
    std::vector<std::string> lines;
    yelt::common::RegularFile file = yelt::common::OpenRegularFile(path, yelt::common::Links::kRefuse);
    if (!file.Ok()) {
        return lines;
    }
    const auto size = static_cast<std::uint64_t>(file.info.st_size);
    if (from > size) {
        from = 0;
    }
    std::uint64_t start = from;
    // The subtraction cannot wrap, since `from` was brought down to 0 if it lay past the end. With
    // 100000 bytes, `from` 0 and a bound of 65536, reading starts at byte 34464.
    if (size - start > bound) {
        start = size - bound;
    }
    if (::lseek(file.fd.Get(), static_cast<off_t>(start), SEEK_SET) < 0) {
        return lines;
    }
    std::string text;
    // What was appended since the size was taken is read too, up to twice
    // the bound.
    if (yelt::common::ReadAll(file.fd.Get(), 2 * bound, text) != 0 && text.empty()) {
        return lines;
    }
    std::size_t at = 0;
    if (start > from) {
        // Begun inside a line: that line's start is not in the bound.
        const std::size_t end = text.find('\n');
        at = end == std::string::npos ? text.size() : end + 1;
    }
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            // A line still being written is not whole yet.
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string StartRefusal(const std::vector<std::string>& lines) {
    constexpr std::string_view kProgram = "orvanel-client: ";
    constexpr std::string_view kRefusal = "orvanel-client: not started: ";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::size_t at = it->find(kRefusal);
        if (at != std::string::npos) {
            // Skips only the shorter prefix, so "orvanel-client: not started: no server given"
            // gives "not started: no server given"; anything before the program's name is dropped
            // too.
            return it->substr(at + kProgram.size());
        }
    }
    return {};
}

}  // namespace orvanel::host
