// Everything a Server is made from: the command line's choices, resolved.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "listen_address.h"
#include "orvanel_auth/login_throttle.h"
#include "orvanel_auth/session_store.h"
#include "orvanel_host/package_lock.h"

namespace orvanel::host {

struct TlsMaterial {
    // PEM texts, held in memory so that nothing is read once it serves.
    std::string certificate;
    std::string key;
};

struct ServerConfig {
    // Where to listen; ignored with noListenSocket.
    ListenAddress listen;
    // No listening socket: connections come only through AddConnection (a
    // test or a fuzzer hands in one end of a socket pair).
    bool noListenSocket = false;
    std::vector<std::string> modules;
    // The root whose var/run/webapi.lock the writing calls take.
    std::string packageRoot;
    // The server's private directory of uploads, made at start (mode 0700).
    std::string uploadDirectory;
    // Empty: no page is served (every page path is 404).
    std::string pageDirectory;
    std::optional<TlsMaterial> tls;
    // The stored form of the password (see orvanel_auth/password_store.h).
    std::string passwordHash;
    host::SessionLimits sessions;
    host::ThrottleLimits throttle;

    // HTTP threads: each serves many connections through epoll. 0: one for
    // each core that the process may run on, since more only take turns.
    unsigned ioThreads = 0;
    // Threads that check passwords (a slow hash, kept off the HTTP threads).
    unsigned loginThreads = 2;
    // Logins queued for those threads from all addresses at most; past it a
    // login is answered 503 at once. Each address has at most
    // throttle.pendingPerAddress of them (429 past it), so that a flood from
    // a few addresses leaves room for the others, and a stop drops few.
    unsigned loginQueue = 8;
    std::chrono::seconds connectionTimeout{30};
    unsigned connectionLimit = 512;
    unsigned perAddressConnectionLimit = 128;
    // Per connection: the request's headers must fit in it. The library
    // clears it for each request, so it is kept to what a browser's headers
    // need; bodies pass through it in pieces and are not bound by it.
    std::size_t connectionMemory = 16 * 1024;
    // How long a writing call waits for the package's lock; a stop ends the
    // wait at once.
    std::chrono::milliseconds lockWait = host::kPackageLockWait;
};

}  // namespace orvanel::host
