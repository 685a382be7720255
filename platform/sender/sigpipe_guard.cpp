/*
 * Blocks SIGPIPE in the calling thread for the object's lifetime, then consumes one raised
 * meanwhile and restores the old mask. Both ends must run on the same thread, since the mask
 * belongs to it.
 */
#include "sender/sigpipe_guard.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace yelt::sender {
namespace {

sigset_t OnlySigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block = OnlySigpipe();
    pthread_sigmask(SIG_BLOCK, &block, &old_);
}

SigpipeGuard::~SigpipeGuard() {
    // A SIGPIPE pending before the guard is not ours to take, so it stays pending.
    if (!wasPending_) {
        // Take the SIGPIPE our writes raised, if any, before it is unblocked.
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t set = OnlySigpipe();
            timespec zero{0, 0};
            while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace yelt::sender
