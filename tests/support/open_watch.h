// Counts the opens of the entries of one directory, and of the directory
// itself, through inotify: what a process opens is seen from outside its
// code, so a test can tell that a load did not read a file again. The
// events are queued by the open itself, so a count taken right after the
// call is complete.
#pragma once

#include <map>
#include <string>

#include "common/unique_fd.h"

namespace orvanel::test {

class OpenWatch {
public:
    // Throws when the directory cannot be watched.
    explicit OpenWatch(const std::string& directory);

    // Opens of the entry `name` since the last call for it ("" for the
    // directory itself: a listing opens it).
    int Opens(const std::string& name);

private:
    void Drain();

    yelt::common::UniqueFd fd_;
    std::map<std::string, int> opens_;
};

}  // namespace orvanel::test
