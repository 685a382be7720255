// A shared library opened with the dynamic loader, closed when its owner goes.
#pragma once

#include <memory>
#include <string>

namespace orvanel::host {

class ModuleLibrary {
public:
    // RTLD_NOW so that a missing dependency fails here rather than mid-call;
    // RTLD_LOCAL so that one module's symbols never satisfy another's.
    // Throws HostError (kModuleLoad) with the loader's message.
    static ModuleLibrary Open(const std::string& path);

    // The address of an exported symbol, or null when there is none.
    void* Symbol(const char* name) const;

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    explicit ModuleLibrary(void* handle) : handle_(handle) {}

    std::unique_ptr<void, Closer> handle_;
};

}  // namespace orvanel::host
