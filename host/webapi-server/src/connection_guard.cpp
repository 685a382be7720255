/*
 * Keeps a record of each connection the library reports, and shuts down those that wait too long
 * for a header or must make room. Started and Closed add and remove records under the mutex, while
 * a watcher thread enforces the deadline. HeaderIn and Answered take no mutex and touch only the
 * atomic waitingSince, so a shutdown must win a compare-and-exchange on it. The map owns the
 * records; the library's socket context holds a plain pointer until Closed clears it.
 */
#include "connection_guard.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "connection_values.h"

namespace orvanel::host {

namespace {

// Times of zero or more mean waiting, which leaves the negative values free for kHeaderIn and
// kShutDown.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Moves a waiting or header-in connection to `next`; one shut down stays so.
void MoveTo(TrackedConnection& tracked, std::int64_t next) {
    std::int64_t current = tracked.waitingSince.load();
    // A failed exchange reloads `current`, so kShutDown is tested again on each round. A plain
    // store could overwrite it, and Closed would then take the connection off open_ a second time.
    while (current != TrackedConnection::kShutDown && !tracked.waitingSince.compare_exchange_weak(current, next)) {
    }
}

}  // namespace

ConnectionGuard::ConnectionGuard(GuardLimits limits) : limits_(limits) {}

ConnectionGuard::~ConnectionGuard() { Stop(); }

void ConnectionGuard::Start() {
    std::lock_guard lock(mutex_);
    // A second call does nothing while the watcher exists, and none starts after Stop, as
    // stopping_ is never reset.
    if (!watcher_.joinable() && !stopping_) {
        watcher_ = std::thread([this] { Watch(); });
    }
}

void ConnectionGuard::Stop() {
    {
        // Set under the mutex so that the watcher cannot test the flag, miss the wake and then
        // sleep. The join is outside this block because Watch needs the mutex to finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) {
        watcher_.join();
    }
}

void ConnectionGuard::OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                   MHD_ConnectionNotificationCode code) {
    auto* guard = static_cast<ConnectionGuard*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        guard->Started(connection, socketContext);
    } else {
        guard->Closed(socketContext);
    }
}

TrackedConnection* ConnectionGuard::Find(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<TrackedConnection*>(info->socket_context);
}

void ConnectionGuard::HeaderIn(TrackedConnection& tracked) { MoveTo(tracked, TrackedConnection::kHeaderIn); }

void ConnectionGuard::Answered(TrackedConnection& tracked) { MoveTo(tracked, Now()); }

const char* ConnectionGuard::Refusal(const TrackedConnection& tracked) {
    switch (tracked.over) {
    case OverLimit::kNo:
        return nullptr;
    case OverLimit::kTotal:
        return "the server has too many connections: try again later";
    case OverLimit::kAddress:
        return "too many connections from this address: try again later";
    }
    return nullptr;
}

void ConnectionGuard::Started(MHD_Connection* connection, void** socketContext) {
    auto tracked = std::make_unique<TrackedConnection>();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    tracked->fd = info != nullptr ? info->connect_fd : -1;
    tracked->address = ClientAddress(connection);
    tracked->waitingSince = Now();
    // Taken before the move below; the record stays at this address when the map takes ownership.
    TrackedConnection* key = tracked.get();
    *socketContext = key;
    std::lock_guard lock(mutex_);
    const std::size_t fromAddress = ++perAddress_[key->address];
    connections_.emplace(key, std::move(tracked));
    // With a limit of 128, the 129th connection is marked and returns before open_ is raised. It
    // still counts in perAddress_, which Closed lowers for it as well.
    if (fromAddress > limits_.perAddressLimit) {
        key->over = OverLimit::kAddress;
        return;
    }
    ++open_;
    // The new connection is already counted in open_, and it is spared so that it is not closed to
    // make room for itself.
    MakeRoom(key);
    if (open_ > limits_.connectionLimit) {
        key->over = OverLimit::kTotal;
    }
}

void ConnectionGuard::Closed(void** socketContext) {
    auto* tracked = static_cast<TrackedConnection*>(*socketContext);
    *socketContext = nullptr;
    if (tracked == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    auto it = connections_.find(tracked);
    if (it == connections_.end()) {
        return;
    }
    // ShutDown has already taken such a connection off open_; taking it off again could wrap the
    // unsigned count.
    if (it->second->Counted() && it->second->waitingSince.load() != TrackedConnection::kShutDown) {
        --open_;
    }
    if (auto from = perAddress_.find(tracked->address); from != perAddress_.end() && --from->second == 0) {
        perAddress_.erase(from);
    }
    // Must come last, since it frees the record whose address was read above.
    connections_.erase(it);
}

bool ConnectionGuard::ShutDown(TrackedConnection& tracked, std::int64_t since) {
    // Succeeds only if waitingSince still holds the value the caller read. If a header came in
    // meanwhile, the connection is left alone and no count changes.
    if (!tracked.waitingSince.compare_exchange_strong(since, TrackedConnection::kShutDown)) {
        return false;
    }
    ::shutdown(tracked.fd, SHUT_RDWR);
    if (tracked.Counted()) {
        --open_;
    }
    return true;
}

void ConnectionGuard::MakeRoom(const TrackedConnection* spared) {
    // The defaults give 512 - 32 = 480, so the 481st counted connection makes the oldest waiting
    // one close. A reserve as large as the limit gives 1 instead of an unsigned wrap.
    const std::size_t room = limits_.connectionLimit > limits_.reserve ? limits_.connectionLimit - limits_.reserve : 1;
    while (open_ > room) {
        TrackedConnection* oldest = nullptr;
        std::int64_t oldestSince = 0;
        for (const auto& [key, tracked] : connections_) {
            const std::int64_t since = tracked->waitingSince.load();
            if (key != spared && tracked->Counted() && since >= 0 && (oldest == nullptr || since < oldestSince)) {
                oldest = tracked.get();
                oldestSince = since;
            }
        }
        if (oldest == nullptr) {
            // Every other connection has its request in: a connection past
            // the limit is answered 503.
            return;
        }
        // When it fails, its header came in meanwhile.
        ShutDown(*oldest, oldestSince);
    }
}

// Holds the mutex except while it sleeps in wait_for, so Started and Closed can run only then.
void ConnectionGuard::Watch() {
    const std::int64_t deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(limits_.headerDeadline).count();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const std::int64_t now = Now();
        // A connection that starts waiting from now on is due no sooner
        // than a whole deadline away.
        std::int64_t next = now + deadline;
        for (const auto& [key, tracked] : connections_) {
            std::int64_t since = tracked->waitingSince.load();
            if (since < 0) {
                continue;
            }
            if (now - since >= deadline) {
                ShutDown(*tracked, since);
                continue;
            }
            // With a deadline of 10 seconds, a connection that has waited 7 is due in 3, and the
            // sleep is cut to that.
            next = std::min(next, since + deadline);
        }
        // Sleeps at least a millisecond, so that a connection almost due does not make the loop
        // spin.
        wake_.wait_for(lock, std::chrono::nanoseconds(std::max<std::int64_t>(next - now, 1000000)),
                       [this] { return stopping_; });
    }
}

}  // namespace orvanel::host
