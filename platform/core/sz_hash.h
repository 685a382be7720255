// The string hash behind the opaque YLIBCSzHash handle.
#pragma once

#include <map>
#include <string>

// Ordered, so that keys appended to a key file come in a fixed order.
struct YLIBCSzHash {
    std::map<std::string, std::string, std::less<>> values;
};
