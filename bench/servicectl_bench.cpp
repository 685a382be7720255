// What one "is the job running" question costs on a machine whose PID 1 is
// systemd, in its two parts, each the earlier way (A) against the present
// one (B):
//   mount tables: both tables read whole (A; what every question did) and
//   the kept answer of MachineSeesSameFile (B: two polls);
//   unit state: `systemctl is-active --quiet` run through the platform's
//   runner (A) and the D-Bus question (B), here to a stand-in for systemd
//   on a private dbus-daemon, since this machine need not run systemd.
// The sides alternate, A B A B ..., named "<figure>/<side>/<pair>"; pair 0
// is the warm-up. Not part of bench/run-all:
//   build/release/bin/servicectl_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "fake_systemd.h"
#include "paired_figures.h"
#include "platform/ylibc.h"
#include "servicectl/machine_view.h"
#include "servicectl/unit_bus.h"
#include "support/files.h"

namespace {

using orvanel::bench::Figure;
using orvanel::bench::Side;

constexpr const char* kUnit = "pkg-Orvanel-client.service";
constexpr const char* kPath = "/var/packages/Orvanel/target/service/jobs/pkg-Orvanel-client.job";

yelt::servicectl::testing::FakeSystemd& Systemd() {
    static yelt::servicectl::testing::PrivateBus bus;
    static yelt::servicectl::testing::FakeSystemd systemd = [] {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
        return yelt::servicectl::testing::FakeSystemd(bus.Address());
    }();
    return systemd;
}

void ReadBothTables(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvanel::test::ReadFile("/proc/self/mountinfo"));
        benchmark::DoNotOptimize(orvanel::test::ReadFile("/proc/1/mountinfo"));
    }
}

void KeptAnswer(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(yelt::servicectl::MachineSeesSameFile(kPath));
    }
}

void SystemctlIsActive(benchmark::State& state) {
    constexpr int kQuiet = YLIBC_EXEC_WAIT | YLIBC_EXEC_STDIN_NULL | YLIBC_EXEC_STDOUT_NULL | YLIBC_EXEC_STDERR_NULL |
                           YLIBC_EXEC_CLOSE_FDS;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            YLIBCExecl("/bin/systemctl", kQuiet, "is-active", "--quiet", kUnit, static_cast<const char*>(nullptr)));
    }
}

void StateOverBus(benchmark::State& state) {
    Systemd().SetState(kUnit, "active");
    for (auto _ : state) {
        if (yelt::servicectl::UnitActiveStateOverBus(kUnit) != "active") {
            state.SkipWithError("no answer on the bus");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    orvanel::bench::RegisterPairs(
        {Figure{"mount tables", Side{"read", ReadBothTables}, Side{"kept", KeptAnswer}},
         Figure{"unit state", Side{"systemctl", SystemctlIsActive}, Side{"bus", StateOverBus}}},
        5, 0.5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
