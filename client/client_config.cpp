/*
 * Turns the stored settings into the configuration the client runs with, or into one error text
 * saying why it cannot run. LoadClientConfig stops at the first obstacle, in the order load,
 * enabled, destination, level filter. The Describe functions put an accepted configuration into
 * words, passing the stored texts through EscapeForLog.
 */
#include "client_config.h"

#include "common/log_escape.h"
#include "platform/yelt_syslog_setting.h"
#include "sender/destination_rules.h"
#include "setting/level_filter.h"
#include "setting/stored_destination.h"

namespace orvanel::client {

// On an error the result may hold a partly filled config, so callers must look at ok before using
// it.
ConfigResult LoadClientConfig(const std::string& confPath, const std::string& caDir) {
    ConfigResult result;
    YeltSyslogSetting setting;
    if (setting.SettingLoad(confPath) < 0) {
        result.error = "cannot load the configuration " + yelt::common::EscapeForLog(confPath);
        return result;
    }
    // Asked before the destination is checked, so a disabled client is reported as disabled even
    // when its server or port would be refused.
    if (setting.ServiceGet() == 0) {
        result.error = "the client is not enabled in " + yelt::common::EscapeForLog(confPath);
        return result;
    }
    ClientConfig& config = result.config;
    config.destination.server = setting.ServerGet();
    config.destination.port = setting.PortGet();
    config.destination.transport = yelt::setting::TransportOfStoredMode(setting.TransModeGet());
    config.destination.tls = setting.SSLGet() != 0;
    // The CA directory comes from the caller, not from the stored settings.
    config.destination.caDir = caDir;
    config.format = yelt::setting::FormatOfStoredValue(setting.FormatGet());
    // The text is kept beside the parsed severities because the error below and DescribeConfig
    // quote it as stored.
    config.levelFilterText = setting.SeverityStrGet();
    config.filter.applications = setting.FacilityFilterGet();
    // The sender's own rules, as the test message meets them, so that the
    // service refuses exactly the destinations a test would.
    if (std::optional<yelt::sender::Failure> refusal = yelt::sender::DestinationRefusal(config.destination)) {
        result.error = refusal->cause;
        return result;
    }
    auto levels = yelt::setting::ParseLevelFilter(config.levelFilterText);
    if (!levels) {
        result.error = "the level filter \"" + yelt::common::EscapeForLog(config.levelFilterText) +
                       "\" is not a list of severity names";
        return result;
    }
    config.filter.severities = *levels;
    // Reached only once both the destination and the level filter have passed.
    result.ok = true;
    return result;
}

std::string DescribeDestination(const yelt::sender::Destination& destination) {
    return std::string(yelt::sender::TransportName(destination)) + " to " +
           yelt::common::EscapeForLog(destination.server) + " port " + std::to_string(destination.port);
}

// With IETF format, an empty level filter and the applications sshd and cron, the part after the
// destination reads ", IETF, levels all, applications sshd cron".
std::string DescribeConfig(const ClientConfig& config) {
    std::string text = DescribeDestination(config.destination);
    text += config.format == yelt::sender::Format::kIetf ? ", IETF" : ", BSD";
    text += ", levels " +
            (config.levelFilterText.empty() ? std::string("all") : yelt::common::EscapeForLog(config.levelFilterText));
    text += ", applications ";
    // An empty list means no restriction, so it is spelled out as "all" rather than left blank.
    if (config.filter.applications.empty()) {
        text += "all";
    } else {
        for (size_t i = 0; i < config.filter.applications.size(); ++i) {
            text += (i ? " " : "") + yelt::common::EscapeForLog(config.filter.applications[i]);
        }
    }
    return text;
}

}  // namespace orvanel::client
