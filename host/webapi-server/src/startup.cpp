#include "startup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/read_all.h"
#include "common/unique_fd.h"
#include "orvanel_auth/password_store.h"
#include "platform/ylibc.h"

namespace orvanel::host {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPemMaxBytes = 1024 * 1024;

std::string ReadPem(const std::string& path) {
    yelt::common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    std::string text;
    const int error = yelt::common::ReadAll(fd.Get(), kPemMaxBytes, text);
    if (error != 0) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    }
    if (text.find("-----BEGIN ") == std::string::npos) {
        throw std::runtime_error(path + " is no PEM file");
    }
    return text;
}

}  // namespace

PasswordSetup ChoosePassword(const std::string& packageRoot, const std::optional<std::string>& passwordFile) {
    PasswordSetup setup;
    if (passwordFile) {
        setup.hash = host::HashPassword(host::ReadPasswordFile(*passwordFile));
        setup.save = true;
        return setup;
    }
    if (std::optional<std::string> stored = host::LoadPasswordHash(host::PasswordFilePath(packageRoot))) {
        setup.hash = *stored;
        return setup;
    }
    setup.madePassword = host::RandomPassword();
    setup.hash = host::HashPassword(setup.madePassword);
    setup.save = true;
    return setup;
}

std::optional<TlsMaterial> ChooseTls(const Options& options, const ListenAddress& listen,
                                     const std::string& packageRoot) {
    if (options.tlsCert && options.tlsKey) {
        return TlsMaterial{ReadPem(*options.tlsCert), ReadPem(*options.tlsKey)};
    }
    if (listen.loopback) {
        return std::nullopt;
    }
    const std::string keys = packageRoot + "/service/conf/keys";
    const std::string cert = keys + "/server.crt";
    const std::string key = keys + "/server.key";
    std::error_code ec;
    if (!fs::exists(cert, ec) || !fs::exists(key, ec)) {
        fs::create_directories(keys, ec);
        const std::string script = packageRoot + "/service/scripts/cert/mkcert.sh";
        // Run by argument list, its wait bounded by the platform's runner.
        if (YLIBCExecl(script.c_str(), YLIBC_EXEC_DEFAULT, keys.c_str(), static_cast<const char*>(nullptr)) != 0) {
            throw std::runtime_error("plain HTTP is served on loopback only, and the server certificate for " +
                                     listen.host + " cannot be made by " + script + " (give --tls-cert and --tls-key)");
        }
    }
    return TlsMaterial{ReadPem(cert), ReadPem(key)};
}

}  // namespace orvanel::host
