// Jobs that systemd supervises: on a machine whose PID 1 is systemd, a job J
// of the machine's own package root that has a unit J.service installed is
// started, stopped and asked about through systemctl, so that systemd
// restarts it when it dies and starts it at boot while it is enabled.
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
// (/proc/1/root/...), so that the package is the machine's and not one
// mounted over it in a private mount namespace.
bool SystemdRunsJob(const std::string& job, const std::string& definition);

// Whether PID 1 reaches the same file at `path` as this process does, by the
// two mount tables: not so in a private mount namespace whose package root is
// a tmpfs (the tests' sandbox) or a directory bound there (--root).
bool MachineSeesSameFile(const std::string& path);

// `systemctl is-active`: the unit runs (not while it waits to be restarted).
bool IsUnitActive(const std::string& job);

// `systemctl enable --now`: started now and at every boot, until a stop.
// Throws JobError when systemctl fails or the unit has ended within
// kStartWatch (then it is disabled again).
void StartUnit(const std::string& job);

// `systemctl disable --now`: stopped now and not started at boot.
void StopUnit(const std::string& job);

}  // namespace yelt::servicectl
