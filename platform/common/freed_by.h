// A deleter for std::unique_ptr that hands the object to the C function that
// frees it, as in std::unique_ptr<addrinfo, FreedBy<freeaddrinfo>>.
#pragma once

namespace yelt::common {

template <auto Free>
struct FreedBy {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};

}  // namespace yelt::common
