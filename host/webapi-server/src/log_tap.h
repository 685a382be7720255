// What this process writes to the system log, as the server keeps it: the
// last lines, for the page's log view. The C library's
// syslog() hands each line here first (syslog_tap.cpp, in the program only).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::host {

struct TappedLine {
    std::chrono::system_clock::time_point time;
    std::string text;
};

// The most lines RecentLines keeps, and the most bytes of one line.
inline constexpr std::size_t kRecentLines = 200;
inline constexpr std::size_t kTappedLineBytes = 1024;

// One line on its way to the system log. The server's own access lines are
// not kept among the recent ones: the page's refresh alone would push
// everything else out.
void TapLine(std::string_view text);

// The recent lines, oldest first.
std::vector<TappedLine> RecentLines();

}  // namespace orvanel::host
