/*
 * Derives one state word for the client service from its configuration, its job and its status
 * file. ClientState gathers the three anew on each call and tests the job first: the setting only
 * decides between "stopped" and "off" once the job is known not to run. A status file that cannot
 * be read or parsed leaves null values, which count as not fresh.
 */
#include "client_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <variant>

#include "client_files.h"
#include "common/regular_file.h"
#include "orvanel_host/params.h"
#include "platform/servicectl.h"
#include "platform/yelt_syslog_setting.h"

namespace orvanel::host {

namespace {

// The status file holds a few hundred bytes.
constexpr std::size_t kStatusBytes = 64 * 1024;

struct StatusFile {
    Json::Value value;  // null when there is none that can be read
    Json::Value age;    // seconds, null with it
};

StatusFile ReadStatus(const std::string& path) {
    StatusFile status;
    const yelt::common::RegularFile file =
        yelt::common::ReadRegularFile(path, kStatusBytes, yelt::common::Links::kRefuse);
    if (!file.Ok()) {
        return status;
    }
    auto parsed = host::ParseParams(file.content);
    if (auto* value = std::get_if<Json::Value>(&parsed)) {
        status.value = std::move(*value);
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(file.info.st_mtim.tv_sec) + std::chrono::nanoseconds(file.info.st_mtim.tv_nsec));
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - modified);
        // A modification time ahead of the clock gives a negative age, which is raised to 0. The
        // cast above drops fractions, so a file 5.9 seconds old has age 5 and still passes a limit
        // of 5.
        status.age = Json::Int64(std::max<std::int64_t>(0, age.count()));
    }
    return status;
}

}  // namespace

Json::Value ClientState(const std::string& packageRoot) {
    const ClientFiles files = ClientFiles::Under(packageRoot);
    YeltSyslogSetting setting;
    // A negative result from the load counts as switched off, and ServiceGet is then not asked.
    const bool enabled = setting.SettingLoad(files.conf) >= 0 && setting.ServiceGet() != 0;
    const bool running = YLIBServicectlIsJobRunning(kClientJob, 0) > 0;
    StatusFile status = ReadStatus(files.status);

    Json::Value state(Json::objectValue);
    state["enabled"] = enabled;
    state["running"] = running;
    state["status"] = status.value;
    state["status_age"] = status.age;
    // The type tests come first: a null age is not integral, and looking up "connected" below
    // needs an object. An object without that member yields null, which reads as false and so as
    // "retrying".
    const bool fresh =
        status.value.isObject() && status.age.isIntegral() && status.age.asInt64() <= kStatusFreshSeconds;
    if (!running) {
        state["state"] = enabled ? "stopped" : "off";
        if (enabled) {
            const std::vector<std::string> lines = LogLinesSince(files.log, 0, 4096);
            state["last_line"] = lines.empty() ? "" : lines.back();
        }
    } else if (!fresh) {
        state["state"] = "starting";
    } else {
        state["state"] = status.value["connected"].asBool() ? "delivering" : "retrying";
    }
    return state;
}

}  // namespace orvanel::host
