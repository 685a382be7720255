/*
 * Sets up the receiving socket in a fixed order: check the path, clear away an old socket, bind,
 * then open the mode. Each failure writes its cause to *error and returns an empty descriptor.
 */
#include "input_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace orvanel::client {

yelt::common::UniqueFd BindInputSocket(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    // The path's terminating NUL must fit as well, so a path that fills sun_path exactly is
    // refused; the copy of size() + 1 bytes below relies on this.
    if (path.size() >= sizeof addr.sun_path) {
        *error = "the socket path " + path + " is too long";
        return {};
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " exists and is not a socket";
            return {};
        }
        ::unlink(path.c_str());
    }
    yelt::common::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *error = std::string("socket: ") + std::strerror(errno);
        return {};
    }
    // A deep receive queue rides out a burst while the disk is slow; the
    // kernel caps it at net.core.rmem_max.
    int size = 8 << 20;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = "cannot bind " + path + ": " + std::strerror(errno);
        return {};
    }
    // The mode that bind gives the file is narrowed by the umask, so it is set explicitly.
    if (::chmod(path.c_str(), 0666) != 0) {
        *error = "cannot open " + path + " to every local program: " + std::strerror(errno);
        ::unlink(path.c_str());
        return {};
    }
    return fd;
}

}  // namespace orvanel::client
