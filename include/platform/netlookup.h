// Host lookup.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define YELT_NET_ADDR_LEN 46  // INET6_ADDRSTRLEN

typedef struct YELTNetIP {
    int family;                    // AF_INET or AF_INET6
    char addr[YELT_NET_ADDR_LEN];  // the address as text
} YELTNetIP;

// Looks host (a name or an address) up: fills at most `max` entries of `out`,
// IPv4 and IPv6, without duplicates, and returns their number; 0 when the name
// does not resolve; < 0 on a bad argument. flags reserved (0).
int YELTNetLookupIP(const char* host, YELTNetIP* out, int max, int flags);

#ifdef __cplusplus
}
#endif
