/*
 * Looks up a server, connects to it, writes bytes and collects UDP refusals, turning each error
 * into a Failure with its stage and cause. The list from Resolve feeds Connect, whose non-blocking
 * descriptor suits the writing and refusal calls. Those that may wait fix one deadline at their
 * start and pass it to PollUntil, so retries share the bound instead of renewing it.
 */
#include "sender/socket_io.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

namespace yelt::sender {
namespace {

std::string Millis(std::chrono::milliseconds bound) { return std::to_string(bound.count()) + " ms"; }

}  // namespace

std::string ErrnoCause(int error) {
    // strerrordesc_np returns null for a number it does not know. ECONNREFUSED ends up as "refused
    // (Connection refused)".
    std::string text = strerrordesc_np(error) ? strerrordesc_np(error) : "unknown error";
    switch (error) {
    case ECONNREFUSED:
        return "refused (" + text + ")";
    case ETIMEDOUT:
        return "timed out (" + text + ")";
    case ENETUNREACH:
    case EHOSTUNREACH:
        return "no route (" + text + ")";
    case ECONNRESET:
        return "reset by the server (" + text + ")";
    default:
        return text;
    }
}

int MillisLeft(Clock::time_point deadline) {
    // Rounded up, so that 0.3 ms left waits 1 ms instead of timing out early. The clamp matters
    // for poll: a negative timeout would wait without end.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

int PollUntil(int fd, short events, Clock::time_point deadline, short* revents) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, MillisLeft(deadline));
        // A signal restarts the wait with only the time still left.
        if (n < 0 && errno == EINTR)
            continue;
        if (revents)
            *revents = p.revents;
        return n;
    }
}

std::optional<Failure> Resolve(const std::string& server, int port, int socktype, AddrInfoList* out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(server.c_str(), std::to_string(port).c_str(), &hints, &list);
    // With EAI_SYSTEM the real reason is in errno, so it is read before any other call can change
    // it.
    if (rc == EAI_SYSTEM)
        return Failure{Stage::kResolve, ErrnoCause(errno)};
    if (rc != 0) {
        // A temporary name server failure (EAI_AGAIN) gets the same wording; the text in brackets
        // tells the causes apart.
        bool unknown = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL || rc == EAI_AGAIN;
        std::string why = gai_strerror(rc);
        return Failure{Stage::kResolve, unknown ? "name does not resolve (" + why + ")" : why};
    }
    out->reset(list);
    return std::nullopt;
}

std::optional<Failure> Connect(const addrinfo* addresses, UniqueFd* out) {
    const auto deadline = Clock::now() + kConnectTimeout;
    Failure last{Stage::kConnect, "no address"};
    for (const addrinfo* a = addresses; a; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd.Valid()) {
            last = {Stage::kConnect, ErrnoCause(errno), errno};
            continue;
        }
        if (::connect(fd.Get(), a->ai_addr, a->ai_addrlen) == 0) {
            *out = std::move(fd);
            return std::nullopt;
        }
        // On a non-blocking socket EINPROGRESS means that the attempt has begun; other errors end
        // it for this address.
        if (errno != EINPROGRESS) {
            last = {Stage::kConnect, ErrnoCause(errno), errno};
            continue;
        }
        int n = PollUntil(fd.Get(), POLLOUT, deadline);
        if (n == 0) {
            // The bound covers all addresses: none is left for the next.
            last = {Stage::kConnect, "timed out after " + Millis(kConnectTimeout), ETIMEDOUT};
            break;
        }
        // POLLOUT says only that the attempt is over, not how it went; SO_ERROR holds the outcome,
        // 0 for connected.
        int error = 0;
        socklen_t len = sizeof error;
        if (n < 0)
            error = errno;
        else if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &len) < 0)
            error = errno;
        if (error == 0) {
            *out = std::move(fd);
            return std::nullopt;
        }
        last = {Stage::kConnect, ErrnoCause(error), error};
    }
    // The last address tried decides the failure reported; "no address" remains only for an empty
    // list.
    return last;
}

std::optional<Failure> WriteAll(int fd, std::string_view data) {
    const auto deadline = Clock::now() + kSendTimeout;
    size_t done = 0;
    do {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            // A stream socket may take only part of the bytes; the next pass sends from done
            // onwards.
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EMSGSIZE)
            return Failure{Stage::kSend,
                           "a message of " + std::to_string(data.size()) + " bytes is too long for one datagram (" +
                               ErrnoCause(EMSGSIZE) + ")",
                           EMSGSIZE};
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Failure{Stage::kSend, ErrnoCause(errno), errno};
        int ready = PollUntil(fd, POLLOUT, deadline);
        if (ready == 0)
            return Failure{Stage::kSend, "timed out after " + Millis(kSendTimeout)};
        if (ready < 0)
            return Failure{Stage::kSend, ErrnoCause(errno), errno};
    } while (done < data.size());
    return std::nullopt;
}

std::optional<Failure> PendingUdpRefusal(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    // Reading SO_ERROR also clears it, so one refusal is reported once.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
        error = errno;
    if (error != 0)
        return Failure{Stage::kSend, ErrnoCause(error), error};
    return std::nullopt;
}

std::optional<Failure> AwaitUdpRefusal(int fd) {
    const auto deadline = Clock::now() + kUdpRefusalWait;
    for (;;) {
        short revents = 0;
        int n = PollUntil(fd, POLLIN, deadline, &revents);
        if (n == 0)
            return std::nullopt;
        if (n < 0)
            return Failure{Stage::kSend, ErrnoCause(errno)};
        // Other events, such as POLLHUP alone, would make poll return at once each time, so the
        // loop ends here.
        if (!(revents & (POLLIN | POLLERR)))
            return std::nullopt;
        if (revents & POLLERR) {
            auto refusal = PendingUdpRefusal(fd);
            if (refusal)
                return refusal;
        }
        if (revents & POLLIN) {
            // A datagram from the server is no refusal; drop it and go on
            // waiting. A pending error surfaces here as well.
            char drop[512];
            if (::recv(fd, drop, sizeof drop, MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EINTR)
                return Failure{Stage::kSend, ErrnoCause(errno)};
        }
    }
}

}  // namespace yelt::sender
