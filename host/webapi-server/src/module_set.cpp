/*
 * Loads the modules in the order of their paths and scans them in that order at each lookup, so
 * that an earlier module hides a later one's method of the same API, version and name.
 */
#include "module_set.h"

namespace orvanel::host {

ModuleSet::ModuleSet(const std::vector<std::string>& paths) {
    modules_.reserve(paths.size());
    for (const std::string& path : paths) {
        modules_.push_back(host::Module::Load(path));
    }
}

std::optional<FoundMethod> ModuleSet::Find(const std::string& api, int32_t version, const std::string& method) const {
    for (const host::Module& module : modules_) {
        if (std::optional<host::Method> found = module.Find(api, version, method)) {
            return FoundMethod{*found, found->readOnly};
        }
    }
    return std::nullopt;
}

}  // namespace orvanel::host
