// Shortens the bound on programs for one test, and restores it after.
#pragma once

#include <chrono>

#include "core/core_impl.h"

namespace yelt::core::testing {

class BoundForTest {
public:
    explicit BoundForTest(std::chrono::milliseconds bound) { SetExecBoundForTests(bound); }
    ~BoundForTest() { SetExecBoundForTests(kExecBound); }
    BoundForTest(const BoundForTest&) = delete;
    BoundForTest& operator=(const BoundForTest&) = delete;
};

}  // namespace yelt::core::testing
