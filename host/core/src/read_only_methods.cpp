/*
 * Reads the list of a module's methods that only read and answers whether a method is on it.
 * ForModule finds the file beside the library and hands its text to Parse, which cuts it into
 * lines and words and keeps one tuple for each entry; Contains compares against those. A list with
 * one bad line is refused whole, so no entry of it is used.
 */
#include "orvanel_host/read_only_methods.h"

#include <algorithm>
#include <filesystem>

#include "common/regular_file.h"
#include "orvanel_host/command_line_args.h"
#include "orvanel_host/host_error.h"

namespace orvanel::host {

namespace {

// Far beyond a list of every method a module could have.
constexpr std::size_t kMaxListBytes = 64 * 1024;

// A carriage return counts as a blank, so lines ending in CRLF read the same: "Test.Host 1
// echo\r" gives "Test.Host", "1" and "echo". A blank line gives no words, and no word is ever
// empty.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) {
            break;
        }
        // A word that runs to the end of the line finds no blank after it; min turns that npos
        // into the line's length.
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.emplace_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

}  // namespace

std::string ReadOnlyMethods::PathFor(const std::string& modulePath) {
    // Only the last extension is replaced: lib/a.b.so gives lib/a.b.readonly.
    return std::filesystem::path(modulePath).replace_extension(".readonly").string();
}

ReadOnlyMethods ReadOnlyMethods::ForModule(const std::string& modulePath) {
    const std::string path = PathFor(modulePath);
    const yelt::common::RegularFile file = yelt::common::ReadRegularFile(path, kMaxListBytes);
    if (file.status == yelt::common::RegularFile::Status::kMissing) {
        return ReadOnlyMethods();
    }
    if (file.status == yelt::common::RegularFile::Status::kTooLarge) {
        throw HostError(HostErrorCode::kModuleLoad, path + ": larger than 64 KiB");
    }
    if (!file.Ok()) {
        throw HostError(HostErrorCode::kModuleLoad, path + ": " + file.cause);
    }
    return Parse(file.content, path);
}

ReadOnlyMethods ReadOnlyMethods::Parse(std::string_view text, const std::string& path) {
    ReadOnlyMethods list;
    std::size_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at the text's end; `at` then becomes size + 1, which
        // ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Skipped lines count too, so the number in an error is the one an editor shows.
        ++number;
        const std::vector<std::string> words = Words(line);
        // Looks at the first word, not the first character, so an indented '#' also starts a
        // comment. The empty test must come first, as front() needs a word.
        if (words.empty() || words.front().front() == '#') {
            continue;
        }
        // The count is tested before words[1] is touched. ParseVersion refuses a sign and anything
        // above 2147483647, so "-1" makes the line an error.
        const std::optional<int32_t> version = words.size() == 3 ? ParseVersion(words[1]) : std::nullopt;
        if (!version) {
            throw HostError(HostErrorCode::kModuleLoad,
                            path + ": line " + std::to_string(number) + " is not \"API VERSION METHOD\"");
        }
        list.methods_.emplace_back(words[0], *version, words[2]);
    }
    return list;
}

// All three parts must match exactly, letter case included: an entry for version 1 says nothing
// about version 2 of the same method.
bool ReadOnlyMethods::Contains(const std::string& api, int32_t version, const std::string& method) const {
    return std::find(methods_.begin(), methods_.end(), std::make_tuple(api, version, method)) != methods_.end();
}

}  // namespace orvanel::host
