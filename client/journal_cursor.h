// What a journal cursor tells of its entry (systemd writes
// "s=SEQNUM_ID;i=SEQNUM;b=BOOT;m=MONOTONIC;t=REALTIME;x=HASH", the numbers
// in hex), and what a reader that lost its entry can say of the entries it
// may have missed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::client {

struct CursorFields {
    std::string seqnumId;  // the sequence the number counts in, empty when unknown
    std::optional<std::uint64_t> seqnum;
    std::optional<std::uint64_t> realtimeMicros;
};

CursorFields ReadCursorFields(std::string_view cursor);

// Of the entries between the lost one and the oldest one there: how many
// may be missing (within one sequence, the numbers tell), or between which
// times (the number unknown), or that nothing tells.
std::string MissingEntries(const CursorFields& lost, const CursorFields& oldest);

}  // namespace orvanel::client
