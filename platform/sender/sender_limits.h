// The bounds of one delivery. A server that accepts and then says nothing
// holds a call no longer than the sum of these.
#pragma once

#include <chrono>

namespace yelt::sender {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kConnectTimeout = 3000ms;
inline constexpr std::chrono::milliseconds kHandshakeTimeout = 3000ms;
inline constexpr std::chrono::milliseconds kSendTimeout = 3000ms;
// An ICMP port-unreachable for a UDP datagram arrives within this, or counts
// as not sent at all: UDP has no other answer.
inline constexpr std::chrono::milliseconds kUdpRefusalWait = 200ms;
// After the message, the server's TLS alert (a refused client certificate)
// arrives within this; silence or an orderly close is success. Every TLS
// delivery pays it, so it stays short.
inline constexpr std::chrono::milliseconds kTlsReadBack = 300ms;

}  // namespace yelt::sender
