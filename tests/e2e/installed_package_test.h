// The fixture of the end-to-end tests that work on files of their own beside
// the installed package.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "e2e/installed_package.h"

namespace orvanel::test {

// A test that meets the package installed afresh from this build
// (ORVANEL_CMAKE --install ORVANEL_BUILD_DIR), and a work directory of its own
// outside the package root, made empty before the test and removed after it.
class InstalledPackageTest : public ::testing::Test {
protected:
    explicit InstalledPackageTest(std::filesystem::path work) : work_(std::move(work)) {}
    void SetUp() override {
        ASSERT_EQ(InstallFreshPackage(ORVANEL_CMAKE, ORVANEL_BUILD_DIR), "");
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
    }
    void TearDown() override { std::filesystem::remove_all(work_); }

private:
    std::filesystem::path work_;
};

}  // namespace orvanel::test
