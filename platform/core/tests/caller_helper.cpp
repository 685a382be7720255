// Run by the tests of a caller's death. It writes its own pid on a line, then
// starts a program through the C library as the module does and waits for it
// until it is killed:
//   popen PROGRAM ARG1 ARG2   reads the program's output through YLIBCPopen and passes it on
//   execl PROGRAM ARG1 ARG2   runs the program through YLIBCExecl, its output going straight to ours
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/ylibc.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    const std::string mode = argv[1];
    std::printf("%d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    if (mode == "popen") {
        FILE* stream = YLIBCPopen(argv[2], "r", argv[3], argv[4], nullptr);
        if (stream == nullptr) {
            return 2;
        }
        char line[256];
        while (std::fgets(line, sizeof line, stream) != nullptr) {
            std::fputs(line, stdout);
            std::fflush(stdout);
        }
        return YLIBCPclose(stream) == 0 ? 0 : 1;
    }
    if (mode == "execl") {
        const int options = YLIBC_EXEC_WAIT | YLIBC_EXEC_STDIN_NULL | YLIBC_EXEC_CLOSE_FDS;
        return YLIBCExecl(argv[2], options, argv[3], argv[4], nullptr) == 0 ? 0 : 1;
    }
    return 2;
}
