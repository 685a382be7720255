/*
 * Runs a private dbus-daemon and serves the ActiveState of unit objects on it. A PrivateBus has to
 * exist first, since FakeSystemd connects to its address. FakeSystemd sets its connection up in
 * the constructor and then leaves it to the serving thread, while SetState can change the answers
 * at any moment through the table that the mutex guards.
 */
#include "fake_systemd.h"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/files.h"

namespace yelt::servicectl::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kListenBound = std::chrono::seconds(10);
// How often the stand-in looks whether it is to stop.
constexpr uint64_t kServeTickUsec = 50 * 1000;
constexpr const char* kUnitPaths = "/org/freedesktop/systemd1/unit";

// As the session bus's own policy: anyone may own any name and send to it.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// sd-bus calls return a negative errno on failure, and zero or more on success.
void Check(int status, const std::string& what) {
    if (status < 0) {
        throw std::runtime_error(what + ": " + std::strerror(-status));
    }
}

// The object path names the unit, escaped as systemd escapes it.
int GetActiveState(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* self,
                   sd_bus_error*) {
    char* unit = nullptr;
    // A result of 0 means that the path is not below the prefix. On a match the last part is
    // unescaped, "a_2eservice" to "a.service", into a string that has to be freed here.
    if (sd_bus_path_decode(path, kUnitPaths, &unit) <= 0) {
        return -ENOENT;
    }
    const std::string name = unit;
    ::free(unit);
    return sd_bus_message_append(reply, "s", static_cast<FakeSystemd*>(self)->StateOf(name).c_str());
}

const sd_bus_vtable kUnitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveState", "s", GetActiveState, 0, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

PrivateBus::PrivateBus() {
    const std::filesystem::path socket = dir_ / "bus";
    std::string config = kConfig;
    // 8 is the length of "@SOCKET@".
    config.replace(config.find("@SOCKET@"), 8, socket.string());
    orvanel::test::WriteFile(dir_ / "bus.conf", config);
    address_ = "unix:path=" + socket.string();
    // With --nofork the daemon stays the direct child, so that Running() below tells about the
    // daemon itself.
    daemon_ = orvanel::test::ChildProcess(
        {"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"});
    const auto deadline = Clock::now() + kListenBound;
    // The socket file appears once the daemon has bound it. A daemon that exits early ends the
    // wait at once instead of using up the bound.
    while (!std::filesystem::exists(socket)) {
        if (!daemon_.Running() || Clock::now() > deadline) {
            throw std::runtime_error("dbus-daemon does not listen on " + socket.string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FakeSystemd::FakeSystemd(const std::string& address) {
    Check(sd_bus_new(&bus_), "sd_bus_new");
    try {
        Check(sd_bus_set_address(bus_, address.c_str()), "sd_bus_set_address");
        Check(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
        Check(sd_bus_start(bus_), "sd_bus_start");
        // One registration answers for all paths below the prefix, so units need not be known
        // beforehand. The last argument comes back as self in GetActiveState.
        Check(sd_bus_add_fallback_vtable(bus_, nullptr, kUnitPaths, "org.freedesktop.systemd1.Unit", kUnitVtable,
                                         nullptr, this),
              "sd_bus_add_fallback_vtable");
        // The name is taken last, so that no client finds it owned before the unit objects are in
        // place.
        Check(sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0), "sd_bus_request_name");
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the connection is
        // released here.
        sd_bus_flush_close_unref(bus_);
        throw;
    }
    thread_ = std::thread([this] { Serve(); });
}

FakeSystemd::~FakeSystemd() {
    // The thread notices the flag after at most about one tick of waiting. The bus may be closed
    // only after the join, as Serve uses it until then.
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
}

void FakeSystemd::SetState(const std::string& unit, const std::string& state) {
    std::lock_guard lock(mutex_);
    states_[unit] = state;
}

std::string FakeSystemd::StateOf(const std::string& unit) {
    std::lock_guard lock(mutex_);
    const auto it = states_.find(unit);
    return it == states_.end() ? "inactive" : it->second;
}

void FakeSystemd::Serve() {
    while (!stop_) {
        // A positive result means something was handled and more may be queued, so it waits only
        // once there is nothing left to do.
        if (sd_bus_process(bus_, nullptr) > 0) {
            continue;
        }
        sd_bus_wait(bus_, kServeTickUsec);
    }
}

}  // namespace yelt::servicectl::testing
