#include "read_views.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "ca_info.h"
#include "client_files.h"
#include "client_state.h"
#include "common/log_escape.h"
#include "common/utc_text.h"
#include "common/version_option.h"
#include "log_tap.h"

namespace orvanel::host {

namespace {

Json::Value StatusView(const std::string& packageRoot) {
    Json::Value data = ClientState(packageRoot);
    data["version"] = yelt::common::PackageVersion();
    return data;
}

Json::Value CaView(const std::string& packageRoot) {
    return CaInfo(ClientFiles::Under(packageRoot).ca, std::chrono::system_clock::now());
}

constexpr ReadView kViews[] = {
    {"/webapi/client/status", &StatusView},
    {"/webapi/client/log", &LogView},
    {"/webapi/client/ca", &CaView},
};

struct ViewLine {
    std::string time;  // "2026-12-02T09:05:07Z"; sorts as the moment it names
    const char* source;
    std::string text;
};

// "2026-12-02T09:05:07Z " at the start of a line of the client's log.
bool StartsWithTime(std::string_view line) {
    constexpr std::string_view kShape = "0000-00-00T00:00:00Z ";
    if (line.size() < kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

const ReadView* FindReadView(std::string_view path) {
    for (const ReadView& view : kViews) {
        if (view.path == path) {
            return &view;
        }
    }
    return nullptr;
}

Json::Value LogView(const std::string& packageRoot) {
    std::vector<ViewLine> lines;
    // A line of the client's without a time (from before its lines had one)
    // takes the time of the line before it.
    std::string time;
    for (const std::string& line : LogLinesSince(ClientFiles::Under(packageRoot).log, 0)) {
        std::string_view text = line;
        if (StartsWithTime(text)) {
            time = std::string(text.substr(0, 20));
            text.remove_prefix(21);
        }
        lines.push_back({time, "client", yelt::common::EscapeForLog(text)});
    }
    for (const TappedLine& line : RecentLines()) {
        lines.push_back({yelt::common::UtcText(line.time), "server", yelt::common::EscapeForLog(line.text)});
    }
    // Newest first; of one second, the later line of a source first.
    std::stable_sort(lines.begin(), lines.end(), [](const ViewLine& a, const ViewLine& b) { return a.time < b.time; });
    Json::Value data(Json::objectValue);
    Json::Value& out = data["lines"] = Json::Value(Json::arrayValue);
    for (auto it = lines.rbegin(); it != lines.rend() && out.size() < kLogViewLines; ++it) {
        Json::Value entry(Json::objectValue);
        entry["time"] = it->time.empty() ? Json::Value() : Json::Value(it->time);
        entry["source"] = it->source;
        entry["text"] = it->text;
        out.append(entry);
    }
    return data;
}

}  // namespace orvanel::host
