#include "startup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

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

// The address without the brackets of a URL.
std::string Bare(const std::string& host) {
    return host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
}

// The machine's own addresses, for a server on a wildcard address: a client
// may reach it at any of them. Link-local IPv6 addresses need a scope that a
// certificate cannot name, and loopback is named already.
std::vector<std::string> MachineAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) {
                continue;
            }
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) {
                continue;
            }
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

// What the package's certificate must name for a client to accept it here:
// the address listened on (each of the machine's for a wildcard one) and the
// names given with --server-name, separated by spaces for the script.
std::string CertificateNames(const Options& options, const ListenAddress& listen) {
    const std::string address = Bare(listen.host);
    std::vector<std::string> names;
    if (address == "0.0.0.0" || address == "::") {
        names = MachineAddresses();
    } else {
        names.push_back(address);
    }
    names.insert(names.end(), options.serverNames.begin(), options.serverNames.end());
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : " ") + name;
    }
    return joined;
}

}  // namespace

PasswordSetup ChoosePassword(const std::string& packageRoot, const std::optional<std::string>& passwordFile,
                             bool makeFirst) {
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
    if (!makeFirst) {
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
    // The keys are the user's alone (the directory as the download method
    // makes it); its parent is the package's, there since the install.
    if (::mkdir(keys.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + keys + ": " + std::strerror(errno));
    }
    // Every start, so that a certificate made for another address is made
    // again for this one; the script changes nothing when it names it.
    const std::string script = packageRoot + "/service/scripts/cert/mkcert.sh";
    const std::string names = CertificateNames(options, listen);
    // Run by argument list, its wait bounded by the platform's runner.
    if (YLIBCExecl(script.c_str(), YLIBC_EXEC_DEFAULT, keys.c_str(), names.c_str(),
                   static_cast<const char*>(nullptr)) != 0) {
        std::error_code ec;
        if (!fs::exists(cert, ec) || !fs::exists(key, ec)) {
            throw std::runtime_error("plain HTTP is served on loopback only, and the server certificate for " +
                                     listen.host + " cannot be made by " + script + " (give --tls-cert and --tls-key)");
        }
        // A certificate that names the host but not this address still
        // serves; the browser's name check is then the user's to settle.
    }
    return ReadPair(cert, key);
}

}  // namespace orvanel::host
