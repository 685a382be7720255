// Which records go out: those of a severity that the level filter selects
// and, when the facility list is not empty, of an application it names.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include "sender/syslog_sender.h"

namespace orvanel::client {

struct RecordFilter {
    std::bitset<8> severities = std::bitset<8>().set();  // bit n: severity n
    // Facility names of the settings; compared with the record's application
    // name byte for byte. Empty: every application.
    std::vector<std::string> applications;

    bool Passes(const yelt::sender::Message& record) const;
    // True when no record is held back, so that none need be parsed for it.
    bool PassesEverything() const { return severities.all() && applications.empty(); }
};

}  // namespace orvanel::client
