// The sending thread against small servers of the test's own on loopback,
// through the real sender library and a real disk queue: servers that take
// records without reading them, a closed port, a record too long for a
// datagram; and the lines it writes meanwhile.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "counters.h"
#include "disk_queue.h"
#include "forwarder.h"
#include "support/net_probe.h"
#include "support/syslog_capture.h"
#include "support/temp_dir.h"

namespace orvanel::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::BindLoopback;
using yelt::common::UniqueFd;

constexpr auto kBound = 20s;

// What a connection to the stream server meets.
struct Behaviour {
    enum Kind { kRead, kCloseUnread, kResetAfter } kind = kRead;
    std::chrono::milliseconds closeAfter{0};  // kCloseUnread; kResetAfter: the pause before the reset
    std::size_t resetAfterBytes = 0;          // kResetAfter: reads this much, then resets
};

// The numbers of the records "rec N" in texts.
void Collect(std::string_view text, std::set<int>* into) {
    const std::size_t at = text.find("rec ");
    if (at != std::string_view::npos) {
        into->insert(std::atoi(std::string(text.substr(at + 4)).c_str()));
    }
}

// A TCP server that takes one connection after the other; the first ones
// meet the behaviours given, the rest `then` (which the test may change).
class StreamServer {
public:
    StreamServer(std::vector<Behaviour> first, Behaviour then)
        : socket_(BindLoopback(SOCK_STREAM)), first_(std::move(first)), then_(then) {
        ::listen(socket_.fd.Get(), 8);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StreamServer() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return socket_.port; }
    void Then(Behaviour b) {
        std::lock_guard lock(mutex_);
        then_ = b;
    }
    std::set<int> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Serve() {
        for (std::size_t n = 0; !stop_;) {
            pollfd p{socket_.fd.Get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            UniqueFd c(::accept4(socket_.fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!c.Valid()) {
                continue;
            }
            Behaviour b;
            {
                std::lock_guard lock(mutex_);
                b = n < first_.size() ? first_[n] : then_;
            }
            ++n;
            if (b.kind == Behaviour::kCloseUnread) {
                std::this_thread::sleep_for(b.closeAfter);
                continue;
            }
            Read(c.Get(), b.kind == Behaviour::kResetAfter ? b.resetAfterBytes : SIZE_MAX);
            if (b.kind == Behaviour::kResetAfter) {
                // Meanwhile the client sees what the kernel acknowledged.
                std::this_thread::sleep_for(b.closeAfter);
                const linger abort{1, 0};
                ::setsockopt(c.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
        }
    }
    // Reads octet-counted frames until the end, a stop, or `limit` bytes.
    void Read(int fd, std::size_t limit) {
        std::string buffer;
        std::size_t total = 0;
        char chunk[65536];
        while (!stop_ && total < limit) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - total));
            if (n <= 0) {
                return;
            }
            total += static_cast<std::size_t>(n);
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t pos = 0;
            for (;;) {
                const std::size_t space = buffer.find(' ', pos);
                if (space == std::string::npos) {
                    break;
                }
                const std::size_t length = std::stoul(buffer.substr(pos, space - pos));
                if (buffer.size() - space - 1 < length) {
                    break;
                }
                std::lock_guard lock(mutex_);
                Collect(std::string_view(buffer).substr(space + 1, length), &received_);
                pos = space + 1 + length;
            }
            buffer.erase(0, pos);
        }
    }

    test::BoundSocket socket_;
    std::vector<Behaviour> first_;
    Behaviour then_;
    mutable std::mutex mutex_;
    std::set<int> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A UDP socket on the port given that keeps the records it receives.
class DatagramServer {
public:
    explicit DatagramServer(test::BoundSocket socket) : socket_(std::move(socket)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~DatagramServer() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return socket_.port; }
    std::set<int> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Serve() {
        std::vector<char> datagram(70000);
        while (!stop_) {
            pollfd p{socket_.fd.Get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(socket_.fd.Get(), datagram.data(), datagram.size(), 0);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                Collect(std::string_view(datagram.data(), static_cast<std::size_t>(n)), &received_);
            }
        }
    }

    test::BoundSocket socket_;
    mutable std::mutex mutex_;
    std::set<int> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A bound UDP socket of its own port, closed again: a port where nobody
// listens, until a test binds it once more.
int ClosedUdpPort() { return BindLoopback(SOCK_DGRAM).port; }

test::BoundSocket BindUdp(int port) {
    test::BoundSocket s{UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), port};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("cannot bind UDP port " + std::to_string(port));
    }
    return s;
}

std::string Record(int i, std::size_t textBytes = 0) {
    std::string text = "rec " + std::to_string(i) + " end";
    if (textBytes > text.size()) {
        text.append(textBytes - text.size(), 'x');
    }
    return "<13>Dec  2 09:05:07 app: " + text;
}

// A disk queue of records 0..count-1 and the forwarder's thread over it.
class Sending {
public:
    Sending(yelt::sender::Transport transport, int port, int count, std::size_t textBytesOf3 = 0) {
        std::string error;
        queue_ = DiskQueue::Open({dir_.Path() / "spool", kDefaultQueueCapBytes}, &error);
        if (!queue_) {
            throw std::runtime_error(error);
        }
        std::vector<IncomingRecord> records;
        for (int i = 0; i < count; ++i) {
            records.push_back({Record(i, i == 3 ? textBytesOf3 : 0), 0});
        }
        if (queue_->Append(records) != 0) {
            throw std::runtime_error("cannot append");
        }
        ClientConfig config;
        config.destination.server = "127.0.0.1";
        config.destination.port = port;
        config.destination.transport = transport;
        // Past what a datagram holds, so that a record may still be too long
        // for one once it is cut to this.
        config.maxMessageBytes = 70000;
        forwarder_ = std::make_unique<Forwarder>(config, *queue_, counters_, "testhost");
        thread_ = std::thread([this] { forwarder_->Run(); });
    }
    ~Sending() { Stop(); }
    void Stop() {
        if (thread_.joinable()) {
            forwarder_->Stop();
            thread_.join();
        }
    }
    const Counters& Figures() const { return counters_; }
    DiskQueue& Queue() { return *queue_; }

private:
    test::TempDir dir_;
    std::unique_ptr<DiskQueue> queue_;
    Counters counters_;
    std::unique_ptr<Forwarder> forwarder_;
    std::thread thread_;
};

// Waits (bounded) until `count` distinct records arrived.
template <typename Server>
std::set<int> WaitForRecords(const Server& server, std::size_t count) {
    const auto deadline = Clock::now() + kBound;
    std::set<int> got = server.Received();
    while (got.size() < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        got = server.Received();
    }
    return got;
}

std::string Missing(const std::set<int>& got, int count) {
    std::string missing;
    int shown = 0;
    for (int i = 0; i < count && shown < 20; ++i) {
        if (got.count(i) == 0) {
            missing += " " + std::to_string(i);
            ++shown;
        }
    }
    return missing;
}

struct UnreadCase {
    const char* name;
    std::vector<Behaviour> first;
    int records;
};

const UnreadCase kUnreadCases[] = {
    {"accepts, reads nothing and closes after 20 ms, three times",
     {{Behaviour::kCloseUnread, 20ms}, {Behaviour::kCloseUnread, 20ms}, {Behaviour::kCloseUnread, 20ms}},
     100},
    {"reads 100 KB and resets 100 ms later", {{Behaviour::kResetAfter, 100ms, 100 * 1024}}, 20000},
};

TEST(ForwarderStream, RecordsTheServerDidNotReadAreSentAgain) {
    for (const UnreadCase& c : kUnreadCases) {
        SCOPED_TRACE(c.name);
        StreamServer server(c.first, {Behaviour::kRead});
        Sending sending(yelt::sender::Transport::kTcp, server.Port(), c.records);
        const std::set<int> got = WaitForRecords(server, static_cast<std::size_t>(c.records));
        EXPECT_EQ(got.size(), static_cast<std::size_t>(c.records)) << "missing:" << Missing(got, c.records);
        sending.Stop();
        EXPECT_GT(sending.Figures().resent.load(), 0u);
        EXPECT_EQ(sending.Queue().Undelivered(), 0u);
    }
}

// A server that holds records past the grace time and then resets drops
// what it had not read, and nothing can tell how much: the status says so
// rather than nothing.
TEST(ForwarderStream, AResetAfterTheGraceTimeCountsWhatMayBeLost) {
    constexpr int kRecords = 100;
    StreamServer server({{Behaviour::kCloseUnread, 3000ms}}, {Behaviour::kRead});
    Sending sending(yelt::sender::Transport::kTcp, server.Port(), kRecords);
    const auto deadline = Clock::now() + kBound;
    while (sending.Figures().possiblyLost.load() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    sending.Stop();
    EXPECT_EQ(sending.Figures().possiblyLost.load(), static_cast<std::uint64_t>(kRecords));
    EXPECT_EQ(sending.Figures().resent.load(), 0u);
}

TEST(ForwarderDatagram, ARecordTooLongForADatagramIsDroppedAndTheRestFlowOn) {
    DatagramServer server(BindLoopback(SOCK_DGRAM));
    // Record 3 is longer than any datagram can be (65 507 bytes of UDP
    // payload over IPv4).
    Sending sending(yelt::sender::Transport::kUdp, server.Port(), 10, 65500);
    const std::set<int> got = WaitForRecords(server, 9);
    EXPECT_EQ(got, (std::set<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
    sending.Stop();
    EXPECT_EQ(sending.Figures().droppedUnsendable.load(), 1u);
    EXPECT_EQ(sending.Figures().reconnects.load(), 0u);
    EXPECT_EQ(sending.Queue().Undelivered(), 0u);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The status file's object as the service writes it for these counters.
Json::Value StatusOf(const Counters& counters) {
    Json::Value status;
    std::string errors;
    const std::string text = StatusJson(counters, {}, "to the test's server", false);
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &status, &errors)) << errors;
    return status;
}

struct OutageCase {
    const char* name;
    yelt::sender::Transport transport;
};

constexpr OutageCase kOutageCases[] = {
    {"UDP to a closed port", yelt::sender::Transport::kUdp},
    {"a TCP server that accepts and closes", yelt::sender::Transport::kTcp},
};

// Each kind of failure is one line for the whole outage (the sender
// library's own line for each attempt included), and the recovery is one
// line once records are delivered again.
TEST(ForwarderLog, AnOutageWritesALineOfEachKindAndOneWhenRecordsFlowAgain) {
    constexpr int kRecords = 50;
    for (const OutageCase& c : kOutageCases) {
        SCOPED_TRACE(c.name);
        const test::SyslogCapture log;
        const bool udp = c.transport == yelt::sender::Transport::kUdp;
        const int closedPort = udp ? ClosedUdpPort() : 0;
        std::unique_ptr<StreamServer> stream;
        if (!udp) {
            stream = std::make_unique<StreamServer>(std::vector<Behaviour>{}, Behaviour{Behaviour::kCloseUnread});
        }
        Sending sending(c.transport, udp ? closedPort : stream->Port(), kRecords);
        std::this_thread::sleep_for(3s);
        const std::string during = log.Text();
        EXPECT_LE(Count(during, "\n"), 3u) << during;
        EXPECT_EQ(Count(during, "connected again"), 0u) << during;
        // Nothing was delivered yet: the status has no time to show.
        const Json::Value before = StatusOf(sending.Figures());
        EXPECT_TRUE(before.isMember("last_delivered") && before["last_delivered"].isNull()) << before;

        std::unique_ptr<DatagramServer> datagrams;
        if (udp) {
            datagrams = std::make_unique<DatagramServer>(BindUdp(closedPort));
        } else {
            stream->Then({Behaviour::kRead});
        }
        const std::set<int> got = udp ? WaitForRecords(*datagrams, kRecords) : WaitForRecords(*stream, kRecords);
        EXPECT_EQ(got.size(), static_cast<std::size_t>(kRecords)) << "missing:" << Missing(got, kRecords);
        // The recovery line follows the first delivery, within the grace time.
        const auto deadline = Clock::now() + kBound;
        while (Count(log.Text(), "connected again") == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        sending.Stop();
        EXPECT_EQ(Count(log.Text(), "connected again"), 1u) << log.Text();
        // "connected again" follows a delivery, whose time the status now holds.
        const Json::Value after = StatusOf(sending.Figures());
        EXPECT_TRUE(after["last_delivered"].isString()) << after;
        EXPECT_EQ(after["last_delivered"].asString(), UtcText(*sending.Figures().LastDelivered()));
    }
}

}  // namespace
}  // namespace orvanel::client
