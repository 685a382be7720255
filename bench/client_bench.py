#!/usr/bin/env python3
"""The client service against rsyslog's forwarder, run by bench/run-client-bench
inside the test sandbox (a tmpfs on /var/packages), in a network namespace
of its own.

usage: client_bench.py BUILD OUT_JSONL [--pairs N] [--quick] [--cpus L/R/F]
                       [--sizes 100,1024,8192] [--restarts 3] [--backlog N]
                       [--sides orvanel,rsyslog_da,rsyslog_default]
                       [--only-journal]

--only-journal runs the journal part alone.

The package is installed under its root. One receiver (bench/client_receiver,
octet-counted TCP on loopback, counting the distinct records of each run
itself) serves every side. The sides, each fed by bench/client_load through
its datagram socket as syslog(3) writes:

  orvanel          orvanel-client, enabled through webapi-call (TCP, BSD)
  rsyslog_da       rsyslogd as a forwarder: imuxsock to omfwd, octet-counted
                   TCP, a disk-assisted action queue that retries for ever
  rsyslog_default  the same forwarder with rsyslog's default action (no
                   queue of its own, no retries)

Both forwarders carry records of up to 16 KiB whole (orvanel-client
--max-message-size, rsyslog maxMessageSize), so that 8 KiB records are not cut.
The load generator, the receiver and the forwarder run on separate cores
(taskset; --cpus LOAD/RECEIVER/FORWARDER in taskset's list form, by default
chosen from nproc). The sides alternate run by run, A B C A B C ..., for each
size; pair 0 is the warm-up. CPU is the forwarder process's utime+stime (all
its threads) from /proc, memory its VmHWM.

Then, per side, three restart runs (10 000 records a second for 10 s, the
receiver away for 5 s after 2 s: records lost, duplicates, CPU during the
outage, time to the first record after the receiver's return), and the
backlog run (N records sent while the receiver is away, then the receiver
back: time to drain, memory, duplicates, lost). One JSON line a run goes to
OUT_JSONL.
"""
import argparse
import json
import os
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = "/var/packages/Orvanel/target"
WEBAPI_CALL = ROOT + "/bin/webapi-call"
MODULE = ROOT + "/lib/YELT.Orvanel.Client.so"
JOB = ROOT + "/service/jobs/pkg-Orvanel-client.job"
CLK_TCK = os.sysconf("SC_CLK_TCK")
MAX_MESSAGE = 16384
# Records a throughput run sends, by size: about a second of the faster side.
RECORDS = {100: 200000, 1024: 150000, 8192: 80000}


def default_cpus():
    """LOAD/RECEIVER/FORWARDER from the cores there are: the last ones (the
    web benchmark's defaults and the machine's own work begin at the first),
    two cores for the forwarder (each forwarder has several threads)."""
    n = os.cpu_count() or 1
    try:
        n = int(subprocess.run(["nproc"], capture_output=True, text=True).stdout)
    except (OSError, ValueError):
        pass
    if n >= 5:
        return str(n - 4), str(n - 3), f"{n - 2},{n - 1}"
    if n >= 3:
        return "0", "1", "2"
    return None


def pinned(cpus, argv):
    return ["taskset", "-c", cpus] + argv if cpus else argv


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def allowed_cpus(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Cpus_allowed_list:"):
                return line.split()[1]
    return "?"


class Receiver:
    """bench/client_receiver, driven through its standard input."""

    def __init__(self, path, cpus):
        self.proc = subprocess.Popen(pinned(cpus, [path]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.port = int(self.line(10).split()[1])

    def line(self, bound):
        ready, _, _ = select.select([self.proc.stdout], [], [], bound)
        if not ready:
            return None
        got = self.proc.stdout.readline()
        if not got:
            raise RuntimeError("the receiver ended")
        return got.strip()

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def answer(self, word, bound=10):
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            got = self.line(max(0.0, deadline - time.monotonic()))
            if got and got.split()[0] == word:
                return got
        raise RuntimeError(f"the receiver did not answer {word}")

    def expect(self, token, count):
        self.send(f"expect {token} {count}")

    @staticmethod
    def figures(line):
        d, dup, first, last, after_up, conns = (int(x) for x in line.split()[1:])
        return {"distinct": d, "duplicates": dup, "first": first, "last": last, "after_up": after_up,
                "connections": conns}

    def wait_all(self, bound):
        """The figures once every record is in, or None after the bound."""
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            got = self.line(max(0.0, deadline - time.monotonic()))
            if got and got.startswith("all "):
                return self.figures(got)
        return None

    def count(self):
        self.send("count")
        return self.figures(self.answer("count"))

    def down(self):
        self.send("down")
        self.answer("down")

    def up(self):
        self.send("up")
        self.answer("up")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class Orvanel:
    name = "orvanel"

    def __init__(self, port, cpus, work):
        self.port, self.cpus = port, cpus
        self.sock = ROOT + "/var/run/client.sock"
        self.pid = None

    def call(self, body):
        subprocess.run(pinned(self.cpus, [WEBAPI_CALL, "--module", MODULE, "YELT.Orvanel.Client", "1", "set",
                                          json.dumps(body)]), check=True, stdout=subprocess.DEVNULL)

    def start(self):
        # The service inherits the cores of the webapi-call that starts it.
        self.call({"enable": True, "server": "127.0.0.1", "port": self.port, "protocol": "tcp", "ssl": False,
                   "format": "bsd", "level_filter": "", "app_filter": {}})
        with open(ROOT + "/var/run/pkg-Orvanel-client.pid") as f:
            self.pid = int(f.read().split()[0])
        wait_socket(self.sock)

    def stop(self):
        self.call({"enable": False})
        self.pid = None


class Rsyslog:
    def __init__(self, port, cpus, work, assisted, journal=False):
        self.name = "rsyslog_da" if assisted else "rsyslog_default"
        self.cpus, self.dir = cpus, os.path.join(work, self.name + ("_journal" if journal else ""))
        self.sock = os.path.join(self.dir, "log.sock")
        os.makedirs(self.dir, exist_ok=True)
        queue = ('\n           queue.type="LinkedList" queue.filename="fwdq" queue.size="10000"'
                 '\n           queue.maxDiskSpace="1g" queue.saveOnShutdown="on"'
                 '\n           action.resumeRetryCount="-1" action.resumeInterval="1"') if assisted else ""
        # imjournal reads the local journal; its records go to the same
        # forwarding action.
        journal_input = (f'\nmodule(load="imjournal" StateFile="{self.dir}/journal.state" Ratelimit.Interval="0")'
                         if journal else "")
        self.conf = os.path.join(self.dir, "fwd.conf")
        with open(self.conf, "w") as f:
            f.write(f'''global(workDirectory="{self.dir}" maxMessageSize="{MAX_MESSAGE}")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="{self.sock}" RateLimit.Interval="0" ruleset="fwd"){journal_input}
ruleset(name="fwd") {{
    action(type="omfwd" target="127.0.0.1" port="{port}" protocol="tcp" TCP_Framing="octet-counted"{queue})
}}
{"call fwd" if journal else ""}
''')
        self.proc = None
        self.pid = None

    def start(self):
        self.proc = subprocess.Popen(pinned(self.cpus, ["/usr/sbin/rsyslogd", "-n", "-f", self.conf, "-i",
                                                        os.path.join(self.dir, "pid")]),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        wait_socket(self.sock)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.pid = None
        # Each run begins with an empty queue.
        for name in os.listdir(self.dir):
            if name.startswith("fwdq"):
                os.unlink(os.path.join(self.dir, name))


def wait_socket(path, bound=10):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return
        time.sleep(0.02)
    raise RuntimeError(f"no socket {path} after {bound} s")


class Bench:
    def __init__(self, args):
        self.args = args
        self.out = open(args.out, "a")
        self.work = tempfile.mkdtemp()
        self.cpus = tuple(args.cpus.split("/")) if args.cpus else default_cpus()
        if self.cpus is not None and len(self.cpus) != 3:
            sys.exit("client_bench: --cpus is LOAD/RECEIVER/FORWARDER")
        self.load_cpus, self.recv_cpus, self.fwd_cpus = self.cpus or (None, None, None)
        self.load = os.path.join(args.build, "bin", "client_load")
        self.receiver = Receiver(os.path.join(args.build, "bin", "client_receiver"), self.recv_cpus)
        sides = {"orvanel": lambda: Orvanel(self.receiver.port, self.fwd_cpus, self.work),
                 "rsyslog_da": lambda: Rsyslog(self.receiver.port, self.fwd_cpus, self.work, True),
                 "rsyslog_default": lambda: Rsyslog(self.receiver.port, self.fwd_cpus, self.work, False)}
        self.sides = [sides[s]() for s in args.sides.split(",")]

    def emit(self, record):
        self.out.write(json.dumps(record) + "\n")
        self.out.flush()

    def token(self, what):
        return f"{what}-{random.randrange(1 << 40):x}"

    def run_load(self, sock, count, rate, token, size):
        return subprocess.Popen(pinned(self.load_cpus, [self.load, sock, str(count), str(rate), token, str(size)]),
                                stdout=subprocess.DEVNULL)

    def throughput(self, side, size, count, pair):
        token = self.token(side.name)
        self.receiver.expect(token, count)
        side.start()
        try:
            c0 = cpu_ticks(side.pid)
            t0 = time.monotonic_ns()
            load = self.run_load(side.sock, count, 0, token, size)
            got = self.receiver.wait_all(max(60, count * size / 20e6))
            c1 = cpu_ticks(side.pid)
            hwm = status_kib(side.pid, "VmHWM")
            load.wait(60)
            if got is None:
                got = self.receiver.count()
            pinned_to = allowed_cpus(side.pid)
        finally:
            side.stop()
        seconds = (got["last"] - t0) / 1e9 if got["last"] else float("nan")
        record = {"figure": "client", "side": side.name, "size": size, "pair": pair, "records": count,
                  "rate": got["distinct"] / seconds if seconds > 0 else 0.0,
                  "cpu_us": (c1 - c0) * 1e6 / CLK_TCK / count, "rss_mib": hwm / 1024,
                  "lost": count - got["distinct"], "duplicates": got["duplicates"], "cpus": pinned_to}
        print(f"{side.name:16} {size:5} B pair {pair:2}: {record['rate']:9,.0f} rec/s, {record['cpu_us']:6.2f} "
              f"µs CPU/rec, VmHWM {record['rss_mib']:.1f} MiB, lost {record['lost']}, cpus {pinned_to}",
              flush=True)
        self.emit(record)

    def restart(self, side, run, n=100000, rate=10000, size=100):
        token = self.token(side.name + "-restart")
        self.receiver.expect(token, n)
        side.start()
        try:
            load = self.run_load(side.sock, n, rate, token, size)
            time.sleep(2)
            self.receiver.down()
            c_down = cpu_ticks(side.pid)
            time.sleep(5)
            c_back = cpu_ticks(side.pid)
            up_at = time.monotonic_ns()
            self.receiver.up()
            load.wait(30)
            got = self.receiver.wait_all(20) or self.receiver.count()
            time.sleep(0.5)
            got = self.receiver.count()
        finally:
            side.stop()
        again = (got["after_up"] - up_at) / 1e9 if got["after_up"] else None
        record = {"figure": "client-restart", "side": side.name, "run": run, "records": n,
                  "lost": n - got["distinct"], "duplicates": got["duplicates"], "again_s": again,
                  "outage_cpu_ms": (c_back - c_down) * 1000 / CLK_TCK, "outage_s": 5}
        print(f"{side.name:16} restart {run}: lost {record['lost']} of {n}, duplicates {record['duplicates']}, "
              f"CPU during the outage {record['outage_cpu_ms']:.0f} ms, sending again after "
              + (f"{again:.2f} s" if again is not None else "never"), flush=True)
        self.emit(record)

    def backlog(self, side, n, size=100):
        token = self.token(side.name + "-backlog")
        self.receiver.down()
        self.receiver.expect(token, n)
        side.start()
        try:
            t0 = time.monotonic()
            load = self.run_load(side.sock, n, 0, token, size)
            load.wait(300)
            queued_s = time.monotonic() - t0
            # Taken in once the forwarder stops working on it.
            last, deadline = -1, time.monotonic() + 120
            while time.monotonic() < deadline:
                now = cpu_ticks(side.pid)
                if now == last:
                    break
                last = now
                time.sleep(1)
            rss_queued = status_kib(side.pid, "VmRSS")
            up_at = time.monotonic_ns()
            self.receiver.up()
            got = self.receiver.wait_all(300) or self.receiver.count()
            time.sleep(0.5)
            got = self.receiver.count()
            hwm = status_kib(side.pid, "VmHWM")
        finally:
            side.stop()
        drain = (got["last"] - up_at) / 1e9 if got["last"] else None
        record = {"figure": "client-backlog", "side": side.name, "records": n, "size": size,
                  "queued_s": queued_s, "drain_s": drain, "rss_queued_mib": rss_queued / 1024,
                  "hwm_mib": hwm / 1024, "lost": n - got["distinct"], "duplicates": got["duplicates"]}
        print(f"{side.name:16} backlog of {n}: queued in {queued_s:.1f} s, drained in "
              + (f"{drain:.1f} s" if drain is not None else "never")
              + f", VmRSS queued {record['rss_queued_mib']:.1f} MiB, VmHWM {record['hwm_mib']:.1f} MiB, "
              f"lost {record['lost']}, duplicates {record['duplicates']}", flush=True)
        self.emit(record)

    def journal(self):
        """From the journal against rsyslog's imjournal, where the client reads
        journal files (--journal-directory). Both read the same files: in this
        mount namespace a tmpfs on /var/log/journal, the directory named by
        /etc/machine-id (the only one imjournal reads), files made by
        systemd-journal-remote after the forwarder has started."""
        with open("/etc/machine-id") as f:
            machine = f.read().strip()
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/var/log/journal"], check=True)
        directory = f"/var/log/journal/{machine}"
        with open(JOB) as f:
            job = f.read()
        sides = [s for s in self.sides if s.name in ("orvanel", "rsyslog_da")]
        journal_sides = {}
        for side in sides:
            if side.name == "orvanel":
                journal_sides[side.name] = side
            else:
                journal_sides[side.name] = Rsyslog(self.receiver.port, self.fwd_cpus, self.work, True,
                                                   journal=True)
        count = 100000 // (5 if self.args.quick else 1)
        try:
            with open(JOB, "a") as f:
                f.write(f"arg=--journal-directory\narg={directory}\n")
            for pair in range(self.args.pairs):
                for name, side in journal_sides.items():
                    subprocess.run(["rm", "-rf", directory])
                    os.makedirs(directory)
                    self.journal_run(side, directory, count, pair)
        finally:
            with open(JOB, "w") as f:
                f.write(job)
            subprocess.run(["umount", "/var/log/journal"])

    def journal_run(self, side, directory, count, pair):
        token = self.token(side.name + "-journal")
        export = os.path.join(self.work, "export")
        with open(export, "w") as f:
            for i in range(count):
                f.write(f"__REALTIME_TIMESTAMP={1798200000000000 + i}\n__MONOTONIC_TIMESTAMP={1000 + i}\n"
                        f"_BOOT_ID=0123456789abcdef0123456789abcdef\nMESSAGE={token} {i} "
                        f"{'x' * 64}\nPRIORITY=6\nSYSLOG_IDENTIFIER=bench\nSYSLOG_FACILITY=1\n_PID=42\n\n")
        self.receiver.expect(token, count)
        side.start()
        try:
            c0 = cpu_ticks(side.pid)
            t0 = time.monotonic_ns()
            with open(export) as f:
                subprocess.run(pinned(self.load_cpus, ["/lib/systemd/systemd-journal-remote",
                                                       f"--output={directory}/remote-{pair}.journal", "-"]),
                               stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            got = self.receiver.wait_all(60)
            c1 = cpu_ticks(side.pid)
            if got is None:
                got = self.receiver.count()
        finally:
            side.stop()
        seconds = (got["last"] - t0) / 1e9 if got["last"] else float("nan")
        record = {"figure": "client-journal", "side": side.name, "pair": pair, "records": count,
                  "rate": got["distinct"] / seconds if seconds > 0 else 0.0,
                  "cpu_us": (c1 - c0) * 1e6 / CLK_TCK / count, "lost": count - got["distinct"]}
        print(f"{side.name:16} journal pair {pair:2}: {record['rate']:9,.0f} rec/s, {record['cpu_us']:6.2f} "
              f"µs CPU/rec, lost {record['lost']}", flush=True)
        self.emit(record)

    def main(self):
        a = self.args
        with open("/proc/sys/net/unix/max_dgram_qlen") as f:
            qlen = int(f.read())
        self.emit({"figure": "client-setup", "cpus": "/".join(self.cpus) if self.cpus else None,
                   "max_dgram_qlen": qlen,
                   "nproc": os.cpu_count(), "pairs": a.pairs - 1, "quick": a.quick,
                   "rsyslog": " ".join(subprocess.run(["/usr/sbin/rsyslogd", "-v"], capture_output=True,
                                                      text=True).stdout.split()[:2])})
        print(f"cores: load {self.load_cpus}, receiver {self.recv_cpus}, forwarder {self.fwd_cpus}")
        if a.only_journal:
            self.journal()
            return
        for size in (int(s) for s in a.sizes.split(",") if s):
            count = RECORDS.get(size, 100000) // (5 if a.quick else 1)
            for pair in range(a.pairs):
                for side in self.sides:
                    self.throughput(side, size, count, pair)
        for run in range(1 if a.quick else a.restarts):
            for side in self.sides:
                self.restart(side, run)
        self.journal()
        if a.backlog:
            for side in self.sides:
                if side.name != "rsyslog_default":  # it keeps nothing while the receiver is away
                    self.backlog(side, a.backlog // 7 if a.quick else a.backlog)
            self.receiver.up()
        self.receiver.close()
        shutil.rmtree(self.work, ignore_errors=True)


def install(build):
    subprocess.run(["cmake", "--install", build, "--prefix", ROOT], check=True, stdout=subprocess.DEVNULL)
    with open(JOB, "a") as f:
        f.write(f"arg=--max-message-size\narg={MAX_MESSAGE}\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("out")
    p.add_argument("--pairs", type=int, default=12)
    p.add_argument("--quick", action="store_true")
    p.add_argument("--cpus", default=os.environ.get("CLIENT_BENCH_CPUS", ""))
    p.add_argument("--sizes", default="100,1024,8192")
    p.add_argument("--restarts", type=int, default=3)
    p.add_argument("--backlog", type=int, default=350000)
    p.add_argument("--sides", default="orvanel,rsyslog_da,rsyslog_default")
    p.add_argument("--only-journal", action="store_true")
    args = p.parse_args()
    install(args.build)
    bench = Bench(args)
    try:
        bench.main()
    finally:
        # The client service must not outlive the sandbox.
        subprocess.run([WEBAPI_CALL, "--module", MODULE, "YELT.Orvanel.Client", "1", "set", '{"enable":false}'],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
