// A unit's state as systemd tells it over D-Bus (org.freedesktop.systemd1 on
// the system bus), without running a program.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace yelt::servicectl {

// How long systemd is given to answer one question on the bus.
inline constexpr std::chrono::milliseconds kBusAnswerWait{5000};

// The unit's ActiveState ("active", "activating", "inactive", "failed"...;
// a unit that systemd has not loaded reads "inactive"), or nothing when the
// bus cannot be reached, systemd is not on it or gives no answer within
// kBusAnswerWait. libsystemd is loaded with dlopen at the first question
// and kept, so that a process that never asks (every one on a machine
// without systemd) does not load it. Thread-safe: each question has its own
// connection.
std::optional<std::string> UnitActiveStateOverBus(const std::string& unit);

}  // namespace yelt::servicectl
