// The appliance's own certificate as a TLS client's: the one that the CA
// download makes, so that a remote server which trusts the downloaded CA can
// check who sends.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/ylibc.h"
#include "sender/syslog_sender.h"

namespace yelt::sender {
namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

bool UsePackageCertificate(const std::string& packageRoot, Destination* destination) {
    const std::string keys = packageRoot + "/service/conf/keys";
    destination->clientCertFile = keys + "/server.crt";
    destination->clientKeyFile = keys + "/server.key";
    if (Exists(destination->clientCertFile) && Exists(destination->clientKeyFile)) {
        return true;
    }
    // The keys are the package user's alone, as the download method makes
    // the directory; the script leaves every file that is there as it is.
    if (::mkdir(keys.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    const std::string script = packageRoot + "/service/scripts/cert/mkcert.sh";
    // Run by argument list, its wait bounded by the platform's runner.
    if (YLIBCExecl(script.c_str(), YLIBC_EXEC_DEFAULT, keys.c_str(), static_cast<const char*>(nullptr)) != 0) {
        return false;
    }
    return Exists(destination->clientCertFile) && Exists(destination->clientKeyFile);
}

}  // namespace yelt::sender
