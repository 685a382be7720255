// A moment as the server's answers write it: "2026-12-02T09:05:07Z", as the
// client service's status file does.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace orvanel::host {

std::string UtcText(const std::tm& utc);
std::string UtcText(std::chrono::system_clock::time_point time);

}  // namespace orvanel::host
