// Lines that would repeat for as long as a fault lasts (a server away, a
// record that cannot go): each kind of line is written at most once per
// interval, and the next one says how many were left out meanwhile. Kinds
// are told apart by a key (a failure's stage and cause, say); a few are kept,
// the one written longest ago makes room for a new one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvanel::client {

class LineLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit LineLimiter(std::chrono::milliseconds interval, std::size_t kinds = 16);

    // Whether a line of this kind is due at `now`; when it is, *leftOut
    // receives the number of lines of the kind left out since its last one.
    bool Due(const std::string& key, Clock::time_point now, std::uint64_t* leftOut);

private:
    struct Kind {
        std::string key;
        Clock::time_point last;
        std::uint64_t leftOut = 0;
    };
    std::chrono::milliseconds interval_;
    std::size_t capacity_;
    std::vector<Kind> kinds_;
};

}  // namespace orvanel::client
