// Enters the private root as webapi-server does and runs a program there:
// webapi_server_root_helper DIR PACKAGE_TREE PROGRAM [ARG...]. A refused
// root exits 3 with the message on standard error; the program's own status
// is the helper's otherwise.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "private_root.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DIR PACKAGE_TREE PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    const std::string error = orvanel::host::EnterPrivateRoot(argv[1], argv[2]);
    if (!error.empty()) {
        std::fprintf(stderr, "root refused: %s\n", error.c_str());
        return 3;
    }
    ::execv(argv[3], argv + 3);
    std::fprintf(stderr, "cannot run %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
