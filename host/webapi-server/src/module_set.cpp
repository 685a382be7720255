#include "module_set.h"

namespace orvanel::host {

bool IsReadOnly(const std::string& api, int32_t version, const std::string& method) {
    for (const ReadOnlyMethod& entry : kReadOnlyMethods) {
        if (api == entry.api && version == entry.version && method == entry.method) {
            return true;
        }
    }
    return false;
}

ModuleSet::ModuleSet(const std::vector<std::string>& paths) {
    modules_.reserve(paths.size());
    for (const std::string& path : paths) {
        modules_.push_back(host::Module::Load(path));
    }
}

std::optional<FoundMethod> ModuleSet::Find(const std::string& api, int32_t version, const std::string& method) const {
    for (const host::Module& module : modules_) {
        if (std::optional<host::Method> found = module.Find(api, version, method)) {
            return FoundMethod{*found, IsReadOnly(api, version, method)};
        }
    }
    return std::nullopt;
}

}  // namespace orvanel::host
