#include "service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "common/write_all.h"
#include "counters.h"

namespace orvanel::client {

void LogLine(int priority, const std::string& line) {
    ::syslog(priority, "%s", line.c_str());
    // The file has no time of its own, as the system log has: each line
    // carries it.
    yelt::common::WriteAll(STDERR_FILENO,
                           UtcText(std::chrono::system_clock::now()) + " orvanel-client: " + line + "\n");
}

int ReopenLogFile(const std::string& path) {
    // Not blocked by a FIFO put at the path: it is refused below.
    yelt::common::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640));
    if (!fd.Valid()) {
        return errno;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return errno;
    }
    if (::dup2(fd.Get(), STDOUT_FILENO) < 0 || ::dup2(fd.Get(), STDERR_FILENO) < 0) {
        return errno;
    }
    return 0;
}

}  // namespace orvanel::client
