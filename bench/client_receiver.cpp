// client_receiver [PORT]: the receiver of the client benchmark. It listens on
// 127.0.0.1 (PORT, or one the kernel picks), takes syslog over TCP framed by
// octet counting (or, for a frame that does not begin with a digit, by a line
// feed) from any number of connections, and counts the distinct records of
// the run it is told about, by the number that follows the run's token in
// each record ("... TOKEN N ..."). It counts for itself so that the
// benchmark's stop condition costs the forwarders nothing: no file is
// written or searched.
//
// Commands on standard input, one a line; answers on standard output:
//   expect TOKEN N   a new run: N records numbered 0 to N-1; "all ..." is
//                    written by itself once every one of them has arrived
//   count            "count ..." at once
//   down             closes the listener and every connection ("down")
//   up               listens again on the same port ("up")
// "all" and "count" lines: DISTINCT DUPLICATES FIRST_NS LAST_NS
// FIRST_AFTER_UP_NS CONNECTIONS, times on CLOCK_MONOTONIC (0: none yet).
// At the start it writes "port PORT".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The token is looked for in the first bytes of a record only: both
// forwarders put it within the first hundred.
constexpr std::size_t kHeadBytes = 512;

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Run {
    std::string needle;  // "TOKEN "
    std::vector<bool> seen;
    std::uint64_t distinct = 0;
    std::uint64_t duplicates = 0;
    std::int64_t first = 0, last = 0, firstAfterUp = 0;
    bool told = false;
};

Run run;
std::int64_t upAt = 0;
std::uint64_t connections = 0;

void Report(const char* what) {
    std::printf("%s %llu %llu %lld %lld %lld %llu\n", what, static_cast<unsigned long long>(run.distinct),
                static_cast<unsigned long long>(run.duplicates), static_cast<long long>(run.first),
                static_cast<long long>(run.last), static_cast<long long>(run.firstAfterUp),
                static_cast<unsigned long long>(connections));
    std::fflush(stdout);
}

void Record(std::string_view head) {
    if (run.needle.empty()) {
        return;
    }
    const std::size_t at = head.find(run.needle);
    if (at == std::string_view::npos) {
        return;
    }
    std::uint64_t n = 0;
    std::size_t i = at + run.needle.size();
    if (i >= head.size() || head[i] < '0' || head[i] > '9') {
        return;
    }
    for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
        n = n * 10 + static_cast<std::uint64_t>(head[i] - '0');
    }
    if (n >= run.seen.size()) {
        return;
    }
    const std::int64_t now = NowNs();
    if (run.first == 0) {
        run.first = now;
    }
    if (run.firstAfterUp == 0 && upAt != 0) {
        run.firstAfterUp = now;
    }
    run.last = now;
    if (run.seen[n]) {
        ++run.duplicates;
        return;
    }
    run.seen[n] = true;
    if (++run.distinct == run.seen.size() && !run.told) {
        run.told = true;
        Report("all");
    }
}

// One connection's frames, taken as they come without copying more than the
// head of each record.
struct Connection {
    enum class State { kStart, kLength, kBody, kLine } state = State::kStart;
    std::uint64_t length = 0;  // of the body still to come (octet counting)
    std::string head;

    void Feed(const char* data, std::size_t size) {
        std::size_t i = 0;
        while (i < size) {
            switch (state) {
            case State::kStart:
                head.clear();
                length = 0;
                if (data[i] >= '0' && data[i] <= '9') {
                    state = State::kLength;
                } else if (data[i] == '\n' || data[i] == '\r') {
                    ++i;
                } else {
                    state = State::kLine;
                }
                break;
            case State::kLength:
                if (data[i] >= '0' && data[i] <= '9') {
                    length = length * 10 + static_cast<std::uint64_t>(data[i] - '0');
                } else {
                    state = length > 0 ? State::kBody : State::kStart;
                }
                ++i;
                break;
            case State::kBody: {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - i));
                if (head.size() < kHeadBytes) {
                    head.append(data + i, std::min(take, kHeadBytes - head.size()));
                }
                i += take;
                length -= take;
                if (length == 0) {
                    Record(head);
                    state = State::kStart;
                }
                break;
            }
            case State::kLine: {
                const void* end = std::memchr(data + i, '\n', size - i);
                const std::size_t take = end ? static_cast<const char*>(end) - (data + i) : size - i;
                if (head.size() < kHeadBytes) {
                    head.append(data + i, std::min(take, kHeadBytes - head.size()));
                }
                i += take;
                if (end) {
                    ++i;
                    Record(head);
                    state = State::kStart;
                }
                break;
            }
            }
        }
    }
};

int Listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
        std::perror("client_receiver: bind");
        std::exit(1);
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    int port = argc > 1 ? std::atoi(argv[1]) : 0;
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    int listener = Listen(port);
    port = PortOf(listener);
    auto watch = [&](int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    };
    watch(listener);
    watch(0);
    std::printf("port %d\n", port);
    std::fflush(stdout);
    std::map<int, std::unique_ptr<Connection>> open;
    std::vector<char> buffer(1 << 20);
    std::string commands;
    for (;;) {
        epoll_event events[64];
        const int n = epoll_wait(epoll, events, 64, -1);
        if (n < 0 && errno != EINTR) {
            std::perror("client_receiver: epoll_wait");
            return 1;
        }
        for (int e = 0; e < n; ++e) {
            const int fd = events[e].data.fd;
            if (fd == listener) {
                for (;;) {
                    const int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) {
                        break;
                    }
                    ++connections;
                    open[c] = std::make_unique<Connection>();
                    watch(c);
                }
            } else if (fd == 0) {
                const ssize_t got = read(0, buffer.data(), buffer.size());
                if (got <= 0) {
                    return 0;  // the benchmark has gone
                }
                commands.append(buffer.data(), static_cast<std::size_t>(got));
                for (std::size_t end; (end = commands.find('\n')) != std::string::npos; commands.erase(0, end + 1)) {
                    char token[256];
                    unsigned long long count = 0;
                    const std::string line = commands.substr(0, end);
                    if (std::sscanf(line.c_str(), "expect %255s %llu", token, &count) == 2) {
                        run = Run{};
                        run.needle = std::string(token) + " ";
                        run.seen.assign(count, false);
                        upAt = 0;
                    } else if (line == "count") {
                        Report("count");
                    } else if (line == "down") {
                        for (auto& [c, connection] : open) {
                            close(c);
                        }
                        open.clear();
                        if (listener >= 0) {
                            close(listener);
                            listener = -1;
                        }
                        std::printf("down\n");
                        std::fflush(stdout);
                    } else if (line == "up") {
                        if (listener < 0) {
                            listener = Listen(port);
                            watch(listener);
                        }
                        upAt = NowNs();
                        run.firstAfterUp = 0;
                        std::printf("up\n");
                        std::fflush(stdout);
                    }
                }
            } else {
                auto it = open.find(fd);
                if (it == open.end()) {
                    continue;
                }
                const ssize_t got = read(fd, buffer.data(), buffer.size());
                if (got > 0) {
                    it->second->Feed(buffer.data(), static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fd);
                    open.erase(it);
                }
            }
        }
    }
}
