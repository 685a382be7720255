#include "client_config.h"

#include "common/log_escape.h"
#include "platform/yelt_syslog_setting.h"
#include "sender/destination_rules.h"
#include "setting/level_filter.h"
#include "setting/stored_destination.h"

namespace orvanel::client {

ConfigResult LoadClientConfig(const std::string& confPath, const std::string& caDir) {
    ConfigResult r;
    YeltSyslogSetting setting;
    if (setting.SettingLoad(confPath) < 0) {
        r.error = "cannot load the configuration " + yelt::common::EscapeForLog(confPath);
        return r;
    }
    if (setting.ServiceGet() == 0) {
        r.error = "the client is not enabled in " + yelt::common::EscapeForLog(confPath);
        return r;
    }
    ClientConfig& c = r.config;
    c.destination.server = setting.ServerGet();
    c.destination.port = setting.PortGet();
    c.destination.transport = yelt::setting::TransportOfStoredMode(setting.TransModeGet());
    c.destination.tls = setting.SSLGet() != 0;
    c.destination.caDir = caDir;
    c.format = yelt::setting::FormatOfStoredValue(setting.FormatGet());
    c.levelFilterText = setting.SeverityStrGet();
    c.filter.applications = setting.FacilityFilterGet();
    // The sender's own rules, as the test message meets them, so that the
    // service refuses exactly the destinations a test would.
    if (std::optional<yelt::sender::Failure> refusal = yelt::sender::DestinationRefusal(c.destination)) {
        r.error = refusal->cause;
        return r;
    }
    auto levels = yelt::setting::ParseLevelFilter(c.levelFilterText);
    if (!levels) {
        r.error = "the level filter \"" + yelt::common::EscapeForLog(c.levelFilterText) +
                  "\" is not a list of severity names";
        return r;
    }
    c.filter.severities = *levels;
    r.ok = true;
    return r;
}

std::string DescribeDestination(const yelt::sender::Destination& destination) {
    return std::string(yelt::sender::TransportName(destination)) + " to " +
           yelt::common::EscapeForLog(destination.server) + " port " + std::to_string(destination.port);
}

std::string DescribeConfig(const ClientConfig& c) {
    std::string s = DescribeDestination(c.destination);
    s += c.format == yelt::sender::Format::kIetf ? ", IETF" : ", BSD";
    s += ", levels " + (c.levelFilterText.empty() ? std::string("all") : yelt::common::EscapeForLog(c.levelFilterText));
    s += ", applications ";
    if (c.filter.applications.empty()) {
        s += "all";
    } else {
        for (size_t i = 0; i < c.filter.applications.size(); ++i) {
            s += (i ? " " : "") + yelt::common::EscapeForLog(c.filter.applications[i]);
        }
    }
    return s;
}

}  // namespace orvanel::client
