// Jobs that systemd supervises: on a machine whose PID 1 is systemd, a job J
// that has a unit J.service installed is started, stopped and asked about
// through systemctl, so that systemd restarts it when it dies and starts it
// at boot while it is enabled. Elsewhere (no systemd, or no unit: a
// checkout's private root, the tests' sandbox) the launcher runs it.
#pragma once

#include <string>

namespace yelt::servicectl {

// Whether J goes through systemd here: PID 1 is systemd
// (/run/systemd/system exists and /proc/1/comm reads "systemd") and J.service
// is in /etc/systemd/system, /usr/lib/systemd/system or /lib/systemd/system.
bool SystemdRunsJob(const std::string& job);

// `systemctl is-active`: the unit runs (not while it waits to be restarted).
bool IsUnitActive(const std::string& job);

// `systemctl enable --now`: started now and at every boot, until a stop.
// Throws JobError when systemctl fails or the unit has ended within
// kStartWatch (then it is disabled again).
void StartUnit(const std::string& job);

// `systemctl disable --now`: stopped now and not started at boot.
void StopUnit(const std::string& job);

}  // namespace yelt::servicectl
