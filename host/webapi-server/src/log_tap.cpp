#include "log_tap.h"

#include <deque>
#include <mutex>

namespace orvanel::host {

namespace {

thread_local LineCatch* tCatch = nullptr;

std::mutex gRecentMutex;
std::deque<TappedLine> gRecent;

// Lines of one call past this are not kept: a call that logs without end
// must not grow the server.
constexpr std::size_t kCaughtLines = 64;

}  // namespace

LineCatch::LineCatch() : outer_(tCatch) { tCatch = this; }

LineCatch::~LineCatch() { tCatch = outer_; }

void TapLine(int priority, std::string_view text) {
    if (text.size() > kTappedLineBytes) {
        text = text.substr(0, kTappedLineBytes);
    }
    if (tCatch != nullptr && tCatch->lines_.size() < kCaughtLines) {
        tCatch->lines_.emplace_back(text);
    }
    if (text.rfind("access: ", 0) == 0) {
        return;
    }
    TappedLine line{std::chrono::system_clock::now(), priority, std::string(text)};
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
