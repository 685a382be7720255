// A moment in UTC as the client service's status file and log lines and the
// server's answers write it: "2026-12-02T09:05:07Z".
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace yelt::common {

std::string UtcText(const std::tm& utc);
std::string UtcText(std::chrono::system_clock::time_point time);

}  // namespace yelt::common
