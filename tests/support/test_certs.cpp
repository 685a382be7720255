/*
 * Builds a set of keys and certificates by running openssl, cp and ln through MustRun, which turns
 * a nonzero exit status into an exception. MakeTestCerts makes both CAs first, because
 * MakeServerCert reads the CA's .crt and .key from the same directory. It then fills one CA
 * directory, leaves another empty and returns the paths.
 */
#include "support/test_certs.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;

const std::string kOpenssl = "/usr/bin/openssl";

ProgramResult MustRun(const std::vector<std::string>& argv) {
    ProgramResult r = RunProgram(argv);
    if (r.status != 0) {
        throw std::runtime_error("failed: " + Describe(argv, r));
    }
    return r;
}

}  // namespace

void MakeCa(const fs::path& dir, const std::string& name) {
    MustRun({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             dir / (name + ".key"), "-out", dir / (name + ".crt"), "-days", "30", "-subj", "/CN=" + name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-batch"});
}

// Works in two steps: a key with a signing request, then a certificate signed by the CA. The
// alternative names go into a file of their own, which the signing step reads with -extfile.
void MakeServerCert(const fs::path& dir, const std::string& name, const std::string& ca, const std::string& altNames) {
    const fs::path csr = dir / (name + ".csr");
    const fs::path ext = dir / (name + ".ext");
    MustRun({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             dir / (name + ".key"), "-out", csr, "-subj", "/CN=" + name, "-batch"});
    WriteFile(ext, "subjectAltName=" + altNames + "\n");
    MustRun({kOpenssl, "x509", "-req", "-in", csr, "-CA", dir / (ca + ".crt"), "-CAkey", dir / (ca + ".key"),
             "-CAcreateserial", "-out", dir / (name + ".crt"), "-days", "30", "-extfile", ext});
}

std::string SubjectHash(const fs::path& cert) {
    const ProgramResult r = MustRun({kOpenssl, "x509", "-noout", "-hash", "-in", cert});
    if (r.out.size() < 8) {
        throw std::runtime_error("openssl x509 -hash printed " + r.out);
    }
    // Drops the line feed that openssl prints after the digits.
    return r.out.substr(0, 8);
}

TestCerts MakeTestCerts(const fs::path& dir) {
    MakeCa(dir, "ca");
    MakeCa(dir, "otherca");
    const std::string loopback = "IP:127.0.0.1,IP:::1,DNS:localhost";
    MakeServerCert(dir, "srv", "ca", loopback);
    MakeServerCert(dir, "othersrv", "otherca", loopback);
    // Chains to the same CA as srv, but none of its names matches a loopback connection.
    MakeServerCert(dir, "elsewhere", "ca", "DNS:elsewhere.example,IP:192.0.2.7");

    TestCerts c;
    c.caCrt = dir / "ca.crt";
    c.caDir = dir / "cadir";
    c.emptyCaDir = dir / "emptycadir";
    fs::create_directory(c.caDir);
    fs::create_directory(c.emptyCaDir);
    MustRun({"/bin/cp", c.caCrt, c.caDir / "ca.crt"});
    // The target is relative, so the link resolves to the copy inside caDir. For a hash of
    // 1a2b3c4d the link is named 1a2b3c4d.0.
    MustRun({"/bin/ln", "-s", "ca.crt", c.caDir / (SubjectHash(c.caCrt) + ".0")});
    c.srvCrt = dir / "srv.crt";
    c.srvKey = dir / "srv.key";
    c.otherCaSrvCrt = dir / "othersrv.crt";
    c.otherCaSrvKey = dir / "othersrv.key";
    c.otherNameCrt = dir / "elsewhere.crt";
    c.otherNameKey = dir / "elsewhere.key";
    return c;
}

}  // namespace orvanel::test
