// The TLS library, opened with dlopen on the first TLS connection of the
// process and kept open from then on: by the process, and by every session
// made from it, so that no session outlives the code it runs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sender/syslog_sender.h"
#include "sender/tls_session.h"

namespace yelt::sender {

class TlsLibrary;

// A session of the TLS library, which keeps the library loaded while it
// lives.
class TlsSessionHandle {
public:
    TlsSessionHandle() = default;
    ~TlsSessionHandle() { Reset(); }
    TlsSessionHandle(const TlsSessionHandle&) = delete;
    TlsSessionHandle& operator=(const TlsSessionHandle&) = delete;

    explicit operator bool() const { return session_ != nullptr; }
    TlsSession* operator->() const { return session_.get(); }
    // The session goes before the library that holds its code.
    void Reset() {
        session_.reset();
        library_.reset();
    }

private:
    friend std::optional<Failure> NewTlsSession(TlsSessionHandle* out);
    std::shared_ptr<const TlsLibrary> library_;
    std::unique_ptr<TlsSession> session_;
};

// A new session in *out, or the failure (stage "setup", the loader's own text) when
// the library cannot be loaded or lacks its entry point; nothing then falls
// back to plain TCP. A failed load is tried again on the next TLS connection.
std::optional<Failure> NewTlsSession(TlsSessionHandle* out);

// For tests only: the file loaded instead of kTlsLibraryFile, in the same
// directory. It takes effect while the library is not yet loaded.
void SetTlsLibraryFileForTesting(std::string file);

}  // namespace yelt::sender
