/*
 * Keeps the latest lines in a deque behind one mutex: TapLine adds at the back and drops from the
 * front, and RecentLines hands out a copy, so that its caller reads without the lock.
 */
#include "log_tap.h"

#include <deque>
#include <mutex>

namespace orvanel::host {

namespace {

std::mutex gRecentMutex;
std::deque<TappedLine> gRecent;

}  // namespace

void TapLine(std::string_view text) {
    if (text.size() > kTappedLineBytes) {
        text = text.substr(0, kTappedLineBytes);
    }
    if (text.rfind("access: ", 0) == 0) {
        return;
    }
    TappedLine line{std::chrono::system_clock::now(), std::string(text)};
    std::lock_guard lock(gRecentMutex);
    gRecent.push_back(std::move(line));
    while (gRecent.size() > kRecentLines) {
        gRecent.pop_front();
    }
}

std::vector<TappedLine> RecentLines() {
    std::lock_guard lock(gRecentMutex);
    return {gRecent.begin(), gRecent.end()};
}

}  // namespace orvanel::host
