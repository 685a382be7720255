// Host lookup with getaddrinfo. The wait is bounded by the resolver itself
// (timeout and attempts of /etc/resolv.conf, per name server): a lookup that
// is abandoned on a deadline of our own cannot be cancelled in glibc and keeps
// a thread and its memory alive, which repeated lookups of a dead server
// would pile up. docs/jobs.md gives the figures.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "platform/netlookup.h"

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The address as text, or false for a family other than IPv4 and IPv6.
bool ToText(const addrinfo& ai, YELTNetIP& out) {
    const void* addr = nullptr;
    if (ai.ai_family == AF_INET) {
        addr = &reinterpret_cast<const sockaddr_in*>(ai.ai_addr)->sin_addr;
    } else if (ai.ai_family == AF_INET6) {
        addr = &reinterpret_cast<const sockaddr_in6*>(ai.ai_addr)->sin6_addr;
    } else {
        return false;
    }
    out.family = ai.ai_family;
    return ::inet_ntop(ai.ai_family, addr, out.addr, sizeof out.addr) != nullptr;
}

bool AlreadyListed(const YELTNetIP* out, int count, const YELTNetIP& ip) {
    for (int i = 0; i < count; ++i) {
        if (out[i].family == ip.family && std::strcmp(out[i].addr, ip.addr) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int YELTNetLookupIP(const char* host, YELTNetIP* out, int max, int flags) {
    if (host == nullptr || out == nullptr || max <= 0 || flags != 0) {
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that each address comes once per source rather than
    // once per protocol.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    int rc = ::getaddrinfo(host, nullptr, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    if (rc == EAI_MEMORY || rc == EAI_SYSTEM) {
        return -1;
    }
    if (rc != 0) {
        return 0;  // EAI_NONAME, EAI_NODATA, EAI_AGAIN, EAI_FAIL...: the name does not resolve
    }
    int count = 0;
    for (const addrinfo* ai = list.get(); ai != nullptr && count < max; ai = ai->ai_next) {
        YELTNetIP ip{};
        if (ToText(*ai, ip) && !AlreadyListed(out, count, ip)) {
            out[count++] = ip;
        }
    }
    return count;
}
