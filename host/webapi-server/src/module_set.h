// The modules that the server serves, each loaded once at start, and the
// server's own table of the methods that only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvanel_host/module.h"

namespace orvanel::host {

// A method that only reads files that its writers replace atomically, so
// that it may run beside any other call, without the package's lock.
struct ReadOnlyMethod {
    const char* api;
    int32_t version;
    const char* method;
};

inline constexpr ReadOnlyMethod kReadOnlyMethods[] = {
    {"YELT.Orvanel.Client", 1, "get"},
};

bool IsReadOnly(const std::string& api, int32_t version, const std::string& method);

struct FoundMethod {
    host::Method method;
    bool readOnly = false;
};

class ModuleSet {
public:
    // Loads every module; throws host::HostError for one that does not load.
    explicit ModuleSet(const std::vector<std::string>& paths);

    // The first module, in the order given, that has the method.
    std::optional<FoundMethod> Find(const std::string& api, int32_t version, const std::string& method) const;

private:
    std::vector<host::Module> modules_;
};

}  // namespace orvanel::host
