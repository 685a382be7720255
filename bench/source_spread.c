/* Loaded into the load generator (LD_PRELOAD) so that its connections come
 * from several loopback addresses, as a fleet of browsers' would, rather than
 * all from 127.0.0.1: each TCP connect to a loopback address is made from the
 * next of 127.0.0.1 ... 127.0.0.N in turn (N from WEB_BENCH_SOURCES, default
 * 8), its port left to the kernel. wrk has no option for its source address. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/socket.h>

typedef int (*connect_fn)(int, const struct sockaddr *, socklen_t);

static atomic_uint next_source;

int connect(int fd, const struct sockaddr *address, socklen_t length) {
    static connect_fn real;
    if (real == NULL) {
        real = (connect_fn)dlsym(RTLD_NEXT, "connect");
    }
    if (address != NULL && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        const struct sockaddr_in *to = (const struct sockaddr_in *)address;
        struct sockaddr_in bound;
        socklen_t boundLength = sizeof bound;
        int type = 0;
        socklen_t typeLength = sizeof type;
        /* Only a TCP socket towards loopback that has no address yet. */
        if ((ntohl(to->sin_addr.s_addr) >> 24) == 127 &&
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM &&
            getsockname(fd, (struct sockaddr *)&bound, &boundLength) == 0 && bound.sin_port == 0) {
            const char *given = getenv("WEB_BENCH_SOURCES");
            unsigned count = given != NULL ? (unsigned)atoi(given) : 8;
            if (count < 1 || count > 254) {
                count = 8;
            }
            struct sockaddr_in from = {0};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000001u + atomic_fetch_add(&next_source, 1) % count);
            /* A failed bind leaves the kernel's choice. */
            (void)bind(fd, (const struct sockaddr *)&from, sizeof from);
        }
    }
    return real(fd, address, length);
}
