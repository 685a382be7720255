#include <atomic>

#include "core/core_impl.h"

namespace yelt::core {
namespace {

// In milliseconds; atomic, since any thread may start a program.
std::atomic<long long> gBound{kExecBound.count()};

}  // namespace

std::chrono::milliseconds ExecBound() { return std::chrono::milliseconds(gBound.load()); }

void SetExecBoundForTests(std::chrono::milliseconds bound) {
    gBound.store(bound.count() > 0 ? bound.count() : kExecBound.count());
}

}  // namespace yelt::core
