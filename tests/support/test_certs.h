// Certificates made with the real openssl, as an administrator would make
// them: CAs, server certificates that they signed, and the subject-hash link
// by which OpenSSL finds a CA in a directory.
#pragma once

#include <filesystem>
#include <string>

namespace orvanel::test {

// NAME.key and NAME.crt in dir: a P-256 CA whose subject is /CN=NAME.
void MakeCa(const std::filesystem::path& dir, const std::string& name);

// NAME.key, NAME.csr and NAME.crt in dir: a server certificate for
// altNames (as in "IP:127.0.0.1,DNS:localhost") signed by the CA CA made
// in the same directory.
void MakeServerCert(const std::filesystem::path& dir, const std::string& name, const std::string& ca,
                    const std::string& altNames);

// The eight hexadecimal digits of the certificate's subject hash, the name
// of its link in a CA directory without the ".0".
std::string SubjectHash(const std::filesystem::path& cert);

struct TestCerts {
    std::filesystem::path caCrt;
    std::filesystem::path caDir;       // ca.crt and its HASH.0 link
    std::filesystem::path emptyCaDir;  // no certificate at all
    // Server certificates and keys: for 127.0.0.1, ::1 and localhost from the
    // CA; the same names from another CA; another host's name from the CA.
    std::filesystem::path srvCrt, srvKey;
    std::filesystem::path otherCaSrvCrt, otherCaSrvKey;
    std::filesystem::path otherNameCrt, otherNameKey;
};

// Makes them in dir; throws when openssl, cp or ln fails.
TestCerts MakeTestCerts(const std::filesystem::path& dir);

}  // namespace orvanel::test
