#!/bin/bash
# The client benchmark's body, run inside the test sandbox by run-client-bench:
# orvanel-client against rsyslog's own forwarder (imuxsock to omfwd with a
# disk-assisted queue), the same receiver, the same records, alternating.
# Round 0 is the warm-up; with OUT given, each run is also one JSON line there.
set -eu
build=$1 rounds=${2:-3} count=${3:-200000} out=${4:-/dev/null}
root=/var/packages/Orvanel/target
cmake --install "$build" --prefix "$root" >/dev/null
work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
load="$build/bin/client_load"

start_receiver() {
    mkdir -p "$work/recv"
    cat >"$work/recv.conf" <<EOC
global(workDirectory="$work/recv")
module(load="imtcp")
template(name="m" type="string" string="%msg%\n")
input(type="imtcp" port="$port")
action(type="omfile" file="$work/out.log" template="m")
EOC
    /usr/sbin/rsyslogd -n -f "$work/recv.conf" -i "$work/recv.pid" >/dev/null 2>&1 &
    recv_pid=$!
    for _ in $(seq 100); do grep -q ":$(printf %04X "$port") 00000000:0000 0A" /proc/net/tcp && return; sleep 0.05; done
}
stop_receiver() { kill "$recv_pid"; wait "$recv_pid" 2>/dev/null || true; }
# Each run counts in an output of its own: counting in one that grows with
# every run would add more of the counting's own time to each later run.
fresh_output() { stop_receiver; rm -f "$work/out.log"; start_receiver; }
arrived() { grep -c "$1 " "$work/out.log" 2>/dev/null || echo 0; }
distinct() { grep -o "$1 [0-9]*" "$work/out.log" 2>/dev/null | sort -u | wc -l; }

start_orvanel() {
    "$root/bin/webapi-call" --module "$root/lib/YELT.Orvanel.Client.so" YELT.Orvanel.Client 1 set \
        "{\"enable\":true,\"server\":\"127.0.0.1\",\"port\":$port,\"protocol\":\"tcp\",\"ssl\":false,\"format\":\"bsd\",\"level_filter\":\"\",\"app_filter\":{}}" >/dev/null
    sock="$root/var/run/client.sock"
    fwd_pid=$(cut -d' ' -f1 "$root/var/run/pkg-Orvanel-client.pid")
}
stop_orvanel() {
    "$root/bin/webapi-call" --module "$root/lib/YELT.Orvanel.Client.so" YELT.Orvanel.Client 1 set '{"enable":false}' >/dev/null
}
start_rsyslog_fwd() {
    mkdir -p "$work/fwd"
    cat >"$work/fwd.conf" <<EOC
global(workDirectory="$work/fwd")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="$work/fwd/log.sock" RateLimit.Interval="0" ruleset="fwd")
ruleset(name="fwd") {
    action(type="omfwd" target="127.0.0.1" port="$port" protocol="tcp" TCP_Framing="octet-counted"
           queue.type="LinkedList" queue.filename="fwdq" queue.size="10000"
           queue.maxDiskSpace="1g" queue.saveOnShutdown="on"
           action.resumeRetryCount="-1" action.resumeInterval="1")
}
EOC
    /usr/sbin/rsyslogd -n -f "$work/fwd.conf" -i "$work/fwd.pid" >/dev/null 2>&1 &
    fwd_pid=$!
    sock="$work/fwd/log.sock"
    for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
}
stop_rsyslog_fwd() { kill "$fwd_pid"; wait "$fwd_pid" 2>/dev/null || true; }

cpu_ticks() { awk '{print $14+$15}' "/proc/$1/stat"; }
peak_rss_kib() { awk '/VmHWM/{print $2}' "/proc/$1/status"; }

# One throughput run: COUNT records as fast as the socket takes them, timed
# from the first write to the last arrival.
throughput() {
    local who=$1 pair=$2 token="$1-$RANDOM$RANDOM"
    fresh_output
    "start_$who"
    local c0; c0=$(cpu_ticks "$fwd_pid")
    local t0; t0=$(date +%s.%N)
    "$load" "$sock" "$count" 0 "$token" >/dev/null
    for _ in $(seq 1200); do [ "$(arrived "$token")" -ge "$count" ] && break; sleep 0.05; done
    local t1; t1=$(date +%s.%N)
    local c1; c1=$(cpu_ticks "$fwd_pid")
    local rss; rss=$(peak_rss_kib "$fwd_pid")
    local got; got=$(distinct "$token")
    "stop_$who"
    python3 - "$out" "$work/rounds.txt" <<EOP
import json
n=$count; dt=$t1-$t0; cpu=($c1-$c0)*1e6/100/n; rss=$rss/1024; lost=n-$got
line = f'$who {n/dt:.0f} rec/s, {cpu:.1f} us CPU/rec, peak RSS {rss:.1f} MiB, lost {lost}'
print(line, flush=True)
with open(__import__('sys').argv[2], 'a') as f:
    f.write(line + "\\n")
with open(__import__('sys').argv[1], 'a') as f:
    f.write(json.dumps({"figure": "client", "side": "$who", "pair": $pair, "rate": n/dt,
                        "cpu_us": cpu, "rss_mib": rss, "lost": lost, "records": n}) + "\\n")
EOP
}

# The restart run: 10 000 records a second for 10 s, the receiver stopped
# for 5 s after 2 s.
restart() {
    local who=$1 token="$1-restart-$RANDOM$RANDOM" n=100000
    fresh_output
    "start_$who"
    "$load" "$sock" $n 10000 "$token" >/dev/null &
    local load_pid=$!
    sleep 2; stop_receiver; sleep 5; start_receiver
    local back; back=$(date +%s.%N)
    local before; before=$(arrived "$token")
    local first=""
    for _ in $(seq 200); do
        if [ "$(arrived "$token")" -gt "$before" ]; then first=$(date +%s.%N); break; fi
        sleep 0.05
    done
    wait $load_pid
    # Counting sorts the whole output: bounded by time, not by tries, since
    # a forwarder that lost records never gets there.
    local deadline=$(($(date +%s) + 20))
    while [ "$(date +%s)" -lt "$deadline" ] && [ "$(distinct "$token")" -lt $n ]; do sleep 0.5; done
    sleep 1
    local got; got=$(distinct "$token")
    "stop_$who"
    python3 - "$out" <<EOP
import json
again = ($first-$back) if '$first' else None
print('$who restart: lost $((n-got)) of $n, sending again ' + ('%.2f s' % again if again is not None else 'never') + ' after the receiver returned')
with open(__import__('sys').argv[1], 'a') as f:
    f.write(json.dumps({"figure": "client-restart", "side": "$who", "lost": $((n-got)), "records": $n,
                        "again_s": again}) + "\\n")
EOP
}

start_receiver
echo "records: $count of 123 bytes per throughput run, $rounds rounds alternating (round 0 a warm-up)"
# Not in a pipeline: the runs replace the receiver, and a pipeline's
# subshell would keep the new one from the rest of the script.
for r in $(seq 0 $((rounds - 1))); do
    throughput orvanel "$r"
    throughput rsyslog_fwd "$r"
done
python3 - "$work/rounds.txt" <<'EOP'
import sys, statistics
o=[float(l.split()[1]) for l in open(sys.argv[1]) if l.startswith('orvanel ')]
r=[float(l.split()[1]) for l in open(sys.argv[1]) if l.startswith('rsyslog_fwd ')]
ratios=[a/b for a,b in zip(o,r)]
ratios=ratios[1:] if len(ratios) > 1 else ratios
print(f"ratio orvanel/rsyslog: median {statistics.median(ratios):.2f}, min {min(ratios):.2f}, max {max(ratios):.2f}")
EOP
restart orvanel
restart rsyslog_fwd
stop_receiver
rm -rf "$work"
