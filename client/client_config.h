// The client's settings, loaded through the setting store and checked before
// anything is opened: a configuration that cannot work ends the service at
// its start rather than leaving it to fail on every record.
#pragma once

#include <string>

#include "record_filter.h"
#include "sender/syslog_sender.h"
#include "wire_text.h"

namespace orvanel::client {

struct ClientConfig {
    yelt::sender::Destination destination;
    yelt::sender::Format format = yelt::sender::Format::kBsd;
    RecordFilter filter;
    std::string levelFilterText;  // as stored, for the start line
    // A job argument, not a setting: the most a record takes on the wire.
    std::size_t maxMessageBytes = kDefaultMaxMessageBytes;
};

struct ConfigResult {
    bool ok = false;
    ClientConfig config;
    std::string error;  // one line: why the client cannot run
};

// Loads confPath; caDir is the directory of the CA certificates for TLS.
ConfigResult LoadClientConfig(const std::string& confPath, const std::string& caDir);

// "TLS to logs.example.net port 6514": where the records go, as every line
// about the connection names it.
std::string DescribeDestination(const yelt::sender::Destination& destination);

// "TCP to logs.example.net port 514, BSD, levels err,crit, applications Norvel PQZ".
std::string DescribeConfig(const ClientConfig& config);

}  // namespace orvanel::client
