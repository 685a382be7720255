#!/usr/bin/env python3
"""The web API server beside Debian's nginx, run by bench/run-all inside the
test sandbox with the package installed under its root.

usage: web_bench.py OUT_JSONL --pairs N --seconds S [--server-cpus 2,3]
                    [--wrk-cpus 4-7] [--connections 8,64,512] [--threads N]
                    [--sources 8] [--sources-lib PATH]
                    [--inprocess PATH_TO_host_core_bench] [--page-dir DIR]

webapi-server and nginx run side by side, both pinned to the same cores
with taskset, nginx as a normal process with its own configuration in a
temporary directory ("daemon off", as many workers as the server has cores)
serving the same answer bytes as static files. Two nginx run: one tuned as
a static server is (sendfile on, open_file_cache, so that a file is not
opened, examined, read and closed for each request while the server answers
from memory), against which the figures are judged, and one with nginx's
own defaults for comparison. wrk, pinned to other cores, with the same
connections and threads, signed in (cookie and X-CSRF-Token, a POST body),
keep-alive, its connections spread over the source addresses 127.0.0.1 to
127.0.0.N (bench/source_spread.c, preloaded), alternates between them: for
each pair and each number of connections, get, index.html and app.js on the
server and the tuned nginx (at the middle number, test as well, and the
untuned nginx), and get in process through the host core. One JSON line a
run goes to OUT_JSONL, and the servers' memory idle and loaded: VmRSS and
VmHWM, and Pss and private pages from smaps_rollup.
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = "/var/packages/Orvanel/target"
SERVER = ROOT + "/bin/webapi-server"
MODULE = ROOT + "/lib/YELT.Orvanel.Client.so"
HERE = os.path.dirname(os.path.abspath(__file__))
GET_PATH = "/webapi/YELT.Orvanel.Client/1/get"
TEST_PATH = "/webapi/YELT.Orvanel.Client/1/test"
START_WAIT = 30.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, bound=START_WAIT):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args[0]} ended with {proc.returncode} before it listened on {port}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port} after {bound} s")


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def memory_kib(pids):
    """VmRSS and VmHWM summed over the processes, in KiB."""
    rss = hwm = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1])
                    elif line.startswith("VmHWM:"):
                        hwm += int(line.split()[1])
        except OSError:
            pass
    return rss, hwm


def shares_kib(pids):
    """Pss and private (clean and dirty) summed over the processes, in KiB:
    VmRSS counts a shared library's pages in full in each process, so a sum
    over nginx's master and workers counts them once per process."""
    pss = private = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key == "Pss":
                        pss += int(rest.split()[0])
                    elif key in ("Private_Clean", "Private_Dirty"):
                        private += int(rest.split()[0])
        except OSError:
            pass
    return pss, private


class Client:
    """A signed-in session with the server."""

    def __init__(self, port, password):
        self.port = port
        status, headers, body = self.request("POST", "/webapi/auth/login", json.dumps({"password": password}), {})
        if status != 200:
            raise RuntimeError(f"login answered {status}: {body[:200]!r}")
        self.cookie = "; ".join(v.split(";", 1)[0] for k, v in headers if k.lower() == "set-cookie")
        self.csrf = json.loads(body)["data"]["csrf_token"]

    def request(self, method, path, body, headers):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            hdrs = dict(headers)
            if body is not None:
                hdrs["Content-Type"] = "application/json"
            conn.request(method, path, body=body, headers=hdrs)
            r = conn.getresponse()
            return r.status, r.getheaders(), r.read()
        finally:
            conn.close()

    def call(self, path, params):
        status, _, body = self.request("POST", path, json.dumps(params),
                                       {"Cookie": self.cookie, "X-CSRF-Token": self.csrf})
        if status != 200:
            raise RuntimeError(f"{path} answered {status}: {body[:200]!r}")
        return body

    def fetch(self, path):
        status, _, body = self.request("GET", path, None, {})
        if status != 200:
            raise RuntimeError(f"{path} answered {status}")
        return body


def start_receiver(work):
    port = free_port()
    os.makedirs(f"{work}/recv", exist_ok=True)
    with open(f"{work}/recv.conf", "w") as f:
        f.write(f'global(workDirectory="{work}/recv")\nmodule(load="imtcp")\n'
                f'input(type="imtcp" port="{port}")\n'
                f'action(type="omfile" file="{work}/recv.log")\n')
    proc = subprocess.Popen(["/usr/sbin/rsyslogd", "-n", "-f", f"{work}/recv.conf", "-i", f"{work}/recv.pid"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port, proc)
    return proc, port


# What a static file server is given to serve files from memory as the
# server does: files sent by the kernel, and their descriptors and stat kept
# between requests.
NGINX_TUNED = """    sendfile on;
    tcp_nopush on;
    open_file_cache max=64 inactive=600s;
    open_file_cache_valid 600s;
    open_file_cache_errors on;
"""


def nginx_conf(work, name, www, port, workers, tuned):
    return f"""daemon off;
worker_processes {workers};
pid {work}/{name}.pid;
error_log {work}/{name}-error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {work}/{name}-body;
    proxy_temp_path {work}/{name}-proxy;
    fastcgi_temp_path {work}/{name}-fastcgi;
    uwsgi_temp_path {work}/{name}-uwsgi;
    scgi_temp_path {work}/{name}-scgi;
{NGINX_TUNED if tuned else ""}    keepalive_requests 1000000;
    keepalive_timeout 60s;
    types {{ text/html html; application/javascript js; text/css css; }}
    server {{
        listen 127.0.0.1:{port} reuseport;
        root {www};
        # The answers of the web API are POSTed for; a static file answers
        # only GET, so the refusal is turned into the file itself.
        location /webapi/ {{
            default_type application/json;
            error_page 405 =200 $uri;
        }}
    }}
}}
"""


def wrk(args, url, env_extra, seconds, connections):
    env = dict(os.environ)
    env.update(env_extra)
    if args.sources_lib:
        env["LD_PRELOAD"] = args.sources_lib
        env["WEB_BENCH_SOURCES"] = str(args.sources)
    threads = min(args.threads, connections)
    cmd = ["taskset", "-c", args.wrk_cpus, "wrk", f"-t{threads}", f"-c{connections}",
           f"-d{seconds}s", "--timeout", "5s", "-s", os.path.join(HERE, "web_bench.lua"), url]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=seconds + 60)
    for line in out.stdout.splitlines():
        if line.startswith("WEB_BENCH "):
            r = json.loads(line[len("WEB_BENCH "):])
            # Refusals (a busy server's 503) are answers too, but not the
            # call's: the rate counts only the successful ones.
            r["all_rps"] = r["rps"]
            r["rps"] = max(r["requests"] - r["non2xx"], 0) / r["seconds"]
            return r
    raise RuntimeError(f"wrk gave no result: {out.stdout} {out.stderr}")


def inprocess(args, seconds):
    cmd = ["taskset", "-c", args.server_cpus, args.inprocess, "--parallel_only", f"--threads={args.inprocess_threads}",
           f"--side_time={seconds}", "--benchmark_format=json"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 120)
    doc = json.loads(out.stdout)
    for b in doc["benchmarks"]:
        if b.get("error_occurred"):
            raise RuntimeError("in-process get: " + b.get("error_message", ""))
        return {"rps": b["items_per_second"], "p50_us": None, "p99_us": None, "errors": 0, "non2xx": 0}
    raise RuntimeError("in-process get gave no result: " + out.stderr)


def make_page_dir(work, given):
    """The page's files: those given, or files of the real page's sizes."""
    if given and os.path.exists(os.path.join(given, "index.html")):
        return given
    page = f"{work}/page"
    os.makedirs(page, exist_ok=True)
    with open(f"{page}/index.html", "w") as f:
        f.write("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Orvanel</title>"
                "<script src=\"app.js\" defer></script></head><body>\n" + "<p>settings</p>\n" * 300
                + "</body></html>\n")
    with open(f"{page}/app.js", "w") as f:
        f.write("'use strict';\n" + "function f(x) { return x + 1; }\n" * 500)
    return page


def cpu_count(cpus):
    return int(subprocess.run(["taskset", "-c", cpus, "nproc"], capture_output=True, text=True, check=True).stdout)


def start_nginx(work, name, www, cpus, workers, tuned):
    port = free_port()
    with open(f"{work}/{name}.conf", "w") as f:
        f.write(nginx_conf(work, name, www, port, workers, tuned))
    proc = subprocess.Popen(["taskset", "-c", cpus, "/usr/sbin/nginx", "-p", work, "-e", f"{work}/{name}-error.log",
                             "-c", f"{work}/{name}.conf"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port, proc)
    return proc, port


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--pairs", type=int, default=12)
    p.add_argument("--seconds", type=int, default=2)
    p.add_argument("--server-cpus", default="2,3")
    p.add_argument("--wrk-cpus", default="4-7")
    p.add_argument("--connections", default="8,64,512")
    # 0: one for each core that wrk runs on.
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--sources", type=int, default=8)
    p.add_argument("--sources-lib", default="")
    p.add_argument("--inprocess", default="")
    # The server runs get on its I/O threads, one for each of its cores; in
    # process it gets as many (0: the server's cores).
    p.add_argument("--inprocess-threads", type=int, default=0)
    p.add_argument("--page-dir", default=ROOT + "/www/admin")
    p.add_argument("--server-arg", action="append", default=[])
    args = p.parse_args()
    args.cores = cpu_count(args.server_cpus)
    if args.threads == 0:
        args.threads = cpu_count(args.wrk_cpus)
    if args.inprocess_threads == 0:
        args.inprocess_threads = args.cores
    counts = [int(c) for c in args.connections.split(",") if c]
    # The figures shown once, for scale and comparison, at the middle count.
    middle = counts[len(counts) // 2]
    out = open(args.out, "a")

    def record(obj):
        out.write(json.dumps(obj) + "\n")
        out.flush()

    if not os.access(SERVER, os.X_OK):
        record({"figure": "setup", "skipped": "webapi-server is not part of this build"})
        print("web_bench: webapi-server is not built; the web figures are skipped", file=sys.stderr)
        return 0

    work = tempfile.mkdtemp(prefix="web-bench.")
    # nginx's workers give up root and must still read the files.
    os.chmod(work, 0o755)
    procs = []
    try:
        receiver, recv_port = start_receiver(work)
        procs.append(receiver)

        page = make_page_dir(work, args.page_dir)
        password = "bench-" + os.urandom(8).hex()
        with open(f"{work}/password", "w") as f:
            f.write(password + "\n")
        os.chmod(f"{work}/password", 0o600)
        sport = free_port()
        server_args = ["--listen", f"127.0.0.1:{sport}", "--module", MODULE, "--password-file",
                       f"{work}/password", "--page-dir", page] + args.server_arg
        server = subprocess.Popen(["taskset", "-c", args.server_cpus, SERVER] + server_args,
                                  stdout=open(f"{work}/server.log", "w"), stderr=subprocess.STDOUT)
        procs.append(server)
        wait_listening(sport, server)
        client = Client(sport, password)

        test_params = {"enable": True, "server": "127.0.0.1", "port": recv_port, "protocol": "tcp",
                       "ssl": False, "format": "ietf", "server_type": "ip"}
        bodies = {
            GET_PATH: client.call(GET_PATH, {}),
            TEST_PATH: client.call(TEST_PATH, test_params),
            "/index.html": client.fetch("/index.html"),
            "/app.js": client.fetch("/app.js"),
        }
        www = f"{work}/www"
        for path, body in bodies.items():
            os.makedirs(os.path.dirname(www + path), exist_ok=True)
            with open(www + path, "wb") as f:
                f.write(body)
        nginx, nport = start_nginx(work, "nginx", www, args.server_cpus, args.cores, tuned=True)
        procs.append(nginx)
        plain, pport = start_nginx(work, "nginx-untuned", www, args.server_cpus, args.cores, tuned=False)
        procs.append(plain)
        # Each serves the same bytes for the same requests.
        for port in (nport, pport):
            nclient = Client.__new__(Client)
            nclient.port, nclient.cookie, nclient.csrf = port, client.cookie, client.csrf
            for path, body in bodies.items():
                got = nclient.call(path, {}) if path.startswith("/webapi/") else nclient.fetch(path)
                if got != body:
                    raise RuntimeError(f"nginx on {port} answers {path} with other bytes")

        nginx_pids = lambda: [nginx.pid] + children(nginx.pid)
        # taskset execs the server in place, so the pid is the server's.
        idle = {"webapi-server": memory_kib([server.pid]), "nginx": memory_kib(nginx_pids())}
        idle_shares = {"webapi-server": shares_kib([server.pid]), "nginx": shares_kib(nginx_pids())}

        record({"figure": "setup", "wrk": f"-t{args.threads}", "connections": counts, "middle": middle,
                "sources": args.sources if args.sources_lib else 1, "wrk_cpus": args.wrk_cpus,
                "server_cpus": args.server_cpus, "nginx_workers": args.cores, "seconds": args.seconds,
                "server_args": " ".join("FILE" if a.startswith(work) else a for a in server_args),
                "nginx_version": subprocess.run(["/usr/sbin/nginx", "-v"], capture_output=True,
                                                text=True).stderr.strip().split("/")[-1],
                "nginx_tuned": " ".join(NGINX_TUNED.split()),
                "inprocess_threads": args.inprocess_threads})
        signed = {"WEB_BENCH_COOKIE": client.cookie, "WEB_BENCH_CSRF": client.csrf}
        figures = [
            ("get", GET_PATH, dict(signed, WEB_BENCH_METHOD="POST", WEB_BENCH_BODY="{}")),
            ("test", TEST_PATH, dict(signed, WEB_BENCH_METHOD="POST", WEB_BENCH_BODY=json.dumps(test_params))),
            ("index.html", "/index.html", {"WEB_BENCH_METHOD": "GET"}),
            ("app.js", "/app.js", {"WEB_BENCH_METHOD": "GET"}),
        ]
        for pair in range(args.pairs):
            for connections in counts:
                for name, path, env in figures:
                    # test is bound by rsyslog's accepts, not by either
                    # server: shown once, at the middle count.
                    if name == "test" and connections != middle:
                        continue
                    sides = [("webapi-server", sport), ("nginx", nport)]
                    if connections == middle and name != "test":
                        sides.append(("nginx-untuned", pport))
                    for side, port in sides:
                        # The last run's connections are closed by the time
                        # the next begins, on either side.
                        time.sleep(0.3)
                        r = wrk(args, f"http://127.0.0.1:{port}{path}", env, args.seconds, connections)
                        r.update({"figure": name, "side": side, "pair": pair, "connections": connections})
                        record(r)
                        print(f"web {name} -c{connections} {side} pair {pair}: {r['rps']:.0f} req/s, "
                              f"p99 {r['p99_us']:.0f} us" + (f", {r['non2xx']} not 2xx" if r["non2xx"] else "")
                              + (f", {r['errors']} errors" if r["errors"] else ""), flush=True)
            if args.inprocess:
                r = inprocess(args, args.seconds)
                r.update({"figure": "get", "side": "in-process", "pair": pair, "connections": middle})
                record(r)
        loaded = {"webapi-server": memory_kib([server.pid]), "nginx": memory_kib(nginx_pids())}
        loaded_shares = {"webapi-server": shares_kib([server.pid]), "nginx": shares_kib(nginx_pids())}
        for side in ("webapi-server", "nginx"):
            pss, private = idle_shares[side]
            lpss, lprivate = loaded_shares[side]
            record({"figure": "memory", "side": side, "rss_mib": idle[side][0] / 1024,
                    "hwm_mib": loaded[side][1] / 1024, "pss_mib": pss / 1024, "private_mib": private / 1024,
                    "loaded_pss_mib": lpss / 1024, "loaded_private_mib": lprivate / 1024})
    finally:
        for proc in reversed(procs):
            stop(proc)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
