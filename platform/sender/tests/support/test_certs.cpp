/*
 * Builds a set of short-lived keys and certificates with the openssl program: two CAs, three
 * server certificates and two CA directories, one left empty. The CAs come first, because each
 * server certificate is signed with a CA key found by its file name in the same directory. The
 * result holds only paths, so the directory must outlive its use.
 */
#include "test_certs.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"

namespace yelt::syslog::testing {
namespace {

namespace fs = std::filesystem;

const std::string kOpenssl = "/usr/bin/openssl";

void MustRun(const std::vector<std::string>& argv) {
    if (Run(argv).status != 0) throw std::runtime_error("failed: " + argv[0] + " " + argv[1]);
}

void MakeCa(const fs::path& dir, const std::string& name) {
    // -nodes leaves the key unencrypted, so that neither openssl nor a server asks for a
    // passphrase.
    MustRun({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             dir / (name + ".key"), "-out", dir / (name + ".crt"), "-days", "30", "-subj", "/CN=" + name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-batch"});
}

void MakeServer(const fs::path& dir, const std::string& name, const std::string& ca, const std::string& altNames) {
    fs::path csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
    MustRun({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             dir / (name + ".key"), "-out", csr, "-subj", "/CN=" + name, "-batch"});
    // The request carries no alternative names; signing adds them from this file, which is closed
    // and complete before openssl reads it.
    std::ofstream(ext) << "subjectAltName=" << altNames << "\n";
    MustRun({kOpenssl, "x509", "-req", "-in", csr, "-CA", dir / (ca + ".crt"), "-CAkey", dir / (ca + ".key"),
             "-CAcreateserial", "-out", dir / (name + ".crt"), "-days", "30", "-extfile", ext});
}

}  // namespace

TestCerts MakeTestCerts(const fs::path& dir) {
    MakeCa(dir, "ca");
    MakeCa(dir, "otherca");
    const std::string loopback = "IP:127.0.0.1,IP:::1,DNS:localhost";
    MakeServer(dir, "srv", "ca", loopback);
    // Each of the next two is wrong in one respect only: this one has the right names but the
    // other CA, the following one the right CA but foreign names.
    MakeServer(dir, "othersrv", "otherca", loopback);
    MakeServer(dir, "elsewhere", "ca", "DNS:elsewhere.example,IP:192.0.2.7");

    TestCerts c;
    c.caCrt = dir / "ca.crt";
    c.caDir = dir / "cadir";
    c.emptyCaDir = dir / "emptycadir";
    fs::create_directory(c.caDir);
    fs::create_directory(c.emptyCaDir);
    MustRun({"/bin/cp", c.caCrt, c.caDir / "ca.crt"});
    RunResult hash = Run({kOpenssl, "x509", "-noout", "-hash", "-in", c.caCrt});
    if (hash.status != 0 || hash.output.size() < 8) throw std::runtime_error("openssl x509 -hash");
    // OpenSSL finds a CA in a directory by its subject hash, eight hex digits, with a suffix: an
    // output of "1a2b3c4d" and a line feed gives the link 1a2b3c4d.0. The relative target resolves
    // inside caDir.
    MustRun({"/bin/ln", "-s", "ca.crt", c.caDir / (hash.output.substr(0, 8) + ".0")});
    c.srvCrt = dir / "srv.crt";
    c.srvKey = dir / "srv.key";
    c.otherCaSrvCrt = dir / "othersrv.crt";
    c.otherCaSrvKey = dir / "othersrv.key";
    c.otherNameCrt = dir / "elsewhere.crt";
    c.otherNameKey = dir / "elsewhere.key";
    return c;
}

}  // namespace yelt::syslog::testing
