// Keeps a write to a socket that the peer has reset from killing the process
// with SIGPIPE, without touching the process's signal disposition: OpenSSL
// writes with write(2), which has no MSG_NOSIGNAL.
#pragma once

#include <signal.h>

namespace yelt::sender {

class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_{};
    bool wasPending_ = false;
};

}  // namespace yelt::sender
