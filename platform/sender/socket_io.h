// Bounded socket operations on non-blocking descriptors. Each returns the
// failure, or nothing on success.
#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/freed_by.h"
#include "common/unique_fd.h"
#include "sender/sender_limits.h"
#include "sender/syslog_sender.h"

namespace yelt::sender {

using common::UniqueFd;
using Clock = std::chrono::steady_clock;

using AddrInfoList = std::unique_ptr<addrinfo, common::FreedBy<::freeaddrinfo>>;

// Milliseconds left until the deadline, for poll; 0 when it has passed.
int MillisLeft(Clock::time_point deadline);

// Waits for `events` on fd until the deadline: > 0 ready, 0 timed out, < 0
// error (errno set).
int PollUntil(int fd, short events, Clock::time_point deadline, short* revents = nullptr);

std::optional<Failure> Resolve(const std::string& server, int port, int socktype, AddrInfoList* out);

// Connects to the addresses in order until one accepts, within one bound for
// all of them. The descriptor is non-blocking.
std::optional<Failure> Connect(const addrinfo* addresses, UniqueFd* out);

// Writes all of data (one datagram over UDP) within kSendTimeout.
std::optional<Failure> WriteAll(int fd, std::string_view data);

// Over a connected UDP socket: the refusal that an earlier datagram drew, if
// one has arrived.
std::optional<Failure> PendingUdpRefusal(int fd);

// Over a connected UDP socket: waits kUdpRefusalWait for a refusal.
std::optional<Failure> AwaitUdpRefusal(int fd);

// The errno text, with the words this system's log uses for the common
// network causes.
std::string ErrnoCause(int error);

}  // namespace yelt::sender
