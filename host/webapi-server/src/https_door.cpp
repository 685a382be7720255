/*
 * Sorts new connections by their first byte on one thread, so that only those that open a TLS
 * handshake reach the handover. Start binds the socket, fixes the port and the refusal's address,
 * and then starts the thread that runs Run. Run polls the wake pipe, the listening socket and the
 * connections that have not yet spoken; the last live in a queue local to it, so no lock is
 * needed. Stop writes to the pipe and joins the thread, which ends Run and drops that queue.
 */
#include "https_door.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <stdexcept>
#include <vector>

#include "common/error_text.h"

namespace orvanel::host {

namespace {

using Clock = std::chrono::steady_clock;

// The first byte of every TLS record that opens a handshake.
constexpr unsigned char kTlsHandshake = 22;
// The door's wait when nothing is due sooner: a bound, not a pace.
constexpr std::chrono::milliseconds kLongestPoll{1000};

// An accepted connection that has sent nothing yet; its deadline is set once, at accept, and never
// extended.
struct Waiting {
    yelt::common::UniqueFd fd;
    sockaddr_storage address{};
    socklen_t length = 0;
    Clock::time_point deadline;
};

// Asks the kernel for the port, since a bind to port 0 leaves the choice to it; 0 when it cannot
// be read.
int BoundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return 0;
    }
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

std::string PlainHttpRefusal(const std::string& httpsBase) {
    const std::string body = "This server speaks HTTPS only: use " + httpsBase + "\n";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

HttpsDoor::~HttpsDoor() { Stop(); }

void HttpsDoor::Start(const ListenAddress& listen, DoorLimits limits, Handover handover) {
    limits_ = limits;
    handover_ = std::move(handover);
    // Non-blocking, because Run accepts until the queue is empty and must not hang on the last
    // try.
    listening_.Reset(::socket(listen.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening_.Valid()) {
        throw std::runtime_error("cannot make a socket: " + yelt::common::ErrorText(errno));
    }
    const int on = 1;
    ::setsockopt(listening_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listen.ipv6) {
        ::setsockopt(listening_.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(listening_.Get(), reinterpret_cast<const sockaddr*>(&listen.address), listen.length) != 0 ||
        ::listen(listening_.Get(), 511) != 0) {
        throw std::runtime_error("cannot listen on " + listen.host + ": " + yelt::common::ErrorText(errno));
    }
    port_ = BoundPort(listening_.Get());
    httpsBase_ = "https://" + listen.host + ":" + std::to_string(port_) + "/";
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make the door's pipe: " + yelt::common::ErrorText(errno));
    }
    wakeReader_.Reset(wake[0]);
    wakeWriter_.Reset(wake[1]);
    // Last, since Run reads the members set above without a lock.
    thread_ = std::thread([this] { Run(); });
}

// A second call finds nothing to join and returns, so the destructor may follow an explicit Stop.
// Not to be called from the handover, which runs on the thread joined here.
void HttpsDoor::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = ::write(wakeWriter_.Get(), &byte, 1);
    thread_.join();
    // Closed only after the join, so that Run never polls a descriptor number that has been
    // reused.
    listening_.Reset();
}

void HttpsDoor::Run() {
    std::deque<Waiting> waiting;
    const std::string refusal = PlainHttpRefusal(httpsBase_);
    for (;;) {
        std::vector<pollfd> fds{{wakeReader_.Get(), POLLIN, 0}, {listening_.Get(), POLLIN, 0}};
        Clock::time_point due = Clock::now() + kLongestPoll;
        for (const Waiting& w : waiting) {
            fds.push_back({w.fd.Get(), POLLIN, 0});
            due = std::min(due, w.deadline);
        }
        // The cast cuts fractions off, so 1 ms is added below: with 0.4 ms left, poll waits 1 ms
        // instead of spinning at 0.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        // The waiting connections first, by their place, before new ones
        // move the queue.
        const Clock::time_point now = Clock::now();
        // Refilled in the old order, so the front stays the oldest; an entry not moved here is
        // closed with the old queue.
        std::deque<Waiting> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& w = waiting[i];
            // The first two entries are the pipe and the listening socket, so waiting[i] is fds[i
            // + 2].
            if (fds[i + 2].revents == 0) {
                if (now < w.deadline) {
                    still.push_back(std::move(w));
                }
                continue;
            }
            unsigned char first = 0;
            // Peeked, not taken: the handshake must reach the handover whole.
            const ssize_t n = ::recv(w.fd.Get(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 1 && first == kTlsHandshake) {
                handover_(w.fd.Release(), reinterpret_cast<const sockaddr*>(&w.address), w.length);
            } else if (n == 1) {
                // What the peer sent is read first, so that the close does
                // not reset the connection before it reads the answer. One
                // try each, without waiting: a peer that does not read its
                // answer is not waited for.
                char request[16384];
                while (::recv(w.fd.Get(), request, sizeof request, MSG_DONTWAIT) > 0) {
                }
                [[maybe_unused]] const ssize_t sent =
                    ::send(w.fd.Get(), refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                ::shutdown(w.fd.Get(), SHUT_WR);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && now < w.deadline) {
                still.push_back(std::move(w));
            }
        }
        waiting = std::move(still);
        if ((fds[1].revents & POLLIN) != 0) {
            for (;;) {
                Waiting w;
                // accept4 overwrites the length, so each try sets it to the full size again.
                w.length = sizeof w.address;
                w.fd.Reset(::accept4(listening_.Get(), reinterpret_cast<sockaddr*>(&w.address), &w.length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!w.fd.Valid()) {
                    break;
                }
                w.deadline = Clock::now() + limits_.firstByteWait;
                // With a limit of 128, the 129th connection pushes out the first.
                if (waiting.size() >= limits_.waitingMost) {
                    waiting.pop_front();
                }
                waiting.push_back(std::move(w));
            }
        }
    }
}

}  // namespace orvanel::host
