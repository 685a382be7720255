// Which of a module's methods only read, so that a host may run them beside
// any other call without the package's lock. A module declares them in a
// small file installed beside its library: for lib/NAME.so, lib/NAME.readonly,
// one method a line as "API VERSION METHOD" (blank lines and lines starting
// with '#' are skipped). Such a method may read only files that its package's
// writers replace whole (rename), never one written in place. A module
// without the file has none: every call of it takes the lock. Every host
// asks this one list, so that the command-line caller and a server agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orvanel::host {

class ReadOnlyMethods {
public:
    // The list's path beside the module's library: its extension replaced
    // by ".readonly".
    static std::string PathFor(const std::string& modulePath);

    // The module's list, empty when it has no file. Throws HostError
    // (kModuleLoad) naming the file when it cannot be read, is larger than
    // 64 KiB, or has a line that is not "API VERSION METHOD".
    static ReadOnlyMethods ForModule(const std::string& modulePath);

    // The list read from a file's text; `path` names it in errors.
    static ReadOnlyMethods Parse(std::string_view text, const std::string& path);

    bool Contains(const std::string& api, int32_t version, const std::string& method) const;

private:
    std::vector<std::tuple<std::string, int32_t, std::string>> methods_;
};

}  // namespace orvanel::host
