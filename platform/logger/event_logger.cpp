// Each event is one line appended to the event file with a single write on an
// O_APPEND descriptor, so that lines of concurrent writers never interleave,
// and one info line in the system log.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/unique_fd.h"
#include "logger/event_line.h"

#include "platform/logger.h"

namespace {

constexpr const char* kEventDir = ORVANEL_PACKAGE_ROOT "/var/log";
constexpr const char* kEventFile = ORVANEL_PACKAGE_ROOT "/var/log/events.log";

int AppendEvent(const std::string& line) {
    std::error_code ec;
    std::filesystem::create_directories(kEventDir, ec);
    if (ec) {
        ::syslog(LOG_ERR, "event logger: cannot make %s: %s", kEventDir, ec.message().c_str());
        return -1;
    }
    const yelt::common::UniqueFd fd(
        ::open(kEventFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
    if (!fd.Valid()) {
        ::syslog(LOG_ERR, "event logger: cannot open %s: %m", kEventFile);
        return -1;
    }
    ssize_t n;
    do {
        n = ::write(fd.Get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) {
        // A short write leaves a partial line; it is reported, not retried, so
        // that the rest cannot land after another writer's line.
        ::syslog(LOG_ERR, "event logger: cannot write %s: %s", kEventFile,
                 n < 0 ? std::strerror(errno) : "short write");
        return -1;
    }
    return 0;
}

int Record(const std::string& service, const char* event) {
    std::string label = yelt::logger::EscapeLabel(service);
    ::syslog(LOG_INFO, "Service [%s] %s", label.c_str(), event);
    return AppendEvent(yelt::logger::EventLine(std::time(nullptr), service, event));
}

}  // namespace

Logger::Logger() = default;
Logger::~Logger() = default;

int Logger::LogAddServStart(const std::string& service) {
    try {
        return Record(service, "started");
    } catch (...) {
        return -1;
    }
}

int Logger::LogAddServStop(const std::string& service) {
    try {
        return Record(service, "stopped");
    } catch (...) {
        return -1;
    }
}
