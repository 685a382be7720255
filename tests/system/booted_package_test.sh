#!/bin/sh
# The Debian package in a booted Debian 12 system (systemd and journald as
# PID 1 and its logger, in systemd-nspawn), against a real rsyslogd on this
# machine's loopback, which the container shares:
#   install: dependencies resolved, the server's unit active, lintian clean;
#   the password set with the command, a login over HTTP, forwarding enabled;
#   logger inside arrives at the receiver (through the journal source);
#   kill -9 of the client: back and forwarding within 5 s, nothing lost;
#   receiver stopped, 1 000 records, reboot, receiver started: both units
#   run again without a login and all 1 000 arrive;
#   enable false, reboot: nothing of the client is started;
#   reinstall and a newer build over it keep settings, keys, CA, password,
#   queue; purge leaves no file, unit or user of the package.
# Usage: booted_package_test.sh DEB TREE. The Debian root is made once by
# tests/system/make-root and cached in TREE/build/system-root; each run boots
# a copy of it, removed at the end. Exit status 77 (skipped) when not root.
set -eu
deb=$1
tree=$2
# Root of this machine, not of a user namespace (the sandbox of a normal user).
if [ "$(id -u)" -ne 0 ] || awk '$1 == 0 && $2 != 0 { found = 1 } END { exit !found }' /proc/self/uid_map; then
    echo "SKIP: the booted system tests need root (systemd-nspawn)"
    exit 77
fi
for tool in systemd-nspawn nsenter lintian rsyslogd curl; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (sh scripts/deps installs it)"; exit 1; }
done
[ -f "$deb" ] || { echo "FAIL: no package $deb (sh scripts/package makes it)"; exit 1; }

fail() {
    echo "FAIL: $*"
    exit 1
}
say() { echo "--- $*"; }
now_ms() { date +%s%3N; }
# until SECONDS COMMAND...: the command again every 0.1 s until it succeeds,
# at most SECONDS.
until_ok() {
    limit=$(($(now_ms) + $1 * 1000))
    shift
    while ! "$@" >/dev/null 2>&1; do
        [ "$(now_ms)" -lt "$limit" ] || return 1
        sleep 0.1
    done
}

# The pristine root, made by tests/system/make-root before this test (it
# needs the Debian mirror, which the test sandbox's resolver does not reach).
cache="$tree/build/system-root"
[ -x "$cache/lib/systemd/systemd" ] || fail "no Debian root in $cache (sh tests/system/make-root $tree makes it)"

work=$(mktemp -d "$tree/build/system-run.XXXXXX")
root="$work/root"
nspawn_pid=""
rsyslog_pid=""
cleanup() {
    [ -n "$rsyslog_pid" ] && kill "$rsyslog_pid" 2>/dev/null || true
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        i=0
        while kill -0 "$nspawn_pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
        kill -KILL "$nspawn_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
cp -a "$cache" "$root"

# Free loopback ports of this machine for the server and the receiver.
free_port() {
    while :; do
        p=$(shuf -i 20000-60000 -n 1)
        ss -Htln "sport = :$p" | grep -q . || { echo "$p"; return; }
    done
}
web_port=$(free_port)
recv_port=$(free_port)
mkdir -p "$root/etc/default"
printf 'ORVANEL_LISTEN=127.0.0.1:%s\nORVANEL_WEBAPI_OPTIONS=\n' "$web_port" >"$work/default"

# The receiver: the tests' plain rsyslogd, TCP, one line per record.
received="$work/recv/out.log"
start_receiver() {
    mkdir -p "$work/recv"
    cat >"$work/recv/rsyslog.conf" <<CONF
global(workDirectory="$work/recv")
module(load="imtcp")
template(name="fields" type="string" string="%app-name%|%msg%\n")
input(type="imtcp" port="$recv_port")
action(type="omfile" file="$received" template="fields")
CONF
    rsyslogd -n -f "$work/recv/rsyslog.conf" -i "$work/recv/pid" &
    rsyslog_pid=$!
    until_ok 20 ss -Htln "sport = :$recv_port" || fail "the receiver does not listen"
}
stop_receiver() {
    kill "$rsyslog_pid"
    wait "$rsyslog_pid" 2>/dev/null || true
    rsyslog_pid=""
}
count() { grep -c "$1" "$received" 2>/dev/null || echo 0; }

boot() {
    boot_ms=$(now_ms)
    unshare -m --propagation private sh -c \
        'mkdir -p /run/systemd/nspawn && mount -t tmpfs tmpfs /run/systemd/nspawn && exec systemd-nspawn -q --register=no --keep-unit -D "$1" -b' \
        boot "$root" >"$work/console.log" 2>&1 &
    nspawn_pid=$!
    # The container's init: a child of systemd-nspawn (under the unshare
    # and the sh that exec'd it), named systemd.
    init=""
    limit=$(($(now_ms) + 30000))
    while [ -z "$init" ]; do
        for child in $(pgrep -P "$nspawn_pid") $(pgrep -P "$(pgrep -P "$nspawn_pid" | head -1)" 2>/dev/null); do
            if [ "$(cat /proc/"$child"/comm 2>/dev/null)" = systemd ]; then init=$child; fi
        done
        [ "$(now_ms)" -lt "$limit" ] || fail "no systemd in the container: $(cat "$work/console.log")"
        [ -n "$init" ] || sleep 0.1
    done
    until_ok 60 sh -c "nsenter -t $init -a systemctl is-system-running | grep -Eq 'running|degraded'" ||
        fail "the system did not come up: $(in_box systemctl --failed --no-pager)"
}
in_box() { nsenter -t "$init" -a "$@"; }
poweroff() {
    in_box systemctl poweroff || true
    i=0
    while kill -0 "$nspawn_pid" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
    kill -0 "$nspawn_pid" 2>/dev/null && fail "the container did not power off within 30 s"
    nspawn_pid=""
}
active() { in_box systemctl is-active --quiet "$1"; }
sock=/var/packages/Orvanel/target/var/run/client.sock
module=/var/packages/Orvanel/target/lib/YELT.Orvanel.Client.so
state_sums() {
    in_box sh -c 'cd /var/packages/Orvanel/target && find service/conf var/spool -type f -print0 | sort -z | xargs -0 sha256sum'
}

say "lintian"
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

start_receiver
boot
say "install"
cp "$deb" "$root/root/"
cp "$work/default" "$root/etc/default/orvanel"
in_box sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Options::=--force-confold ./root/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
    fail "apt install: $(cat "$work/apt.log")"
grep -q "webapi-server --set-password" "$work/apt.log" || fail "the install does not say how to set the password"
active orvanel-webapi ||
    fail "orvanel-webapi.service is not active after the install: $(in_box journalctl -u orvanel-webapi --no-pager -n 20)"
until_ok 10 curl -sf "http://127.0.0.1:$web_port/" || fail "the server does not answer on 127.0.0.1:$web_port"
login_status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
    -d '{"password":"a password of twelve"}' "http://127.0.0.1:$web_port/webapi/auth/login")
[ "$login_status" = 409 ] || fail "a login before any password is set answers $login_status, not 409"

say "password, login, enable"
echo "a password of twelve" | in_box webapi-server --set-password >/dev/null || fail "--set-password"
in_box journalctl --no-pager -o cat | grep -q "a password of twelve" && fail "the password is in the journal"
curl -s -c "$work/cookies" -H 'Content-Type: application/json' -d '{"password":"a password of twelve"}' \
    "http://127.0.0.1:$web_port/webapi/auth/login" >"$work/login.json"
token=$(sed -n 's/.*"csrf_token":"\([0-9a-f]*\)".*/\1/p' "$work/login.json")
[ -n "$token" ] || fail "login: $(cat "$work/login.json")"
set_client() {
    curl -s -b "$work/cookies" -H 'Content-Type: application/json' -H "X-CSRF-Token: $token" \
        -d "{\"enable\":$1,\"server\":\"127.0.0.1\",\"port\":$recv_port,\"protocol\":\"tcp\",\"ssl\":false,\"format\":\"bsd\",\"level_filter\":\"\",\"app_filter\":{}}" \
        "http://127.0.0.1:$web_port/webapi/YELT.Orvanel.Client/1/set"
}
answer=$(set_client true)
[ "$answer" = '{"success":true,"data":null}' ] || fail "set: $answer"
active pkg-Orvanel-client || fail "the client's unit is not active after enabling"
[ "$(in_box ps -o user= -C orvanel-client)" = orvanel ] || fail "the client does not run as the user orvanel"

# The machine's own records reach the receiver through the journal.
in_box logger -t probe hello
until_ok 10 grep -q '^probe| *hello' "$received" || fail "logger -t probe hello did not arrive"
in_box logger -u "$sock" -t direct "first record"
until_ok 10 grep -q '^direct|' "$received" || fail "a record on the socket did not arrive"

# queued N: the client's status counts at least N records not delivered
# (it is replaced once a second).
queued() {
    n=$(in_box sed -n 's/.*"queued_disk" : \([0-9]*\).*/\1/p' /var/packages/Orvanel/target/var/run/client.status)
    [ "${n:-0}" -ge "$1" ]
}

say "kill -9"
# Records in the queue, not yet delivered, when the client is killed.
stop_receiver
in_box sh -c "i=1; while [ \$i -le 100 ]; do logger -u $sock -t prekill \"record \$i\"; i=\$((i + 1)); done"
until_ok 20 queued 100 || fail "the client did not queue 100 records while the receiver was down"
start_receiver
pid=$(in_box systemctl show -P MainPID pkg-Orvanel-client)
kill_ms=$(now_ms)
in_box kill -9 "$pid"
until_ok 5 sh -c "[ \"\$(nsenter -t $init -a systemctl show -P MainPID pkg-Orvanel-client)\" != $pid ] && nsenter -t $init -a systemctl is-active --quiet pkg-Orvanel-client" ||
    fail "the client is not running again within 5 s of kill -9"
until_ok 5 sh -c "nsenter -t $init -a logger -u $sock -t after kill; grep -q '^after|' '$received'" ||
    fail "the client does not forward within 5 s of kill -9"
echo "kill -9 to forwarding again: $(($(now_ms) - kill_ms)) ms"
until_ok 5 sh -c "[ \$(grep '^prekill|' '$received' | sort -u | wc -l) -ge 100 ]" ||
    fail "of 100 records queued before kill -9, $(grep '^prekill|' "$received" | sort -u | wc -l) arrived"
# A client that died and came back is one that runs, as the page's get says.
answer=$(curl -s -b "$work/cookies" -H 'Content-Type: application/json' -H "X-CSRF-Token: $token" -d '{}' \
    "http://127.0.0.1:$web_port/webapi/YELT.Orvanel.Client/1/get")
echo "$answer" | grep -q '"enable":true' || fail "get after kill -9: $answer"
# Its lines are the journal's, with their times.
in_box journalctl -u pkg-Orvanel-client -o short-iso --no-pager | grep -q 'orvanel-client.*started:' ||
    fail "the client's start line is not in the journal"

say "1000 records, reboot"
stop_receiver
in_box sh -c "i=1; while [ \$i -le 1000 ]; do logger -u $sock -t bulk \"record \$i\"; i=\$((i + 1)); done"
# All of them in the queue; the poweroff stops the client cleanly, which
# syncs it.
until_ok 20 queued 1000 || fail "the client did not queue the 1000 records while the receiver was down"
poweroff
start_receiver
boot
active orvanel-webapi || fail "the server is not running after the reboot"
active pkg-Orvanel-client || fail "the enabled client is not running after the reboot"
until_ok 60 sh -c "[ \$(grep -c '^bulk|' '$received') -ge 1 ]" || fail "nothing queued arrived after the reboot"
echo "boot to first record delivered: $(($(now_ms) - boot_ms)) ms"
until_ok 60 sh -c "[ \$(grep -c '^bulk|' '$received') -ge 1000 ]" ||
    fail "only $(count '^bulk|') of 1000 queued records arrived after the reboot"
[ "$(grep '^bulk|' "$received" | sort -u | wc -l)" -eq 1000 ] || fail "the 1000 records arrived with gaps or twice"

say "enable false, reboot"
curl -s -c "$work/cookies" -H 'Content-Type: application/json' -d '{"password":"a password of twelve"}' \
    "http://127.0.0.1:$web_port/webapi/auth/login" >"$work/login.json"
token=$(sed -n 's/.*"csrf_token":"\([0-9a-f]*\)".*/\1/p' "$work/login.json")
answer=$(set_client false)
[ "$answer" = '{"success":true,"data":null}' ] || fail "set false: $answer"
active pkg-Orvanel-client && fail "the client still runs after enable false"
poweroff
boot
active orvanel-webapi || fail "the server is not running after the reboot"
in_box systemctl is-active pkg-Orvanel-client >/dev/null && fail "a client switched off was started at boot"
[ -z "$(in_box pgrep -x orvanel-client || true)" ] || fail "an orvanel-client process runs after the reboot"

say "reinstall, upgrade"
set_client true >/dev/null 2>&1 || true
before=$(state_sums)
in_box sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Options::=--force-confold --reinstall ./root/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
    fail "reinstall: $(cat "$work/apt.log")"
[ "$(state_sums)" = "$before" ] || fail "a reinstall changed the state"
dpkg-deb -R "$deb" "$work/newer"
sed -i 's/^Version: \(.*\)$/Version: \1+1/' "$work/newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/newer" "$root/root/orvanel_newer_amd64.deb" >/dev/null
in_box sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Options::=--force-confold ./root/orvanel_newer_amd64.deb" >"$work/apt.log" 2>&1 ||
    fail "upgrade: $(cat "$work/apt.log")"
[ "$(state_sums)" = "$before" ] || fail "an upgrade changed the state"
active orvanel-webapi || fail "the server is not running after the upgrade"

say "systemd-analyze security"
in_box systemd-analyze security --no-pager orvanel-webapi.service
in_box systemd-analyze security --no-pager pkg-Orvanel-client.service

say "purge"
in_box sh -c "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q orvanel" >"$work/apt.log" 2>&1 ||
    fail "purge: $(cat "$work/apt.log")"
[ -z "$(in_box pgrep -x orvanel-client || true)$(in_box pgrep -x webapi-server || true)" ] ||
    fail "a program of the package still runs after purge"
left=$(in_box find / -xdev \( -path /proc -o -path /sys -o -path /var/log/journal -o -path /root \) -prune -o \
    \( -iname '*orvanel*' -o -name 'pkg-Orvanel-client*' -o -name 'webapi-server' -o -name 'webapi-call' \) -print)
[ -z "$left" ] || fail "purge left: $left"
in_box getent passwd orvanel >/dev/null && fail "purge left the user orvanel"
in_box getent group orvanel >/dev/null && fail "purge left the group orvanel"
poweroff
echo "PASS"
