// Which jobs go through systemd: never a job of a package root that a
// private mount namespace put over the machine's, so that a test, or a
// checkout's --root, never starts or stops a unit of the machine's. And how
// a unit's state is asked: over D-Bus, with systemctl where there is no bus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fake_systemd.h"
#include "servicectl/machine_view.h"
#include "servicectl/systemd_unit.h"
#include "support/files.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace st = orvanel::test;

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
    st::WriteFile(definition, "command=/bin/true\n");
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

// Bytes this process has read with read(2) and its kin, so far (proc(5),
// /proc/pid/io): a question that reads the mount tables adds their size.
long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

enum class MountChange { kNone, kMount, kUnmount };

struct AnswerStep {
    const char* name;
    MountChange change;
    bool machines;
    bool readsTables;
};

// The answer is kept while no mount table changes, and a mount or unmount
// in this namespace (the sandbox's own) takes effect at the next question.
TEST(SystemdUnit, KeepsTheAnswerUntilAMountChanges) {
    // A directory of the machine's, which the sandbox shares.
    st::TempDir machineDir;
    const fs::path jobs = machineDir / "jobs";
    fs::create_directories(jobs);
    const std::string definition = (jobs / "pkg-Orvanel-client.job").string();
    const long long tableBytes = static_cast<long long>(st::ReadFile("/proc/self/mountinfo").size());
    ASSERT_GT(BytesRead(), 0) << "no rchar in /proc/self/io";

    const AnswerStep steps[] = {
        {"the first question", MountChange::kNone, true, true},
        {"the same question again", MountChange::kNone, true, false},
        {"a tmpfs mounted over the directory", MountChange::kMount, false, true},
        {"asked again under the tmpfs", MountChange::kNone, false, false},
        {"the tmpfs unmounted", MountChange::kUnmount, true, true},
        {"asked again after the unmount", MountChange::kNone, true, false},
    };
    std::optional<st::SmallTmpfs> tmpfs;
    for (const AnswerStep& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change == MountChange::kMount) {
            tmpfs.emplace(jobs, "size=64k,mode=0755");
            if (!tmpfs->Mounted()) {
                GTEST_SKIP() << "cannot mount here: " << tmpfs->Error();
            }
        } else if (step.change == MountChange::kUnmount) {
            tmpfs.reset();
        }
        const long long before = BytesRead();
        const bool machines = yelt::servicectl::MachineSeesSameFile(definition);
        const long long read = BytesRead() - before;
        EXPECT_EQ(machines, step.machines);
        // The tables are several times the size of /proc/self/io, which the
        // count itself reads.
        EXPECT_EQ(read >= tableBytes, step.readsTables) << read << " bytes read; a mount table has " << tableBytes;
    }
}

// A file bound over another in the sandbox's namespace, for as long as its
// owner lives.
class BoundFile {
public:
    BoundFile(const fs::path& file, const fs::path& over) : over_(over) {
        bound_ = ::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) == 0;
        error_ = bound_ ? "" : std::strerror(errno);
    }
    ~BoundFile() {
        if (bound_) {
            ::umount2(over_.c_str(), MNT_DETACH);
        }
    }
    BoundFile(const BoundFile&) = delete;
    BoundFile& operator=(const BoundFile&) = delete;
    bool Bound() const { return bound_; }
    const std::string& Error() const { return error_; }

private:
    fs::path over_;
    bool bound_ = false;
    std::string error_;
};

class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address) { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    ~SystemBusAddress() { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

enum class Bus { kNone, kWithoutSystemd, kSystemd };

struct StateCase {
    const char* name;
    Bus bus;
    const char* activeState;  // what systemd says on the bus
    int systemctlStatus;      // what `systemctl is-active` exits with
    bool running;
};

// systemd's answer on the bus decides; systemctl is run only where no
// systemd answers there, so that nothing is worse than before.
TEST(SystemdUnit, AsksSystemdOverTheBusAndSystemctlWithout) {
    const StateCase cases[] = {
        // Before the stand-in takes systemd's name on the bus.
        {"no bus: systemctl says active", Bus::kNone, nullptr, 0, true},
        {"no bus: systemctl says inactive", Bus::kNone, nullptr, 3, false},
        {"a bus without systemd: systemctl answers", Bus::kWithoutSystemd, nullptr, 0, true},
        {"active on the bus", Bus::kSystemd, "active", 3, true},
        {"reloading on the bus", Bus::kSystemd, "reloading", 3, true},
        {"starting or waiting to be restarted", Bus::kSystemd, "activating", 0, false},
        {"stopping", Bus::kSystemd, "deactivating", 0, false},
        {"failed", Bus::kSystemd, "failed", 0, false},
        {"stopped", Bus::kSystemd, "inactive", 0, false},
    };
    st::TempDir dir;
    const fs::path calls = dir / "calls";
    const fs::path status = dir / "status";
    const fs::path fakeSystemctl = dir / "systemctl";
    st::WriteFile(
        fakeSystemctl,
        "#!/bin/sh\necho \"$*\" >>" + calls.string() + "\nread status <" + status.string() + "\nexit \"$status\"\n",
        0755);
    const BoundFile systemctl(fakeSystemctl, "/bin/systemctl");
    if (!systemctl.Bound()) {
        GTEST_SKIP() << "cannot bind a stand-in over /bin/systemctl: " << systemctl.Error();
    }
    yelt::servicectl::testing::PrivateBus bus;
    std::optional<yelt::servicectl::testing::FakeSystemd> systemd;

    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemBusAddress address(c.bus == Bus::kNone ? "unix:path=" + (dir / "no-bus").string() : bus.Address());
        if (c.bus == Bus::kSystemd) {
            if (!systemd) {
                systemd.emplace(bus.Address());
            }
            systemd->SetState("pkg-Orvanel-client.service", c.activeState);
        }
        st::WriteFile(calls, "");
        st::WriteFile(status, std::to_string(c.systemctlStatus) + "\n");
        EXPECT_EQ(yelt::servicectl::IsUnitActive("pkg-Orvanel-client"), c.running);
        EXPECT_EQ(st::ReadFile(calls), c.bus == Bus::kSystemd ? "" : "is-active --quiet pkg-Orvanel-client.service\n");
    }
}

}  // namespace
