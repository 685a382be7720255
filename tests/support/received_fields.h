// What a test receiver (rsyslogd, syslog-ng) parsed of each message, written
// by its template as one line: host|app-name|severity|facility|msg.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvanel::test {

struct ReceivedFields {
    std::string host, appName, severity, facility, msg;
};

// Every line of `file` so far that holds `token`.
std::vector<ReceivedFields> ReceivedLines(const std::filesystem::path& file, const std::string& token);

// Polls `file` until at least `count` lines hold `token` or the bound passes;
// what there is then.
std::vector<ReceivedFields> WaitForReceived(const std::filesystem::path& file, const std::string& token, size_t count,
                                            std::chrono::milliseconds bound);

// A path as a double-quoted text of a receiver's configuration.
std::string QuotedPath(const std::filesystem::path& path);

}  // namespace orvanel::test
