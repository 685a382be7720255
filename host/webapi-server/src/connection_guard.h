// Keeps slow clients from holding the server's connections: every
// connection must bring a whole request header within a deadline, and near
// the connection limit the oldest that have not are closed to make room for
// new ones.
//
// The deadline runs from the connection's start (its TLS handshake
// included), and on a kept-alive connection from the end of its last answer:
// a connection idle between requests is waiting for a header like any other.
// Once a header is in, the request's body and answer are bound by the
// library's idle timeout only.
//
// The library has no such deadline: the guard learns of each connection
// through MHD_OPTION_NOTIFY_CONNECTION and ends one by shutting its socket
// down (SHUT_RDWR), after which the library reads its end and closes it. It
// never closes a descriptor itself, and it forgets a connection under its
// mutex when the library reports it closed, which the library does before
// it closes the socket: a descriptor is therefore never shut down once it
// may name another connection.
//
// Past a limit the guard does not close: the library's own limits are set a
// little above the server's, so that the library takes the connection, and
// the guard marks a connection that is one too many, in all or from its
// address. Its request is answered 503 with Retry-After, and the connection
// closed after it, so that a client learns why and when to come back
// instead of finding its connection closed without a word.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvanel::host {

struct GuardLimits {
    // From a connection's start, or its last answer, to its next request's
    // whole header.
    std::chrono::milliseconds headerDeadline{10000};
    // The library's connection limit.
    std::size_t connectionLimit = 512;
    // Past connectionLimit - reserve open connections, a new connection
    // closes the oldest that wait for a header, so that the library always
    // has room to take one more.
    std::size_t reserve = 32;
    // Connections from one address.
    std::size_t perAddressLimit = 128;
};

// Why a connection is one too many.
enum class OverLimit { kNo, kTotal, kAddress };

// What the server keeps of one connection, found again through the
// library's socket context.
struct TrackedConnection {
    int fd = -1;
    // The peer's address without its port (ClientAddress): what a client's
    // connections share.
    std::string address;
    OverLimit over = OverLimit::kNo;
    // Counted among the open connections: all but those past their
    // address's limit, which take no room from other addresses.
    bool Counted() const { return over != OverLimit::kAddress; }
    // Nanoseconds of the steady clock since the connection began to wait
    // for a header, or one of the two states below.
    std::atomic<std::int64_t> waitingSince{0};
    static constexpr std::int64_t kHeaderIn = -1;
    static constexpr std::int64_t kShutDown = -2;

    // The texts of the request line (path, query names and values) in
    // which the URL's unescaping decoded a NUL, with their whole lengths;
    // only the connection's own HTTP thread touches them.
    std::vector<std::pair<const char*, std::size_t>> nulTexts;
};

class ConnectionGuard {
public:
    explicit ConnectionGuard(GuardLimits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Starts the thread that closes connections past the deadline.
    void Start();
    // Stops and joins it, at once; the connections are the library's to
    // close.
    void Stop();

    // MHD_OPTION_NOTIFY_CONNECTION, with the guard as its closure.
    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);

    // The connection's record; nullptr when the library has none.
    static TrackedConnection* Find(MHD_Connection* connection);
    // Its request's header is in: the deadline no longer applies.
    static void HeaderIn(TrackedConnection& tracked);
    // Its request was answered: it waits for the next header.
    static void Answered(TrackedConnection& tracked);
    // The reason of the 503 that a connection past a limit is answered
    // with; nullptr when it is within the limits.
    static const char* Refusal(const TrackedConnection& tracked);

private:
    using Clock = std::chrono::steady_clock;

    void Started(MHD_Connection* connection, void** socketContext);
    void Closed(void** socketContext);
    // Under mutex_: shuts down the oldest waiting connections, other than
    // `spared`, until no more than the limit less the reserve are open.
    void MakeRoom(const TrackedConnection* spared);
    // Under mutex_: shuts the connection down unless it already is.
    bool ShutDown(TrackedConnection& tracked, std::int64_t since);
    void Watch();

    GuardLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<const TrackedConnection*, std::unique_ptr<TrackedConnection>> connections_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> perAddress_;
    std::thread watcher_;
};

}  // namespace orvanel::host
