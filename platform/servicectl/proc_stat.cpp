/*
 * Answers questions about processes from /proc/<pid>/stat. ReadProcStat fetches the text and
 * ParseStat picks fields 3, 5 and 22 out of it; IsLiveProcess and GroupHasLiveMember both build on
 * that pair and do not count an exited process. Nothing is cached, so an answer is a snapshot that
 * can be outdated by the time the caller acts on it.
 */
#include "servicectl/proc_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace yelt::servicectl {

using common::UniqueFd;

namespace {

bool HasExited(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
    // The whole text must be the number: "12a", an empty text and a value too large for T are all
    // refused. GroupHasLiveMember relies on this to skip entries of /proc such as "self".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<ProcStat> ParseStat(std::string_view text) {
    // The command name (field 2) is in parentheses and may itself hold spaces
    // and parentheses, so the fields are counted from its last ')'.
    std::size_t close = text.rfind(')');
    // The +2 steps over the ')' and the space after it; substr would throw if that start lay
    // beyond the end.
    if (close == std::string_view::npos || close + 2 > text.size()) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(close + 2);
    ProcStat st;
    int field = 3;
    while (!rest.empty() && field <= 22) {
        std::size_t space = rest.find(' ');
        std::string_view token = rest.substr(0, space);
        if (field == 3) {
            if (token.size() != 1) {
                return std::nullopt;
            }
            st.state = token.front();
        } else if (field == 5 && !ParseNumber(token, st.processGroup)) {
            return std::nullopt;
        } else if (field == 22) {
            if (!ParseNumber(token, st.startTime)) {
                return std::nullopt;
            }
            return st;
        }
        // After the last token space is npos, and npos + 1 would wrap to 0 and read the same token
        // again.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        ++field;
    }
    return std::nullopt;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<ProcStat> ReadProcStat(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return std::nullopt;
    }
    char buffer[1024];
    std::size_t got = 0;
    // A read may return less than asked for, so it goes on until the end of the file, an error or
    // a full buffer.
    while (got < sizeof buffer) {
        ssize_t n = ::read(fd.Get(), buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return ParseStat(std::string_view(buffer, got));
}

bool IsLiveProcess(pid_t pid, unsigned long long startTime) {
    std::optional<ProcStat> st = ReadProcStat(pid);
    return st && !HasExited(st->state) && st->startTime == startTime;
}

bool GroupHasLiveMember(pid_t processGroup) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
    if (!dir) {
        return false;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        pid_t pid = 0;
        if (!ParseNumber(std::string_view(entry->d_name), pid)) {
            continue;
        }
        // The process can end between readdir and this read; it is then nullopt and skipped.
        std::optional<ProcStat> st = ReadProcStat(pid);
        if (st && st->processGroup == processGroup && !HasExited(st->state)) {
            return true;
        }
    }
    return false;
}

}  // namespace yelt::servicectl
