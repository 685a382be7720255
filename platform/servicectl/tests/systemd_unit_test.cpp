// Which jobs go through systemd: never a job of a package root that a
// private mount namespace put over the machine's, so that a test, or a
// checkout's --root, never starts or stops a unit of the machine's.
#include <gtest/gtest.h>

#include <filesystem>

#include "servicectl/systemd_unit.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

struct PlaceCase {
    const char* name;
    fs::path path;
    bool machines;
};

TEST(SystemdUnit, OnlyWhatPidOneSeesToo) {
    // The sandbox's /var/packages is a tmpfs of its own namespace; /etc is
    // the machine's in both.
    const fs::path definition = "/var/packages/Orvanel/target/service/jobs/pkg-Orvanel-client.job";
    fs::create_directories(definition.parent_path());
    orvanel::test::WriteFile(definition, "command=/bin/true\n");
    const PlaceCase cases[] = {
        {"a job definition in the sandbox", definition, false},
        {"the sandbox's package directory", "/var/packages", false},
        {"a file of the machine", "/etc/passwd", true},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(yelt::servicectl::MachineSeesSameFile(c.path.string()), c.machines);
    }
    EXPECT_FALSE(yelt::servicectl::SystemdRunsJob("pkg-Orvanel-client", definition.string()));
    fs::remove_all("/var/packages/Orvanel");
}

}  // namespace
