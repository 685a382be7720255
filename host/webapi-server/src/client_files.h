// The client service's files under the package root, as the server reads
// them for the page: its status file, its job's log, its CA certificate.
// Every read is bounded and never blocks on what is not a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvanel::host {

struct ClientFiles {
    std::string conf;    // service/conf/client.conf
    std::string status;  // var/run/client.status, replaced whole once a second
    std::string log;     // var/log/pkg-Orvanel-client.log, appended by the service and its job
    std::string ca;      // service/conf/client_keys/ca.crt, the uploaded CA

    static ClientFiles Under(const std::string& packageRoot);
};

// The client's job, as service control names it.
inline constexpr const char* kClientJob = "pkg-Orvanel-client";

// How much of the log's end is read for its last lines.
inline constexpr std::size_t kLogTailBytes = 64 * 1024;

// The log's size now; 0 when it is missing or no regular file.
std::uint64_t LogSize(const std::string& path);

// The whole lines of the log from byte `from` on (from its start when it
// has become shorter since: rotated or cut), at most its last `bound` bytes;
// oldest first.
std::vector<std::string> LogLinesSince(const std::string& path, std::uint64_t from, std::size_t bound = kLogTailBytes);

// The reason of the service's last refusal to start among `lines`: the text
// after "orvanel-client: " of its last "not started: ..." line; empty when
// there is none.
std::string StartRefusal(const std::vector<std::string>& lines);

}  // namespace orvanel::host
