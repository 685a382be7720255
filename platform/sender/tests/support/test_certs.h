// Certificates made with the real openssl: a CA and its directory of
// subject-hash links, server certificates for loopback from it, and one from
// an unrelated CA.
#pragma once

#include <filesystem>

namespace yelt::syslog::testing {

struct TestCerts {
    std::filesystem::path caCrt;
    std::filesystem::path caDir;      // ca.crt and its HASH.0 link
    std::filesystem::path emptyCaDir; // no certificate at all
    // Server certificates and keys: for 127.0.0.1, ::1 and localhost from the
    // CA; the same names from another CA; another host's name from the CA.
    std::filesystem::path srvCrt, srvKey;
    std::filesystem::path otherCaSrvCrt, otherCaSrvKey;
    std::filesystem::path otherNameCrt, otherNameKey;
};

// Makes them in dir; throws when openssl or ln fails.
TestCerts MakeTestCerts(const std::filesystem::path& dir);

}  // namespace yelt::syslog::testing
