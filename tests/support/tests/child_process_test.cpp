// A child's exit status stays known once it has been reaped, whichever of
// the owner's calls reaped it.
#include <gtest/gtest.h>

#include <chrono>

#include "support/child_process.h"

namespace orvanel::test {
namespace {

TEST(ChildProcess, StatusReapedByRunningIsStillTheWaitsAnswer) {
    ChildProcess child({"/bin/sh", "-c", "exit 7"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child.Running() && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(child.WaitUntil(std::chrono::steady_clock::now()), std::optional<int>(7));
}

}  // namespace
}  // namespace orvanel::test
