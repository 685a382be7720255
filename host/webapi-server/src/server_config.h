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

// What one request's body may hold. A body past its bound is refused (413)
// with the bound in the reason.
struct BodyLimits {
    // A JSON body: far beyond what any method's parameters need.
    std::size_t jsonBytes = 1024 * 1024;
    // A multipart body: one file of uploadBytes and its fields with room to
    // spare. A body past it is refused before it is read.
    std::size_t multipartBytes = 2 * 1024 * 1024;
    // One uploaded file.
    std::size_t uploadBytes = 1024 * 1024;
    // What the fields of a multipart body hold in all, files not counted.
    std::size_t fieldsBytes = 64 * 1024;
    // Files in one multipart body.
    std::size_t uploads = 8;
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
    // The file of the stored form, read again at each login so that
    // `webapi-server --set-password` takes effect without a restart (and
    // without ending a session). Empty: passwordHash alone. When the file is
    // missing, passwordHash holds; when both are empty, logins are refused.
    std::string passwordStore;
    host::SessionLimits sessions;
    host::ThrottleLimits throttle;
    BodyLimits body;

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
    // Names that clients reach the server by besides its own addresses
    // (--server-name), taken in Host and Origin (see request_origin.h).
    std::vector<std::string> serverNames;

    // A connection idle this long is closed (the library restarts it with
    // every byte).
    std::chrono::seconds connectionTimeout{30};
    // From a connection's start, or its last answer, to the end of its next
    // request's header, however the bytes trickle in.
    std::chrono::milliseconds headerDeadline{10000};
    // A connection past either limit is answered 503 with Retry-After (its
    // first request, and closed after it).
    unsigned connectionLimit = 1024;
    // Past connectionLimit less this many open connections, a new one closes
    // the oldest that still wait for a header.
    unsigned connectionReserve = 32;
    // A browser opens at most six connections to a server, so 128 leave room
    // for some twenty browsers behind one address (a NAT), while one address
    // fills no more than an eighth of the connection limit.
    unsigned perAddressConnectionLimit = 128;
    // How far the library's own limits lie above the two above: connections
    // it takes only for their 503. Past these the library closes a new
    // connection without a word.
    unsigned refusalRoom = 32;
    // Per connection: the request's headers must fit in it. The library
    // clears it for each request, so it is kept to what a browser's headers
    // need; bodies pass through it in pieces and are not bound by it.
    std::size_t connectionMemory = 16 * 1024;
    // How long a writing call waits for the package's lock; a stop ends the
    // wait at once.
    std::chrono::milliseconds lockWait = host::kPackageLockWait;
    // How long Stop waits for the answers of the calls that finished.
    std::chrono::seconds answerDrain{5};
};

}  // namespace orvanel::host
