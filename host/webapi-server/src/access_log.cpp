#include "access_log.h"

#include <paths.h>
#include <sys/stat.h>
#include <syslog.h>

#include <atomic>
#include <mutex>
#include <string>

#include "common/log_escape.h"

namespace orvanel::host {

namespace {

using Clock = std::chrono::steady_clock;

// How often a missing system log is looked for again. The C library tries a
// new connection for every line while the log's socket is missing: a socket,
// a failed connect and a close on each request.
constexpr auto kProbeInterval = std::chrono::seconds(1);

std::mutex gSocketMutex;
std::string gSocket = _PATH_LOG;
std::atomic<Clock::rep> gNextProbe{0};
std::atomic<bool> gReachable{false};

bool Reachable() {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep next = gNextProbe.load(std::memory_order_relaxed);
    // One thread looks; the others go on with what was last seen.
    if (now >= next && gNextProbe.compare_exchange_strong(
                           next, now + std::chrono::duration_cast<Clock::duration>(kProbeInterval).count())) {
        std::string path;
        {
            std::lock_guard lock(gSocketMutex);
            path = gSocket;
        }
        struct stat st {};
        gReachable.store(::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode), std::memory_order_relaxed);
    }
    return gReachable.load(std::memory_order_relaxed);
}

}  // namespace

void OpenSystemLog(const char* ident) {
    // Connected once here, not on the first line: each line is then one send.
    openlog(ident, LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

void UseSystemLogSocket(const std::string& path) {
    {
        std::lock_guard lock(gSocketMutex);
        gSocket = path;
    }
    gNextProbe.store(0);
}

void LogAccess(std::string_view method, std::string_view path, unsigned status, std::chrono::microseconds took) {
    if (!Reachable()) {
        return;
    }
    const long long micros = took.count();
    syslog(LOG_INFO, "access: %.*s %.*s %u %lld.%03lld ms", static_cast<int>(method.size()), method.data(),
           static_cast<int>(path.size()), path.data(), status, micros / 1000, micros % 1000);
}

void LogServerProblem(std::string_view text) {
    if (!Reachable()) {
        return;
    }
    // The HTTP library ends its messages with a line feed of its own.
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    syslog(LOG_WARNING, "%s", yelt::common::EscapeForLogAscii(text).c_str());
}

}  // namespace orvanel::host
