// The modules that the server serves, each loaded once at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvanel_host/module.h"

namespace orvanel::host {

struct FoundMethod {
    host::Method method;
    // The module declares that the method only reads (see
    // orvanel_host/read_only_methods.h): it runs without the package's lock.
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
