/*
 * Opens a module's shared library, looks up symbols in it, and closes it through the deleter of
 * the handle that owns it.
 */
#include "orvanel_host/module_library.h"

#include <dlfcn.h>

#include "orvanel_host/host_error.h"

namespace orvanel::host {

void ModuleLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

ModuleLibrary ModuleLibrary::Open(const std::string& path) {
    dlerror();
    // RTLD_NOW makes an undefined function fail here instead of in the middle of a call;
    // RTLD_LOCAL keeps this module's symbols from serving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw HostError(HostErrorCode::kModuleLoad, why != nullptr ? why : ("cannot load " + path));
    }
    return ModuleLibrary(handle);
}

void* ModuleLibrary::Symbol(const char* name) const {
    // Clears any older error, so that one found after dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(handle_.get(), name);
    return dlerror() == nullptr ? address : nullptr;
}

}  // namespace orvanel::host
