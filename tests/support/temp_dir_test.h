// A test with a fresh directory of its own, made before each test and removed
// with everything in it after, in the sandbox's /var/packages: a tmpfs of the
// test program's own, where files behave as on the appliance.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace orvanel::test {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { dir_.emplace("/var/packages"); }
    void TearDown() override { dir_.reset(); }
    std::string Path(const std::string& name) const { return *dir_ / name; }
    std::string Dir() const { return dir_->Path(); }

private:
    std::optional<TempDir> dir_;
};

}  // namespace orvanel::test
