/*
 * Decides whether a parsed record goes out, by severity, then by application name.
 */
#include "record_filter.h"

#include <algorithm>

namespace orvanel::client {

bool RecordFilter::Passes(const yelt::sender::Message& record) const {
    // The range is checked first because bitset's test throws past bit 7.
    if (record.severity < 0 || record.severity > 7 || !severities.test(static_cast<size_t>(record.severity))) {
        return false;
    }
    if (applications.empty()) {
        return true;
    }
    return std::find(applications.begin(), applications.end(), record.appName) != applications.end();
}

}  // namespace orvanel::client
