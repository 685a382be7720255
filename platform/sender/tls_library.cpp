#include "sender/tls_library.h"

#include <dlfcn.h>

#include <mutex>

#include "common/freed_by.h"

namespace yelt::sender {

class TlsLibrary {
    using Handle = std::unique_ptr<void, common::FreedBy<::dlclose>>;

public:
    TlsLibrary(Handle handle, TlsSessionFactory factory) : handle_(std::move(handle)), factory_(factory) {}

    // The library loaded, or nothing with *cause set.
    static std::shared_ptr<const TlsLibrary> Open(const std::string& file, std::string* cause) {
        // RTLD_LOCAL keeps OpenSSL's symbols out of the process's global
        // scope.
        Handle handle(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!handle) {
            *cause = "TLS library not loaded: " + DlError(file);
            return nullptr;
        }
        ::dlerror();
        auto factory = reinterpret_cast<TlsSessionFactory>(::dlsym(handle.get(), kTlsSessionFactoryName));
        if (!factory) {
            *cause = "TLS library without its entry point: " + DlError(file + ": no " + kTlsSessionFactoryName);
            return nullptr;
        }
        return std::make_shared<const TlsLibrary>(std::move(handle), factory);
    }

    std::unique_ptr<TlsSession> NewSession() const {
        std::unique_ptr<TlsSession> session;
        factory_(&session);
        return session;
    }

private:
    // What the loader said; it names the file and the reason.
    static std::string DlError(std::string fallback) {
        const char* text = ::dlerror();
        return text ? std::string(text) : fallback;
    }

    Handle handle_;
    TlsSessionFactory factory_;
};

namespace {

// The directory this library was loaded from, with its slash; empty when
// that is not an absolute path. The TLS library is installed beside it: in
// the package's lib directory, or the build tree's lib/. (dlopen's own search
// would use the RUNPATH of its caller, which leads to the same directory, but
// under a sanitizer the caller is the sanitizer's dlopen interceptor.)
std::string OwnDirectory() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&NewTlsSession), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    if (path.empty() || path.front() != '/')
        return {};
    return path.substr(0, path.rfind('/') + 1);
}

// The loaded library and the file to load, for the life of the process.
struct LibraryState {
    std::mutex mutex;
    std::string file = kTlsLibraryFile;
    std::shared_ptr<const TlsLibrary> library;
};

LibraryState& State() {
    static LibraryState state;
    return state;
}

}  // namespace

std::optional<Failure> NewTlsSession(TlsSessionHandle* out) {
    out->Reset();
    LibraryState& state = State();
    std::shared_ptr<const TlsLibrary> library;
    {
        std::lock_guard lock(state.mutex);
        if (!state.library) {
            std::string cause;
            state.library = TlsLibrary::Open(OwnDirectory() + state.file, &cause);
            if (!state.library)
                return Failure{Stage::kSetup, cause};
        }
        library = state.library;
    }
    std::unique_ptr<TlsSession> session = library->NewSession();
    if (!session)
        return Failure{Stage::kSetup, "TLS library made no session"};
    out->library_ = std::move(library);
    out->session_ = std::move(session);
    return std::nullopt;
}

void SetTlsLibraryFileForTesting(std::string file) {
    LibraryState& state = State();
    std::lock_guard lock(state.mutex);
    state.file = std::move(file);
}

}  // namespace yelt::sender
