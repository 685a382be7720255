// systemd as a D-Bus client meets it, for a machine that has none: a private
// bus of a real dbus-daemon, and on it a stand-in that owns systemd's name
// and answers for its units' ActiveState.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace yelt::servicectl::testing {

// dbus-daemon with a policy that lets everyone own any name, listening on a
// socket of its own directory.
class PrivateBus {
public:
    // Throws when dbus-daemon does not listen within a bound.
    PrivateBus();
    // Its address, as DBUS_SYSTEM_BUS_ADDRESS takes it.
    const std::string& Address() const { return address_; }

private:
    orvanel::test::TempDir dir_;
    std::string address_;
    orvanel::test::ChildProcess daemon_;
};

// Owns org.freedesktop.systemd1 on the bus and answers the ActiveState of
// /org/freedesktop/systemd1/unit/<unit> from its table ("inactive" for a
// unit not in it, as systemd does for one it has not loaded), from a thread
// of its own.
class FakeSystemd {
public:
    // Throws when it cannot connect or take the name.
    explicit FakeSystemd(const std::string& address);
    ~FakeSystemd();
    FakeSystemd(const FakeSystemd&) = delete;
    FakeSystemd& operator=(const FakeSystemd&) = delete;

    void SetState(const std::string& unit, const std::string& state);
    std::string StateOf(const std::string& unit);

private:
    void Serve();

    sd_bus* bus_ = nullptr;
    std::mutex mutex_;
    std::map<std::string, std::string> states_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace yelt::servicectl::testing
