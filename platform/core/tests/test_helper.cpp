// Run by the exec and pipe tests:
//   args FILE ARG...   writes each ARG, NUL-terminated, to FILE
//   exit N             exits with status N
//   signal             ends itself with SIGTERM
//   sleep S            sleeps S seconds
//   fds FILE           writes "fd target" lines for its open descriptors to FILE
//   print TEXT [N]     writes TEXT to standard output, then exits with N (0)
//   copy FILE          copies standard input to FILE
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

int Fds(const char* file) {
    std::string lines;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 2;
    }
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
            continue;
        }
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) {
            continue;
        }
        lines += std::string(entry->d_name) + " " + target + "\n";
    }
    closedir(dir);
    std::ofstream(file) << lines;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "args" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i) {
            out.write(argv[i], static_cast<std::streamsize>(std::strlen(argv[i]) + 1));
        }
        return out ? 0 : 2;
    }
    if (mode == "exit" && argc == 3) {
        return std::atoi(argv[2]);
    }
    if (mode == "signal") {
        raise(SIGTERM);
        return 2;
    }
    if (mode == "sleep" && argc == 3) {
        sleep(static_cast<unsigned>(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "fds" && argc == 3) {
        return Fds(argv[2]);
    }
    if (mode == "print" && argc >= 3) {
        std::cout << argv[2] << std::flush;
        return argc >= 4 ? std::atoi(argv[3]) : 0;
    }
    if (mode == "copy" && argc == 3) {
        std::ofstream out(argv[2], std::ios::binary);
        out << std::cin.rdbuf();
        return out ? 0 : 2;
    }
    return 2;
}
