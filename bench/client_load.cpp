// client_load SOCKET COUNT RATE TOKEN: writes COUNT records of 123 bytes to
// the datagram socket, RATE records a second (0: as fast as it takes them),
// each "<PRI>Mmm dd hh:mm:ss bench[PID]: TOKEN N ...". A refused write
// (nobody reads) is retried. Prints the seconds it took.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: client_load SOCKET COUNT RATE TOKEN\n");
        return 2;
    }
    const long count = std::atol(argv[2]);
    const long rate = std::atol(argv[3]);
    const std::string token = argv[4];
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[1]);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        std::string r =
            "<14>Dec  2 09:05:07 bench[" + std::to_string(getpid()) + "]: " + token + " " + std::to_string(i) + " ";
        r.resize(123, 'x');
        while (sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (rate > 0) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
        }
    }
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    close(fd);
    return 0;
}
