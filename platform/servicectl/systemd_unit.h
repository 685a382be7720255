// Jobs that systemd supervises: on a machine whose PID 1 is systemd, a job J
// of the machine's own package root that has a unit J.service installed is
// started and stopped through systemctl and asked about over D-Bus, so that
// systemd restarts it when it dies and starts it at boot while it is enabled.
// Elsewhere (no systemd; no unit; a package root of a private mount
// namespace, such as a checkout's --root or the tests' sandbox, whose job is
// not the one systemd's unit runs) the launcher runs it.
#pragma once

#include <string>

namespace yelt::servicectl {

// Whether J, defined by the file `definition`, goes through systemd here:
// PID 1 is systemd (/run/systemd/system exists and /proc/1/comm reads
// "systemd"), J.service is in /etc/systemd/system, /usr/lib/systemd/system or
// /lib/systemd/system, and PID 1 sees the same definition file at that path
// (MachineSeesSameFile), so that the package is the machine's and not one
// mounted over it in a private mount namespace.
bool SystemdRunsJob(const std::string& job, const std::string& definition);

// The unit runs: its ActiveState over D-Bus is "active" or "reloading", as
// `systemctl is-active` answers (not while it starts or waits to be
// restarted). `systemctl is-active` itself answers where the bus cannot be
// reached.
bool IsUnitActive(const std::string& job);

// `systemctl enable --now`: started now and at every boot, until a stop.
// Throws JobError when systemctl fails or the unit has ended within
// kStartWatch (then it is disabled again).
void StartUnit(const std::string& job);

// `systemctl disable --now`: stopped now and not started at boot.
void StopUnit(const std::string& job);

}  // namespace yelt::servicectl
