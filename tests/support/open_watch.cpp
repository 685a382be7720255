/*
 * Turns inotify's open events for one directory into counts by entry name. Opens first drains the
 * queue into opens_, then takes and clears the count of one name; what was seen of other names
 * waits for their own calls.
 */
#include "support/open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvanel::test {

OpenWatch::OpenWatch(const std::string& directory) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_.Valid() || ::inotify_add_watch(fd_.Get(), directory.c_str(), IN_OPEN) < 0) {
        throw std::runtime_error("cannot watch " + directory + ": " + std::strerror(errno));
    }
}

int OpenWatch::Opens(const std::string& name) {
    Drain();
    const int count = opens_[name];
    opens_[name] = 0;
    return count;
}

void OpenWatch::Drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_.Get(), buffer, sizeof buffer);
        // The descriptor does not block, so an empty queue ends the loop with EAGAIN.
        if (got <= 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_OPEN) != 0) {
                ++opens_[event->len > 0 ? std::string(event->name) : std::string()];
            }
            // Records vary in length: len bytes of padded name follow the fixed header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace orvanel::test
