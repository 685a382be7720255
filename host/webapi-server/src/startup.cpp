#include "startup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/read_all.h"
#include "common/unique_fd.h"
#include "orvanel_auth/password_store.h"
#include "platform/ylibc.h"
#include "tls_material.h"

namespace orvanel::host {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPemMaxBytes = 1024 * 1024;

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A private key readable by others is no longer private; one its group may
// read is the Debian way (root:ssl-cert, 0640).
constexpr mode_t kKeyModeRefused = S_IWGRP | S_IRWXO;

std::string ReadPem(const std::string& path, bool privateKey) {
    yelt::common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (privateKey && ::fstat(fd.Get(), &st) == 0 && (st.st_mode & kKeyModeRefused) != 0) {
        throw std::runtime_error("the private key " + path + " may be read or changed by other users (mode " +
                                 Octal(st.st_mode) + "): make it its owner's alone (chmod 600 " + path + ")");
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

TlsMaterial ReadPair(const std::string& certPath, const std::string& keyPath) {
    TlsMaterial tls{ReadPem(certPath, false), ReadPem(keyPath, true)};
    CheckTlsPair(tls, certPath, keyPath);
    return tls;
}

// What the user is told of a --password-file that others could have read or
// changed: it is taken all the same, being theirs to give.
std::vector<std::string> PasswordFileWarnings(const std::string& path) {
    std::vector<std::string> warnings;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        warnings.push_back("warning: --password-file " + path +
                           " is a symbolic link: whoever may change the link chooses the password");
    }
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        warnings.push_back("warning: --password-file " + path + " may be read by other users (mode " +
                           Octal(st.st_mode) + "): chmod 600 " + path + ", or remove it once the server runs");
    }
    return warnings;
}

}  // namespace

PasswordSetup ChoosePassword(const std::string& packageRoot, const std::optional<std::string>& passwordFile) {
    PasswordSetup setup;
    if (passwordFile) {
        setup.warnings = PasswordFileWarnings(*passwordFile);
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
        return ReadPair(*options.tlsCert, *options.tlsKey);
    }
    if (listen.loopback) {
        return std::nullopt;
    }
    const std::string keys = packageRoot + "/service/conf/keys";
    const std::string cert = keys + "/server.crt";
    const std::string key = keys + "/server.key";
    std::error_code ec;
    if (!fs::exists(cert, ec) || !fs::exists(key, ec)) {
        // The keys are the user's alone (the directory as the download method
        // makes it); its parent is the package's, there since the install.
        if (::mkdir(keys.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make " + keys + ": " + std::strerror(errno));
        }
        const std::string script = packageRoot + "/service/scripts/cert/mkcert.sh";
        // Run by argument list, its wait bounded by the platform's runner.
        if (YLIBCExecl(script.c_str(), YLIBC_EXEC_DEFAULT, keys.c_str(), static_cast<const char*>(nullptr)) != 0) {
            throw std::runtime_error("plain HTTP is served on loopback only, and the server certificate for " +
                                     listen.host + " cannot be made by " + script + " (give --tls-cert and --tls-key)");
        }
    }
    return ReadPair(cert, key);
}

}  // namespace orvanel::host
