// client_load SOCKET COUNT RATE TOKEN [SIZE]: writes COUNT records of SIZE
// bytes (default 123) to the datagram socket, RATE records a second (0: as
// fast as it takes them), each "<PRI>Mmm dd hh:mm:ss bench[PID]: TOKEN N ...".
// A refused write (nobody reads, or the socket's queue is full) is retried.
// Prints the seconds it took.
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
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: client_load SOCKET COUNT RATE TOKEN [SIZE]\n");
        return 2;
    }
    const long count = std::atol(argv[2]);
    const long rate = std::atol(argv[3]);
    const std::string token = argv[4];
    const long size = argc == 6 ? std::atol(argv[5]) : 123;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", argv[1]);
    const std::string head = "<14>Dec  2 09:05:07 bench[" + std::to_string(getpid()) + "]: " + token + " ";
    if (size < static_cast<long>(head.size()) + 24) {
        std::fprintf(stderr, "client_load: SIZE %ld is too small for the record's head\n", size);
        return 2;
    }
    std::string record;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        record = head;
        record += std::to_string(i);
        record += ' ';
        record.resize(static_cast<std::size_t>(size), 'x');
        while (sendto(fd, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (rate > 0) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
        }
    }
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    close(fd);
    return 0;
}
