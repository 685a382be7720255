// The client service's state for the page's status panel: whether
// forwarding is switched on, whether its job runs, and what its status file
// says. Read from files that are replaced whole, without the package's lock.
#pragma once

#include <json/json.h>

#include <string>

namespace orvanel::host {

// A status file older than this, while the job runs, is not the present
// run's: the service rewrites it once a second.
inline constexpr int kStatusFreshSeconds = 5;

// {"state": STATE, "enabled": B, "running": B, "status": OBJECT or null,
//  "status_age": SECONDS or null, "last_line": TEXT}, STATE being
//   "off"        forwarding is switched off, and the job does not run;
//   "stopped"    forwarding is on, and the job does not run (it ended, or
//                never started): last_line is its log's last line;
//   "starting"   the job runs and has not yet written a status of its own;
//   "retrying"   the job runs and has no connection: status.last_failure
//                says why;
//   "delivering" the job runs and is connected.
Json::Value ClientState(const std::string& packageRoot);

}  // namespace orvanel::host
