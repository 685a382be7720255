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
#include "common/version_option.h"
#include "counters.h"
#include "disk_queue.h"
#include "forwarder.h"
#include "input_socket.h"
#include "journal_reader.h"
#include "line_limiter.h"
#include "queue_writer.h"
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
    JournalOptions journal;
};

int Usage() {
    LogLine(LOG_ERR,
            "usage: orvanel-client [--root DIR] [--queue-cap BYTES] [--max-message-size BYTES] [--log-file PATH] "
            "[--journal | --journal-directory DIR] [--journal-from-oldest]");
    return 2;
}

// A decimal count from min to max.
bool ReadCount(const char* text, std::uint64_t min, std::uint64_t max, std::uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long count = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || count < min || count > max) {
        return false;
    }
    *value = count;
    return true;
}

int Fatal(const std::string& line) {
    LogLine(LOG_ERR, line);
    return 1;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--root" && i + 1 < argc) {
            options->root = argv[++i];
        } else if (argument == "--queue-cap" && i + 1 < argc) {
            if (!ReadCount(argv[++i], 4096, UINT64_MAX, &options->queueCap)) {
                return false;
            }
        } else if (argument == "--max-message-size" && i + 1 < argc) {
            if (!ReadCount(argv[++i], kLeastMaxMessageBytes, kMostMaxMessageBytes, &options->maxMessageBytes)) {
                return false;
            }
        } else if (argument == "--log-file" && i + 1 < argc && argv[i + 1][0] != '\0') {
            options->logFile = argv[++i];
        } else if (argument == "--journal") {
            options->journal.source = JournalOptions::Source::kLocal;
        } else if (argument == "--journal-directory" && i + 1 < argc && argv[i + 1][0] != '\0') {
            options->journal.source = JournalOptions::Source::kDirectory;
            options->journal.directory = argv[++i];
        } else if (argument == "--journal-from-oldest") {
            options->journal.fromOldest = true;
        } else {
            return false;
        }
    }
    return true;
}

std::string HostName() {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return "";
    }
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

// Reads what the socket holds (up to a bound, so that housekeeping runs),
// parses and filters it, and holds what passes in `pending`, after what is
// held from before, for the queue.
void DrainSocket(int fd, Receiver& receiver, const ClientConfig& config, const std::string& host, Counters& counters,
                 HeldRecords& pending) {
    const bool passAll = config.filter.PassesEverything();
    for (int round = 0; round < 64; ++round) {
        const int count = ::recvmmsg(fd, receiver.headers, kBatch, MSG_DONTWAIT, nullptr);
        if (count <= 0) {
            break;
        }
        const std::int64_t micros = NowMicros();
        const auto received = std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
        counters.received += static_cast<std::uint64_t>(count);
        for (int i = 0; i < count; ++i) {
            std::string_view bytes(static_cast<const char*>(receiver.iov[i].iov_base), receiver.headers[i].msg_len);
            if (!passAll && !config.filter.Passes(ParseRecord(bytes, received, host))) {
                ++counters.filteredOut;
                continue;
            }
            pending.Add(bytes, micros);
        }
        // The rest waits in the socket until these are appended or bounded.
        if (static_cast<unsigned>(count) < kBatch || pending.cost >= kHandOverBytes) {
            break;
        }
    }
}

// SIGHUP: the log file, when the service has one, is opened again.
void Reopen(const std::string& logFile) {
    if (logFile.empty()) {
        LogLine(LOG_INFO, "SIGHUP: no log file of its own to reopen; forwarding goes on");
        return;
    }
    if (int error = ReopenLogFile(logFile); error != 0) {
        LogLine(LOG_WARNING, "SIGHUP: cannot reopen the log file " + yelt::common::EscapeForLog(logFile) + ": " +
                                 std::strerror(error) + "; writing on to the old one");
        return;
    }
    LogLine(LOG_INFO, "SIGHUP: the log file " + yelt::common::EscapeForLog(logFile) + " is open again");
}

class StatusWriter {
public:
    StatusWriter(std::string path, std::string destination)
        : path_(std::move(path)), destination_(std::move(destination)) {}
    void Write(const Counters& counters, const DiskQueue& queue, bool connected, std::size_t held) {
        QueueFigures figures{queue.Undelivered(), queue.Bytes(), queue.Dropped() + counters.droppedHeld.load(),
                             queue.DroppedSent(), held};
        const std::string text = StatusJson(counters, figures, destination_, connected);
        yelt::common::ReplaceResult result = yelt::common::ReplaceFile(
            path_, text, yelt::common::ReplaceMode{0644, std::nullopt, yelt::common::KeepExisting::kNothing});
        if (!result.Ok() && !failed_) {
            LogLine(LOG_WARNING, "cannot write the status file: " + yelt::common::DescribeFailure(result));
        }
        failed_ = !result.Ok();
    }

private:
    std::string path_, destination_;
    bool failed_ = false;
};

// Nothing this service runs may gain privileges it did not start with.
bool ForbidNewPrivileges() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        Fatal(std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));
        return false;
    }
    ::umask(022);
    return true;
}

// The log file first, so that every later line is in it.
void OpenLogFile(const std::string& logFile) {
    if (logFile.empty()) {
        return;
    }
    if (int error = ReopenLogFile(logFile); error != 0) {
        LogLine(LOG_WARNING, "cannot open the log file " + yelt::common::EscapeForLog(logFile) + ": " +
                                 std::strerror(error) + "; writing to standard error as it is");
    }
}

// Signals are taken through a descriptor; every thread started after this
// inherits the mask.
yelt::common::UniqueFd TakeSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    yelt::common::UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd.Valid()) {
        Fatal(std::string("signalfd: ") + std::strerror(errno));
    }
    return signalFd;
}

struct Paths {
    explicit Paths(const std::string& root)
        : conf(root + "/service/conf/client.conf"),
          caDir(root + "/service/conf/client_keys/"),
          varDir(root + "/var"),
          runDir(varDir + "/run"),
          spoolDir(varDir + "/spool"),
          queueDir(spoolDir + "/client"),
          socket(runDir + "/client.sock"),
          status(runDir + "/client.status") {}
    std::string conf, caDir, varDir, runDir, spoolDir, queueDir, socket, status;
};

bool MakeDirectories(const Paths& paths) {
    for (const std::string& dir : {paths.varDir, paths.runDir, paths.spoolDir}) {
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            Fatal("cannot make " + dir + ": " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The running service: the socket read on this thread, the records appended
// to the disk queue and the queue's housekeeping on the writer's thread, the
// forwarder on its own.
class Service {
public:
    Service(const Options& options, const Paths& paths, const ClientConfig& config, DiskQueue& queue,
            JournalReader* journal, yelt::common::UniqueFd input, yelt::common::UniqueFd signalFd)
        : options_(options),
          paths_(paths),
          config_(config),
          queue_(queue),
          journal_(journal),
          input_(std::move(input)),
          signalFd_(std::move(signalFd)),
          host_(HostName()),
          description_(DescribeConfig(config)),
          forwarder_(config, queue, counters_, host_),
          status_(paths.status, description_),
          syncLines_(kSyncReportInterval) {}

    // Reads until a stop signal or a failing poll; the signal's number, 0
    // for none.
    int Run() {
        LogLine(LOG_INFO, "started: " + description_ + "; " + std::to_string(queue_.Undelivered()) +
                              " records queued from before; reading " + paths_.socket +
                              (journal_ != nullptr ? "; " + journal_->Description() : std::string()));
        writer_.Start();
        sender_ = std::thread([this] { forwarder_.Run(); });
        return ReadLoop();
    }

    void Stop(int signalNumber) {
        TakeInLastRecords();
        // What the disk still refuses dies with the process: counted, so that
        // the stop does not report it as neither sent, queued nor dropped.
        const std::size_t lostHeld = writer_.Finish(&pending_);
        counters_.droppedHeld += lostHeld;
        forwarder_.Drain(Clock::now() + kDrainBound);
        sender_.join();
        Housekeeping(true, 0);
        LogStopped(signalNumber, lostHeld);
    }

private:
    int ReadLoop() {
        for (;;) {
            // While the writer has not taken what was read, the socket's own
            // queue holds what comes.
            const bool room = pending_.cost < kHandOverBytes;
            pollfd fds[3] = {{input_.Get(), static_cast<short>(room ? POLLIN : 0), 0},
                             {signalFd_.Get(), POLLIN, 0},
                             {journal_ != nullptr ? journal_->Descriptor() : -1,
                              journal_ != nullptr ? journal_->Events() : short(0), 0}};
            const int ready = ::poll(fds, 3, pending_.Empty() && !journalMore_ ? 200 : 0);
            if (ready < 0 && errno != EINTR) {
                LogLine(LOG_ERR, std::string("poll: ") + std::strerror(errno));
                return 0;
            }
            if (fds[1].revents & POLLIN) {
                signalfd_siginfo info{};
                if (::read(signalFd_.Get(), &info, sizeof info) != sizeof info) {
                    continue;
                }
                // A log rotation sends SIGHUP: the service goes on, in a new file.
                if (info.ssi_signo == SIGHUP) {
                    Reopen(options_.logFile);
                    continue;
                }
                return static_cast<int>(info.ssi_signo);
            }
            if (fds[0].revents & POLLIN) {
                DrainSocket(input_.Get(), receiver_, config_, host_, counters_, pending_);
            }
            if (!pending_.Empty()) {
                writer_.Submit(&pending_);
            }
            // The journal's records go to the queue from this thread: the
            // queue takes appends from more than one, and the cursor moves
            // only past what it took.
            if (journal_ != nullptr) {
                journalMore_ = journal_->Take(queue_, config_.filter, counters_, fds[2].revents != 0, Clock::now());
            }
        }
    }

    // No new writer finds the socket; what the queue of the socket still
    // holds is taken in before the drain.
    void TakeInLastRecords() {
        ::unlink(paths_.socket.c_str());
        for (std::uint64_t before = ~0ull; before != counters_.received.load();) {
            before = counters_.received.load();
            DrainSocket(input_.Get(), receiver_, config_, host_, counters_, pending_);
            writer_.Submit(&pending_);
        }
        input_.Reset();
    }

    // On the writer's thread while the service runs, and once more at the
    // stop after it has ended.
    void Housekeeping(bool final, std::size_t held) {
        SyncQueue();
        ReportDropped();
        if (++housekeepingRound_ % kStatusEvery == 0 || final) {
            status_.Write(counters_, queue_, forwarder_.Connected(), held);
        }
    }

    void SyncQueue() {
        if (int error = queue_.Sync(); error != 0) {
            std::uint64_t leftOut = 0;
            if (syncLines_.Due("failure", Clock::now(), &leftOut)) {
                std::string line = std::string("cannot sync the disk queue: ") + std::strerror(error);
                if (leftOut > 0) {
                    line += " (" + std::to_string(leftOut) + " more failures since the last line)";
                }
                LogLine(LOG_ERR, line);
                syncFailureReported_ = true;
            }
            syncFailing_ = true;
        } else if (syncFailing_) {
            if (syncFailureReported_) {
                LogLine(LOG_INFO, "the disk queue syncs again");
            }
            syncFailureReported_ = false;
            syncFailing_ = false;
        }
    }

    void ReportDropped() {
        const std::uint64_t dropped = queue_.Dropped() + counters_.droppedHeld.load();
        if (dropped > droppedReported_ && Clock::now() - lastDropReport_ >= kDropReportInterval) {
            LogLine(LOG_WARNING, "the disk queue reached its cap of " + std::to_string(options_.queueCap) +
                                     " bytes: " + std::to_string(dropped - droppedReported_) +
                                     " oldest records dropped (" + std::to_string(dropped) + " in all)");
            droppedReported_ = dropped;
            lastDropReport_ = Clock::now();
        }
    }

    void LogStopped(int signalNumber, std::size_t lostHeld) {
        LogLine(
            LOG_INFO,
            std::string("stopped") + (signalNumber ? std::string(" by ") + strsignal(signalNumber) : "") +
                ": received " + std::to_string(counters_.received.load()) + ", filtered out " +
                std::to_string(counters_.filteredOut.load()) + ", sent " + std::to_string(counters_.sent.load()) +
                ", resent " + std::to_string(counters_.resent.load()) + ", reconnects " +
                std::to_string(counters_.reconnects.load()) + ", dropped " +
                std::to_string(queue_.Dropped() + counters_.droppedHeld.load() + counters_.droppedUnsendable.load()) +
                (lostHeld > 0
                     ? " (" + std::to_string(lostHeld) + " of them held in memory at the stop, refused by the disk)"
                     : std::string()) +
                ", left queued " + std::to_string(queue_.Undelivered()));
    }

    const Options& options_;
    const Paths& paths_;
    const ClientConfig& config_;
    DiskQueue& queue_;
    JournalReader* journal_;
    bool journalMore_ = false;
    yelt::common::UniqueFd input_;
    yelt::common::UniqueFd signalFd_;
    const std::string host_;
    const std::string description_;
    Counters counters_;
    Forwarder forwarder_;
    std::thread sender_;
    StatusWriter status_;
    Receiver receiver_;
    HeldRecords pending_;  // read, not yet taken by the writer
    Clock::time_point lastDropReport_ = Clock::now() - kDropReportInterval;
    std::uint64_t droppedReported_ = 0;
    // A sync that fails and works in turn (a disk that is nearly full) is
    // held to the same bound as one that keeps failing: a failure line at
    // most once per interval, and a recovery line only after a failure line.
    bool syncFailing_ = false;
    bool syncFailureReported_ = false;
    LineLimiter syncLines_;
    int housekeepingRound_ = 0;
    // Last, so that it ends first: its housekeeping uses the members above.
    QueueWriter writer_{queue_, counters_, kHousekeeping, [this](std::size_t held) { Housekeeping(false, held); }};
};

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> status = yelt::common::AnswerVersion(argc, argv, "orvanel-client")) {
        return *status;
    }
    ::openlog("orvanel-client", LOG_PID, LOG_DAEMON);
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return Usage();
    }
    if (!ForbidNewPrivileges()) {
        return 1;
    }
    const Paths paths(options.root);
    OpenLogFile(options.logFile);
    ConfigResult loaded = LoadClientConfig(paths.conf, paths.caDir);
    if (!loaded.ok) {
        return Fatal("not started: " + loaded.error);
    }
    loaded.config.maxMessageBytes = options.maxMessageBytes;
    if (loaded.config.destination.tls &&
        !yelt::sender::UsePackageCertificate(options.root, &loaded.config.destination)) {
        LogLine(LOG_WARNING,
                "no client certificate: " + yelt::common::EscapeForLog(loaded.config.destination.clientCertFile) +
                    " cannot be made; a server that checks its clients will refuse this one");
    }

    yelt::common::UniqueFd signalFd = TakeSignals();
    if (!signalFd.Valid() || !MakeDirectories(paths)) {
        return 1;
    }
    std::string error;
    std::unique_ptr<DiskQueue> queue = DiskQueue::Open({paths.queueDir, options.queueCap}, &error);
    if (!queue) {
        return Fatal("not started: " + error);
    }
    yelt::common::UniqueFd input = BindInputSocket(paths.socket, &error);
    if (!input.Valid()) {
        return Fatal("not started: " + error);
    }

    std::unique_ptr<JournalReader> journal;
    if (options.journal.source != JournalOptions::Source::kNone) {
        journal = JournalReader::Open(options.journal, queue->JournalCursor(), &error);
        if (!journal) {
            return Fatal("not started: " + error);
        }
    }
    Service service(options, paths, loaded.config, *queue, journal.get(), std::move(input), std::move(signalFd));
    service.Stop(service.Run());
    return 0;
}
