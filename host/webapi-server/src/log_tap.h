// What this process writes to the system log, as the server keeps it: the
// lines of one call, caught on the thread that runs it (the sender's line
// that says why a test message did not go out), and the last lines of every
// call for the page's log view. The C library's syslog() hands each line
// here first (syslog_tap.cpp, in the program only).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::host {

struct TappedLine {
    std::chrono::system_clock::time_point time;
    int priority = 0;
    std::string text;
};

// The most lines RecentLines keeps, and the most bytes of one line.
inline constexpr std::size_t kRecentLines = 200;
inline constexpr std::size_t kTappedLineBytes = 1024;

// One line on its way to the system log. The server's own access lines are
// not kept among the recent ones: the page's refresh alone would push
// everything else out.
void TapLine(int priority, std::string_view text);

// The recent lines, oldest first.
std::vector<TappedLine> RecentLines();

// While it lives, the lines that its thread writes are kept in it too.
// Catches on one thread nest: the innermost one takes the lines.
class LineCatch {
public:
    LineCatch();
    ~LineCatch();
    LineCatch(const LineCatch&) = delete;
    LineCatch& operator=(const LineCatch&) = delete;

    const std::vector<std::string>& Lines() const { return lines_; }

private:
    friend void TapLine(int priority, std::string_view text);
    std::vector<std::string> lines_;
    LineCatch* outer_;
};

}  // namespace orvanel::host
