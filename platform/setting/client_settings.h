// The values of the remote syslog client settings, with the defaults of a
// freshly installed package.
#pragma once

#include <string>
#include <vector>

namespace yelt::setting {

struct ClientSettings {
    std::string server;
    int port = 514;
    int transMode = 1;  // 0 TCP, 1 UDP; readers take other values as UDP
    int ssl = 0;        // non-zero: TLS
    int format = 0;     // 1 IETF, other values BSD
    std::string severities;
    std::vector<std::string> facilities;
    int service = 0;  // non-zero: the client service is to run
    std::string certPath;

    bool operator==(const ClientSettings&) const = default;
};

}  // namespace yelt::setting
