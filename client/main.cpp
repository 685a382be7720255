// orvanel-client: forwards the appliance's log records from its socket to the
// remote syslog server of the client settings, through a disk queue, so that
// none is lost while the server is away or the service itself is killed.
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_config.h"
#include "common/atomic_file.h"
#include "common/log_escape.h"
#include "counters.h"
#include "disk_queue.h"
#include "forwarder.h"
#include "input_socket.h"
#include "line_limiter.h"
#include "record_parse.h"
#include "service_log.h"

namespace {

using namespace orvanel::client;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDatagramBytes = 64 * 1024;  // larger records are cut here
constexpr unsigned kBatch = 32;                    // datagrams per recvmmsg
// The queue is synced and the checkpoint moved this often (so a crash
// repeats about this much), the status file written every fifth time.
constexpr auto kHousekeeping = std::chrono::milliseconds(200);
constexpr int kStatusEvery = 5;
constexpr auto kDropReportInterval = std::chrono::seconds(60);
// A sync that keeps failing (a full disk, an unwritable checkpoint) is one
// line, then at most one per this with the count left out.
constexpr auto kSyncReportInterval = std::chrono::seconds(60);
// A stop (SIGTERM) sends what it can within this, well inside the 5 s that
// service control waits before it kills.
constexpr auto kDrainBound = std::chrono::milliseconds(4000);

struct Options {
    std::string root = ORVANEL_PACKAGE_ROOT;
    std::uint64_t queueCap = kDefaultQueueCapBytes;
    std::uint64_t maxMessageBytes = kDefaultMaxMessageBytes;
    std::string logFile;  // empty: standard error as given
};

int Usage() {
    LogLine(LOG_ERR,
            "usage: orvanel-client [--root DIR] [--queue-cap BYTES] [--max-message-size BYTES] [--log-file PATH]");
    return 2;
}

// A decimal count from min to max.
bool ReadCount(const char* text, std::uint64_t min, std::uint64_t max, std::uint64_t* v) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || n < min || n > max)
        return false;
    *v = n;
    return true;
}

int Fatal(const std::string& line) {
    LogLine(LOG_ERR, line);
    return 1;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            o->root = argv[++i];
        } else if (a == "--queue-cap" && i + 1 < argc) {
            if (!ReadCount(argv[++i], 4096, UINT64_MAX, &o->queueCap))
                return false;
        } else if (a == "--max-message-size" && i + 1 < argc) {
            if (!ReadCount(argv[++i], kLeastMaxMessageBytes, kMostMaxMessageBytes, &o->maxMessageBytes))
                return false;
        } else if (a == "--log-file" && i + 1 < argc && argv[i + 1][0] != '\0') {
            o->logFile = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

std::string HostName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return "";
    return host;
}

std::int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The reader's buffers for one recvmmsg.
struct Receiver {
    std::vector<char> storage = std::vector<char>(kBatch * kDatagramBytes);
    iovec iov[kBatch];
    mmsghdr headers[kBatch];
    Receiver() {
        for (unsigned i = 0; i < kBatch; ++i) {
            iov[i] = {storage.data() + i * kDatagramBytes, kDatagramBytes};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &iov[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
    }
};

// Records read while the disk queue refuses them (a full or read-only disk)
// are held here and appended once it takes them again. The socket is read
// on meanwhile, so that local programs never block on the disk either; past
// this bound the oldest held records go, counted as dropped.
constexpr std::size_t kHeldBytesCap = 8u << 20;
// What a held record costs besides its bytes: the record itself and the
// allocator's share, so that a flood of empty datagrams is bounded too.
constexpr std::size_t kHeldRecordOverhead = sizeof(IncomingRecord) + 64;
// Past the bound the oldest go down to this at once, so that the rest are
// not moved again for each record read.
constexpr std::size_t kHeldBytesAfterDrop = kHeldBytesCap / 8 * 7;

std::size_t HeldCost(const IncomingRecord& r) { return r.bytes.size() + kHeldRecordOverhead; }

struct HeldRecords {
    std::vector<IncomingRecord> records;
    std::size_t cost = 0;  // of the records, HeldCost each

    void Add(std::string_view bytes, std::int64_t micros) {
        records.push_back({std::string(bytes), micros});
        cost += HeldCost(records.back());
    }
    // The first n go: appended to the queue, or dropped.
    void TakeFront(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            cost -= HeldCost(records[i]);
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Past the bound the oldest are dropped; how many.
    std::size_t Bound() {
        if (cost <= kHeldBytesCap)
            return 0;
        std::size_t n = 0;
        for (std::size_t left = cost; n < records.size() && left > kHeldBytesAfterDrop; ++n)
            left -= HeldCost(records[n]);
        TakeFront(n);
        return n;
    }
};

int AppendHeld(DiskQueue& queue, HeldRecords& held) {
    if (held.records.empty())
        return 0;
    std::size_t appended = 0;
    const int e = queue.Append(held.records, &appended);
    held.TakeFront(appended);
    return e;
}

// Reads what the socket holds (up to a bound, so that housekeeping runs),
// parses and filters it, and holds what passes in `pending`, after what is
// held from before, for the queue.
void DrainSocket(int fd, Receiver& rx, const ClientConfig& config, const std::string& host, Counters& counters,
                 HeldRecords& pending) {
    const bool passAll = config.filter.PassesEverything();
    for (int round = 0; round < 64; ++round) {
        const int n = ::recvmmsg(fd, rx.headers, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0)
            break;
        const std::int64_t micros = NowMicros();
        const auto received = std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
        counters.received += static_cast<std::uint64_t>(n);
        for (int i = 0; i < n; ++i) {
            std::string_view bytes(static_cast<const char*>(rx.iov[i].iov_base), rx.headers[i].msg_len);
            if (!passAll && !config.filter.Passes(ParseRecord(bytes, received, host))) {
                ++counters.filteredOut;
                continue;
            }
            pending.Add(bytes, micros);
        }
        // The rest waits in the socket until these are appended or bounded.
        if (static_cast<unsigned>(n) < kBatch || pending.cost >= kHeldBytesCap)
            break;
    }
}

// SIGHUP: the log file, when the service has one, is opened again.
void Reopen(const std::string& logFile) {
    if (logFile.empty()) {
        LogLine(LOG_INFO, "SIGHUP: no log file of its own to reopen; forwarding goes on");
        return;
    }
    if (int e = ReopenLogFile(logFile); e != 0) {
        LogLine(LOG_WARNING, "SIGHUP: cannot reopen the log file " + yelt::common::EscapeForLog(logFile) + ": " +
                                 std::strerror(e) + "; writing on to the old one");
        return;
    }
    LogLine(LOG_INFO, "SIGHUP: the log file " + yelt::common::EscapeForLog(logFile) + " is open again");
}

class StatusWriter {
public:
    StatusWriter(std::string path, std::string destination)
        : path_(std::move(path)), destination_(std::move(destination)) {}
    void Write(const Counters& counters, const DiskQueue& queue, bool connected, std::size_t held) {
        QueueFigures q{queue.Undelivered(), queue.Bytes(), queue.Dropped() + counters.droppedHeld.load(),
                       queue.DroppedSent(), held};
        const std::string text = StatusJson(counters, q, destination_, connected);
        yelt::common::ReplaceResult r = yelt::common::ReplaceFile(
            path_, text, yelt::common::ReplaceMode{0644, std::nullopt, yelt::common::KeepExisting::kNothing});
        if (!r.Ok() && !failed_) {
            LogLine(LOG_WARNING, "cannot write the status file: " + yelt::common::DescribeFailure(r));
        }
        failed_ = !r.Ok();
    }

private:
    std::string path_, destination_;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    ::openlog("orvanel-client", LOG_PID, LOG_DAEMON);
    Options options;
    if (!ParseOptions(argc, argv, &options))
        return Usage();
    // Nothing this service runs may gain privileges it did not start with.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Fatal(std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));
    ::umask(022);

    const std::string conf = options.root + "/service/conf/client.conf";
    // The log file first, so that every later line is in it.
    if (!options.logFile.empty()) {
        if (int e = ReopenLogFile(options.logFile); e != 0)
            LogLine(LOG_WARNING, "cannot open the log file " + yelt::common::EscapeForLog(options.logFile) + ": " +
                                     std::strerror(e) + "; writing to standard error as it is");
    }
    ConfigResult loaded = LoadClientConfig(conf, options.root + "/service/conf/client_keys/");
    if (!loaded.ok)
        return Fatal("not started: " + loaded.error);
    loaded.config.maxMessageBytes = options.maxMessageBytes;
    if (loaded.config.destination.tls &&
        !yelt::sender::UsePackageCertificate(options.root, &loaded.config.destination)) {
        LogLine(LOG_WARNING,
                "no client certificate: " + yelt::common::EscapeForLog(loaded.config.destination.clientCertFile) +
                    " cannot be made; a server that checks its clients will refuse this one");
    }
    const ClientConfig& config = loaded.config;

    // Signals are taken through a descriptor; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    yelt::common::UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd.Valid())
        return Fatal(std::string("signalfd: ") + std::strerror(errno));

    const std::string varDir = options.root + "/var";
    const std::string runDir = varDir + "/run";
    const std::string spoolDir = varDir + "/spool";
    for (const std::string& dir : {varDir, runDir, spoolDir}) {
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            return Fatal("cannot make " + dir + ": " + std::strerror(errno));
        }
    }
    std::string error;
    std::unique_ptr<DiskQueue> queue = DiskQueue::Open({spoolDir + "/client", options.queueCap}, &error);
    if (!queue)
        return Fatal("not started: " + error);
    const std::string socketPath = runDir + "/client.sock";
    yelt::common::UniqueFd input = BindInputSocket(socketPath, &error);
    if (!input.Valid())
        return Fatal("not started: " + error);

    const std::string host = HostName();
    const std::string description = DescribeConfig(config);
    LogLine(LOG_INFO, "started: " + description + "; " + std::to_string(queue->Undelivered()) +
                          " records queued from before; reading " + socketPath);

    Counters counters;
    Forwarder forwarder(config, *queue, counters, host);
    std::thread sender([&forwarder] { forwarder.Run(); });

    StatusWriter status(runDir + "/client.status", description);
    Receiver rx;
    HeldRecords pending;
    pending.records.reserve(kBatch * 64);
    auto lastHousekeeping = Clock::now() - kHousekeeping;
    auto lastDropReport = Clock::now() - kDropReportInterval;
    std::uint64_t droppedReported = 0;
    bool appendFailed = false;
    auto lastAppend = Clock::now();
    // A sync that fails and works in turn (a disk that is nearly full) is
    // held to the same bound as one that keeps failing: a failure line at
    // most once per interval, and a recovery line only after a failure line.
    bool syncFailing = false;
    bool syncFailureReported = false;
    LineLimiter syncLines(kSyncReportInterval);
    int signalNumber = 0;

    int housekeepingRound = 0;
    auto housekeeping = [&](bool final) {
        if (int e = queue->Sync(); e != 0) {
            std::uint64_t leftOut = 0;
            if (syncLines.Due("failure", Clock::now(), &leftOut)) {
                std::string line = std::string("cannot sync the disk queue: ") + std::strerror(e);
                if (leftOut > 0)
                    line += " (" + std::to_string(leftOut) + " more failures since the last line)";
                LogLine(LOG_ERR, line);
                syncFailureReported = true;
            }
            syncFailing = true;
        } else if (syncFailing) {
            if (syncFailureReported)
                LogLine(LOG_INFO, "the disk queue syncs again");
            syncFailureReported = false;
            syncFailing = false;
        }
        const std::uint64_t dropped = queue->Dropped() + counters.droppedHeld.load();
        if (dropped > droppedReported && Clock::now() - lastDropReport >= kDropReportInterval) {
            LogLine(LOG_WARNING, "the disk queue reached its cap of " + std::to_string(options.queueCap) +
                                     " bytes: " + std::to_string(dropped - droppedReported) +
                                     " oldest records dropped (" + std::to_string(dropped) + " in all)");
            droppedReported = dropped;
            lastDropReport = Clock::now();
        }
        if (++housekeepingRound % kStatusEvery == 0 || final)
            status.Write(counters, *queue, forwarder.Connected(), pending.records.size());
        lastHousekeeping = Clock::now();
    };

    // A failed append is tried again at each round.
    auto noteAppend = [&](int e) {
        if (e != 0 && !appendFailed)
            LogLine(LOG_ERR, std::string("cannot append to the disk queue: ") + std::strerror(e) +
                                 "; records are held in memory until it takes them again");
        if (e == 0 && appendFailed)
            LogLine(LOG_INFO, "the disk queue takes records again");
        appendFailed = e != 0;
    };

    for (;;) {
        pollfd fds[2] = {{input.Get(), POLLIN, 0}, {signalFd.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR) {
            LogLine(LOG_ERR, std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd.Get(), &info, sizeof info) != sizeof info)
                continue;
            // A log rotation sends SIGHUP: the service goes on, in a new file.
            if (info.ssi_signo == SIGHUP) {
                Reopen(options.logFile);
                continue;
            }
            signalNumber = static_cast<int>(info.ssi_signo);
            break;
        }
        if (fds[0].revents & POLLIN)
            DrainSocket(input.Get(), rx, config, host, counters, pending);
        // A disk that refuses is asked again at the housekeeping's pace, not
        // for every record read.
        if (!pending.records.empty() && (!appendFailed || Clock::now() - lastAppend >= kHousekeeping)) {
            lastAppend = Clock::now();
            noteAppend(AppendHeld(*queue, pending));
        }
        counters.droppedHeld += pending.Bound();
        if (Clock::now() - lastHousekeeping >= kHousekeeping)
            housekeeping(false);
    }

    // No new writer finds the socket; what the queue of the socket still
    // holds is taken in before the drain.
    ::unlink(socketPath.c_str());
    if (AppendHeld(*queue, pending) == 0) {
        for (std::uint64_t before = ~0ull; before != counters.received.load();) {
            before = counters.received.load();
            DrainSocket(input.Get(), rx, config, host, counters, pending);
            if (AppendHeld(*queue, pending) != 0)
                break;
        }
    }
    input.Reset();
    // What the disk still refuses dies with the process: counted, so that
    // the stop does not report it as neither sent, queued nor dropped.
    const std::size_t lostHeld = pending.records.size();
    counters.droppedHeld += lostHeld;
    pending.TakeFront(lostHeld);
    forwarder.Drain(Clock::now() + kDrainBound);
    sender.join();
    housekeeping(true);
    LogLine(LOG_INFO,
            std::string("stopped") + (signalNumber ? std::string(" by ") + strsignal(signalNumber) : "") +
                ": received " + std::to_string(counters.received.load()) + ", filtered out " +
                std::to_string(counters.filteredOut.load()) + ", sent " + std::to_string(counters.sent.load()) +
                ", resent " + std::to_string(counters.resent.load()) + ", reconnects " +
                std::to_string(counters.reconnects.load()) + ", dropped " +
                std::to_string(queue->Dropped() + counters.droppedHeld.load() + counters.droppedUnsendable.load()) +
                (lostHeld > 0
                     ? " (" + std::to_string(lostHeld) + " of them held in memory at the stop, refused by the disk)"
                     : std::string()) +
                ", left queued " + std::to_string(queue->Undelivered()));
    return 0;
}
