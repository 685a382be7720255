#!/usr/bin/env python3
"""Writes the generated sections of docs/performance.md from one run of
bench/run-all.

usage: report.py RESULTS_DIR DOC

RESULTS_DIR holds what the benchmarks left: meta.json (the machine and the
command), send.json and host.json (Google Benchmark's JSON), client.jsonl and
web.jsonl (one JSON object a run), objects.json (the shared objects loaded).
Each section of DOC between "<!-- generated: NAME -->" and
"<!-- end generated: NAME -->" is replaced; a section that DOC lacks is
added at its end. Everything else in DOC stays as it is.

Every figure is a set of alternating pairs, A then B, numbered from 0; pair
0 is the warm-up and is left out. A pair's ratio is A/B of the time (or of
the rate, for rates); the report gives the median of the ratios and their
range.
"""
import json
import os
import re
import statistics
import sys


def load_json(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def load_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def gb_runs(doc):
    """Google Benchmark's runs as {figure: {side: {pair: run}}}; errors kept."""
    out = {}
    if not doc:
        return out
    for b in doc.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        parts = b["name"].split("/")
        if len(parts) < 3 or not parts[2].isdigit():
            continue
        out.setdefault(parts[0], {}).setdefault(parts[1], {})[int(parts[2])] = b
    return out


def to_us(run):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def pairs_of(sides, a, b, value):
    """[(pair, A value, B value)] for the measured pairs (the warm-up left out)."""
    sa, sb = sides.get(a, {}), sides.get(b, {})
    got = []
    for p in sorted(set(sa) & set(sb)):
        if p == 0 and len(sa) > 1:
            continue
        va, vb = value(sa[p]), value(sb[p])
        if va is None or vb is None:
            continue
        got.append((p, va, vb))
    return got


def gb_value(run):
    if run.get("error_occurred"):
        return None
    return to_us(run)


def errors_of(sides):
    msgs = set()
    for runs in sides.values():
        for r in runs.values():
            if r.get("error_occurred"):
                msgs.add(r.get("error_message", "error"))
    return sorted(msgs)


def spread(values):
    return statistics.median(values), min(values), max(values)


def fmt_time(us):
    if us >= 10000:
        return f"{us / 1000:.1f} ms"
    if us >= 1000:
        return f"{us / 1000:.2f} ms"
    if us >= 10:
        return f"{us:.0f} µs"
    if us >= 1:
        return f"{us:.1f} µs"
    return f"{us * 1000:.0f} ns"


def fmt_num(x):
    # Two decimals, or two significant digits below 0.1, so that a small
    # ratio does not read as nothing.
    return f"{x:.2f}" if abs(x) >= 0.1 else f"{x:.2g}"


def fmt_ratio(values):
    m, lo, hi = spread(values)
    return f"{fmt_num(m)} ({fmt_num(lo)}–{fmt_num(hi)})"


def time_row(label, sides, a, b, extra=""):
    got = pairs_of(sides, a, b, gb_value)
    if not got:
        errs = "; ".join(errors_of(sides)) or "not measured"
        return f"| {label} | – | – | – | 0 | {errs} |"
    ra = [x[1] for x in got]
    rb = [x[2] for x in got]
    ratios = [x[1] / x[2] for x in got]
    return (f"| {label} | {fmt_time(statistics.median(ra))} | {fmt_time(statistics.median(rb))} | "
            f"{fmt_ratio(ratios)} | {len(got)} | {extra} |")


def header(meta):
    lines = [
        f"Made by `{meta.get('command', 'sh bench/run-all')}` on {meta.get('date', '?')}, "
        f"commit {meta.get('commit', '?')}: `nproc` {meta.get('nproc', '?')}, "
        f"load average {meta.get('loadavg', '?')} at the start"
        + (", a short run (`--quick`)" if meta.get("quick") else "")
        + (f"; this run measured only: {', '.join(meta['parts'])} (`--parts`), the other sections are of an earlier run"
           if meta.get("parts") and set(meta["parts"]) != set(PARTS) else "") + ".",
        "",
        f"Each figure: {meta.get('pairs', '?')} pairs A B after one warm-up pair, "
        "all in this one run; the ratio is the median of the per-pair ratios A/B, "
        "with the lowest and highest in brackets. Absolute times are medians over the pairs "
        "and do not carry over to another machine; the ratios do.",
    ]
    return "\n".join(lines)


def section_send(send):
    fig = gb_runs(send)
    rows = [
        "| figure | A | B | A / B median (range) | pairs | note |",
        "|---|---|---|---|---|---|",
        time_row("test message over TCP: webapi-call (A) / logger --tcp (B)", fig.get("send-tcp", {}),
                 "webapi-call", "logger"),
        time_row("test message over TLS: webapi-call (A) / logger --tcp (B)", fig.get("send-tls", {}),
                 "webapi-call", "logger", "logger has no TLS: its plain TCP is the reference"),
        time_row("test message over UDP: webapi-call (A) / logger --udp (B)", fig.get("send-udp", {}),
                 "webapi-call", "logger", "A includes the 200 ms refusal wait; see below"),
    ]
    udp = pairs_of(fig.get("send-udp", {}), "webapi-call", "logger", gb_value)
    wait = pairs_of(fig.get("sender-udp", {}), "udp", "tcp", gb_value)
    if udp and wait:
        # The wait is what the sender's UDP send takes beyond a TCP send.
        w = statistics.median([x[1] - x[2] for x in wait])
        ratios = [(x[1] - w) / x[2] for x in udp]
        rows.append(f"| test message over UDP less the refusal wait: webapi-call (A) / logger --udp (B) | "
                    f"{fmt_time(statistics.median([x[1] for x in udp]) - w)} | "
                    f"{fmt_time(statistics.median([x[2] for x in udp]))} | {fmt_ratio(ratios)} | {len(udp)} | "
                    f"the wait, {fmt_time(w)}, taken off A |")
    rows.append(time_row("sender in process: UDP (A) / TCP (B)", fig.get("sender-udp", {}), "udp", "tcp",
                         "A is the refusal wait: an ICMP refusal arrives within it or the datagram counts as sent"))
    rows.append(time_row("sender in process: TLS (A) / TCP (B)", fig.get("sender-tls", {}), "tls", "tcp",
                         "a full handshake with each message"))
    return "\n".join(rows)


def section_startup(send, objects):
    fig = gb_runs(send)
    rows = [
        "| figure | A | B | A / B median (range) | pairs | shared objects of A |",
        "|---|---|---|---|---|---|",
        time_row("`webapi-call … get` (A) / static C program that does nothing (B)", fig.get("startup-get", {}),
                 "webapi-call", "empty", str(objects.get("get", "?")) if objects else "?"),
        time_row("`webapi-call --help` (A) / static C program that does nothing (B)", fig.get("startup-help", {}),
                 "webapi-call", "empty", str(objects.get("help", "?")) if objects else "?"),
    ]
    tcp = pairs_of(fig.get("send-tcp", {}), "webapi-call", "logger", gb_value)
    if tcp:
        rows.append("")
        rows.append(f"A whole `webapi-call` test message over TCP costs {fmt_ratio([x[1] / x[2] for x in tcp])} "
                    "times a `logger` process sending the same over TCP (first table).")
    if objects and objects.get("list"):
        rows.append("")
        rows.append(f"The shared objects that `webapi-call … get` loads ({objects['get']}, the program and the "
                    f"loader itself not counted; limit {objects.get('limit', '?')}): "
                    + ", ".join(f"`{n}`" for n in objects["list"]) + ".")
    return "\n".join(rows)


METHOD_NOTES = {
    "get": "floor: read client.conf, the pid file and the process's stat",
    "set": "enable false on a stopped service; floor: read client.conf, the job test, client.conf and "
           "enable_services each replaced atomically (fsync)",
    "test": "TCP to rsyslogd; floor: connect, write, close",
    "upload": "floor: cp, openssl x509 -hash and ln run directly",
    "download": "floor: access and read of the package CA",
}


def section_host(host):
    fig = gb_runs(host)
    rows = [
        "| method | handler with its check (A) | floor (B) | A / B median (range) | pairs | floor |",
        "|---|---|---|---|---|---|",
    ]
    for m in ["get", "set", "test", "upload", "download"]:
        rows.append(time_row(m, fig.get(m, {}), "handler", "floor", METHOD_NOTES[m]))
    rows += [
        "",
        "| check function | check (A) | request and response alone (B) | A / B median (range) | pairs | |",
        "|---|---|---|---|---|---|",
    ]
    for m in ["get", "set", "test", "upload", "download"]:
        name = {"get": "AlwaysAllowCheck (get)", "set": "ClientSetCheck", "test": "ClientTestCheck",
                "upload": "AlwaysAllowCheck (upload)", "download": "AlwaysAllowCheck (download)"}[m]
        rows.append(time_row(name, fig.get("check-" + m, {}), "check", "floor"))
    return "\n".join(rows)


def section_client(client):
    setup = next((r for r in client if r.get("figure") == "client-setup"), {})
    runs = [r for r in client if r.get("figure") == "client"]
    if not runs:
        return "Not measured in this run."
    sides = [("orvanel", "orvanel-client"), ("rsyslog_da", "rsyslog, disk-assisted"),
             ("rsyslog_default", "rsyslog, default")]
    by = {}
    for r in runs:
        by.setdefault(r.get("size", 123), {}).setdefault(r["side"], {})[r["pair"]] = r

    def measured(size):
        s = by[size]
        common = set(s.get("orvanel", {}))
        for name, _ in sides[1:]:
            common &= set(s.get(name, {})) if name in s else common
        return sorted(p for p in common if p != 0 or len(common) == 1)

    def med(size, side, key, ps):
        vals = [by[size][side][p][key] for p in ps if p in by[size].get(side, {})]
        return statistics.median(vals) if vals else None

    def ratios(size, key, other, ps):
        s = by[size]
        return [s["orvanel"][p][key] / s[other][p][key] for p in ps
                if p in s.get(other, {}) and s[other][p][key]]

    def size_label(size):
        return f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} B"

    lines = []
    if setup:
        cpus = (setup.get("cpus") or "").split("/")
        where = (f"load generator on core {cpus[0]}, receiver on core {cpus[1]}, the forwarder (each side) on "
                 f"cores {cpus[2]}") if len(cpus) == 3 else "not pinned (too few cores)"
        lines += [f"Pinned with `taskset`: {where}. {setup.get('rsyslog', 'rsyslogd')}. "
                  f"Records per run: " + ", ".join(f"{size_label(s)} {by[s]['orvanel'][min(by[s]['orvanel'])]['records']:,}"
                                                  for s in sorted(by) if by[s].get("orvanel")) + ".", ""]
    goals = {}
    # The rate and the CPU per record: a row a record size with the three
    # sides, A's ratios to B and C, and the goal on A / B.
    def goal_table(heading, key, cell, figure, met_when, with_pairs):
        table = [heading, "|---|" + "---|" * (6 + with_pairs)]
        for size in sorted(by):
            ps = measured(size)
            if not ps:
                continue
            rb, rc = ratios(size, key, "rsyslog_da", ps), ratios(size, key, "rsyslog_default", ps)
            met = bool(rb) and met_when(statistics.median(rb))
            goals[f"{figure} at {size_label(size)}"] = met
            cells = [cell(v) if v is not None else "–" for v in (med(size, n, key, ps) for n, _ in sides)]
            table.append(f"| {size_label(size)} | " + " | ".join(cells) + f" | {fmt_ratio(rb) if rb else '–'} | "
                         f"{fmt_ratio(rc) if rc else '–'} | " + (f"{len(ps)} | " if with_pairs else "")
                         + f"{goal(met) if rb else '–'} |")
        return table

    lines += goal_table("| records | orvanel-client (A) | rsyslog, disk-assisted (B) | rsyslog, default (C) | "
                        "A / B rate | A / C rate | pairs | goal: A / B ≥ 1.5 |",
                        "rate", lambda v: f"{v:,.0f}/s", "rate", lambda r: r >= 1.5, True)
    lines += [""] + goal_table("| records | CPU per record: A | B | C | A / B CPU | A / C CPU | goal: A / B ≤ 0.6 |",
                               "cpu_us", lambda v: f"{v:.1f} µs", "CPU per record", lambda r: r <= 0.6, False)
    lines += [
        "",
        "| records | peak RSS (VmHWM, median): A | B | C | lost, all pairs: A | B | C | duplicates: A | B | C |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for size in sorted(by):
        ps = measured(size)
        if not ps:
            continue
        rss = [f"{v:.1f} MiB" if v is not None else "–" for v in (med(size, n, "rss_mib", ps) for n, _ in sides)]
        lost = [str(sum(by[size][n][p]["lost"] for p in ps if p in by[size].get(n, {}))) for n, _ in sides]
        dup = [str(sum(by[size][n][p].get("duplicates", 0) for p in ps if p in by[size].get(n, {})))
               for n, _ in sides]
        lines.append(f"| {size_label(size)} | " + " | ".join(rss + lost + dup) + " |")

    rest = [r for r in client if r.get("figure") == "client-restart"]
    if rest:
        lines += [
            "",
            "Receiver restart: 100 000 records of 100 B at 10 000 a second, the receiver away for 5 s after 2 s "
            f"({max(r.get('run', 0) for r in rest) + 1} run(s) a side, alternating).",
            "",
            "| side | lost, each run | duplicates, each run | CPU during the 5 s outage (median; range) | sending again after (median) | goal |",
            "|---|---|---|---|---|---|",
        ]
        runs_of = {name: [r for r in rest if r["side"] == name] for name, _ in sides}
        outage = {name: statistics.median([r["outage_cpu_ms"] for r in rs]) for name, rs in runs_of.items() if rs}
        outage_goal = ""
        if "orvanel" in outage and "rsyslog_da" in outage:
            met = outage["orvanel"] <= outage["rsyslog_da"]
            goals["CPU during the outage"] = met
            outage_goal = f"CPU during the outage ≤ rsyslog disk-assisted's: {goal(met)}"
        for name, label in sides:
            rs = runs_of[name]
            if not rs:
                continue
            cpu = [r["outage_cpu_ms"] for r in rs]
            again = [r["again_s"] for r in rs if r.get("again_s") is not None]
            lines.append(f"| {label} | {', '.join(str(r['lost']) for r in rs)} | "
                         f"{', '.join(str(r['duplicates']) for r in rs)} | "
                         f"{statistics.median(cpu):.0f} ms ({min(cpu):.0f}–{max(cpu):.0f}) | "
                         + (f"{statistics.median(again):.2f} s" if again else "never") + (
                             f" ({len(rs) - len(again)} runs never)" if again and len(again) < len(rs) else "")
                         + f" | {outage_goal if name == 'orvanel' else ''} |")

    backlog = [r for r in client if r.get("figure") == "client-backlog"]
    if backlog:
        lines += [
            "",
            f"Backlog: {backlog[0]['records']:,} records of {backlog[0].get('size', 100)} B sent while the "
            "receiver is away, then the receiver back.",
            "",
            "| side | taken in | time to drain | drained at | VmRSS with the backlog queued | VmHWM | lost | duplicates |",
            "|---|---|---|---|---|---|---|---|",
        ]
        for name, label in sides:
            for r in (r for r in backlog if r["side"] == name):
                drain = r.get("drain_s")
                lines.append(f"| {label} | {r['queued_s']:.1f} s | " + (f"{drain:.1f} s" if drain else "never")
                             + " | " + (f"{r['records'] / drain:,.0f}/s" if drain else "–")
                             + f" | {r['rss_queued_mib']:.1f} MiB | {r['hwm_mib']:.1f} MiB | {r['lost']} | "
                             f"{r['duplicates']} |")

    journal = [r for r in client if r.get("figure") == "client-journal"]
    jby = {}
    for r in (r for r in journal if "side" in r):
        jby.setdefault(r["side"], {})[r["pair"]] = r
    jo, jr = jby.get("orvanel", {}), jby.get("rsyslog_da", {})
    jps = sorted(p for p in set(jo) & set(jr) if p != 0 or len(jo) == 1)
    if jps:
        jratios = [jo[p]["rate"] / jr[p]["rate"] for p in jps if jr[p]["rate"]]
        met = bool(jratios) and statistics.median(jratios) >= 1.0
        goals["rate from the journal"] = met
        lines += ["", f"From the journal: {jo[jps[0]]['records']:,} entries written by systemd-journal-remote "
                  "after the forwarder started, into files that both read.", "",
                  "| | orvanel-client `--journal-directory` (A) | rsyslog `imjournal`, disk-assisted (B) | A / B | pairs | goal: A / B ≥ 1.0 |",
                  "|---|---|---|---|---|---|",
                  f"| rate | {statistics.median([jo[p]['rate'] for p in jps]):,.0f}/s | "
                  f"{statistics.median([jr[p]['rate'] for p in jps]):,.0f}/s | {fmt_ratio(jratios)} | {len(jps)} | "
                  f"{goal(met)} |",
                  f"| CPU per record | {statistics.median([jo[p]['cpu_us'] for p in jps]):.1f} µs | "
                  f"{statistics.median([jr[p]['cpu_us'] for p in jps]):.1f} µs | | | |",
                  f"| lost, all pairs | {sum(jo[p]['lost'] for p in jps)} | {sum(jr[p]['lost'] for p in jps)} | | | |"]
    if goals:
        missed = [k for k, v in goals.items() if not v]
        lines += ["", "Goals met: " + str(sum(goals.values())) + f" of {len(goals)}"
                  + (" (not met: " + ", ".join(missed) + ")." if missed else ".")]
    return "\n".join(lines)


# The parts of a run (bench/run-all --parts).
PARTS = ("send", "host", "web", "client")


def goal(met):
    return "met" if met else "**not met**"


def section_web(web, meta):
    runs = [r for r in web if r.get("figure") not in ("memory", "setup")]
    setup = next((r for r in web if r.get("figure") == "setup"), None)
    if not runs:
        why = setup.get("skipped") if setup else None
        return "Not measured in this run" + (f": {why}." if why else ".")
    by = {}
    for r in runs:
        key = (r["figure"], r.get("connections", 64))
        by.setdefault(key, {}).setdefault(r["side"], {})[r["pair"]] = r
    counts = sorted({c for _, c in by})
    middle = setup.get("middle", counts[len(counts) // 2]) if setup else counts[len(counts) // 2]

    def rate_pairs(fig, conns, a, b):
        sides = by.get((fig, conns), {})
        sa, sb = sides.get(a, {}), sides.get(b, {})
        ps = sorted(p for p in set(sa) & set(sb) if p != 0 or len(sa) == 1)
        return [(sa[p], sb[p]) for p in ps if sa[p].get("rps") is not None and sb[p].get("rps")]

    def lat(side_runs):
        if not side_runs or side_runs[0].get("p50_us") is None:
            return "–"
        return (f"{fmt_time(statistics.median([r['p50_us'] for r in side_runs]))} / "
                f"{fmt_time(statistics.median([r['p99_us'] for r in side_runs]))}")

    rows = []
    if setup:
        rows.append(f"wrk {setup.get('wrk', '')} on cores {setup.get('wrk_cpus')}, its connections spread over "
                    f"{setup.get('sources', 1)} source addresses (127.0.0.1 to 127.0.0.{setup.get('sources', 1)}); "
                    f"both servers on cores {setup.get('server_cpus')}; webapi-server "
                    f"`{setup.get('server_args', '')}`; nginx {setup.get('nginx_version', '')} with "
                    f"{setup.get('nginx_workers')} workers, tuned: `{setup.get('nginx_tuned', '')}`; "
                    f"{setup.get('seconds')} s a run.")
        rows.append("")
    rows += [
        "| figure | connections | A req/s | B req/s | A / B rate, median (range) | A p50 / p99 | B p50 / p99 "
        "| A not 2xx or failed | pairs | goal |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    lines = []
    for conns in counts:
        lines += [
            ("get", conns, "`get`: webapi-server (A) / tuned nginx, static copy of the answer (B)", "webapi-server",
             "nginx", "get-nginx"),
            ("index.html", conns, "`index.html`: webapi-server (A) / tuned nginx (B)", "webapi-server", "nginx",
             "page"),
            ("app.js", conns, "`app.js`: webapi-server (A) / tuned nginx (B)", "webapi-server", "nginx", "page"),
        ]
    lines += [
        ("test", middle, "`test`: webapi-server (A) / tuned nginx, static copy of the answer (B)", "webapi-server",
         "nginx", ""),
        ("get", middle, "`get`: webapi-server (A) / untuned nginx (B)", "webapi-server", "nginx-untuned", ""),
        ("index.html", middle, "`index.html`: webapi-server (A) / untuned nginx (B)", "webapi-server",
         "nginx-untuned", ""),
        ("app.js", middle, "`app.js`: webapi-server (A) / untuned nginx (B)", "webapi-server", "nginx-untuned", ""),
        ("get", middle, "`get`: in process, host core (A) / webapi-server (B)", "in-process", "webapi-server",
         "http"),
    ]
    for fig, conns, label, a, b, kind in lines:
        got = rate_pairs(fig, conns, a, b)
        shown_conns = f"{conns}" if a != "in-process" else f"– / {conns}"
        if not got:
            rows.append(f"| {label} | {shown_conns} | – | – | – | – | – | – | 0 | |")
            continue
        ratios = [x["rps"] / y["rps"] for x, y in got]
        ratio = statistics.median(ratios)
        ma = statistics.median([x["rps"] for x, _ in got])
        mb = statistics.median([y["rps"] for _, y in got])
        note = ""
        if kind == "page":
            p99a = statistics.median([x["p99_us"] for x, _ in got])
            p99b = statistics.median([y["p99_us"] for _, y in got])
            note = f"rate ≥ 1.0: {goal(ratio >= 1.0)}; p99 ≤ nginx's: {goal(p99a <= p99b)}"
        elif kind == "get-nginx":
            note = f"≥ 0.4: {goal(ratio >= 0.4)}"
        elif kind == "http":
            note = f"≤ 1.5: {goal(ratio <= 1.5)}"
        side_a = [x for x, _ in got]
        failed = sum(x.get("non2xx", 0) + x.get("errors", 0) for x in side_a)
        total = sum(x.get("requests", 0) for x in side_a)
        share = f"{failed / total:.1%}" if total else "–"
        rows.append(f"| {label} | {shown_conns} | {ma:,.0f} | {mb:,.0f} | {fmt_ratio(ratios)} | {lat(side_a)} | "
                    f"{lat([y for _, y in got])} | {share} | {len(got)} | {note} |")
    mem = [r for r in web if r.get("figure") == "memory"]
    if mem:
        rows += ["",
                 "| memory (MiB) | idle VmRSS | loaded VmHWM | idle Pss | idle private | loaded Pss | loaded private "
                 "| goal: ≤ half of nginx's |",
                 "|---|---|---|---|---|---|---|---|"]
        m = {r["side"]: r for r in mem}
        keys = ("rss_mib", "hwm_mib", "pss_mib", "private_mib", "loaded_pss_mib", "loaded_private_mib")
        for side in ["webapi-server", "nginx"]:
            if side not in m:
                continue
            r = m[side]
            note = ""
            if side == "webapi-server" and "nginx" in m:
                n = m["nginx"]
                note = "; ".join(f"{name} {goal(r[k] <= n[k] / 2)}" for name, k in
                                 (("RSS", "rss_mib"), ("HWM", "hwm_mib"), ("Pss", "pss_mib"),
                                  ("private", "private_mib")) if k in r and k in n)
            label = side + (" (tuned; master and workers summed)" if side == "nginx" else "")
            values = " | ".join(f"{r[k]:.1f}" if k in r else "–" for k in keys)
            rows.append(f"| {label} | {values} | {note} |")
    return "\n".join(rows)


def replace_section(doc, name, body):
    begin = f"<!-- generated: {name} -->"
    end = f"<!-- end generated: {name} -->"
    block = f"{begin}\n{body.rstrip()}\n{end}"
    pattern = re.compile(re.escape(begin) + r".*?" + re.escape(end), re.S)
    if pattern.search(doc):
        return pattern.sub(lambda _: block, doc)
    return doc.rstrip() + "\n\n" + block + "\n"


def main():
    results, doc_path = sys.argv[1], sys.argv[2]
    meta = load_json(os.path.join(results, "meta.json")) or {}
    send = load_json(os.path.join(results, "send.json"))
    host = load_json(os.path.join(results, "host.json"))
    objects = load_json(os.path.join(results, "objects.json"))
    client = load_lines(os.path.join(results, "client.jsonl"))
    web = load_lines(os.path.join(results, "web.jsonl"))
    with open(doc_path) as f:
        doc = f.read()
    parts = set(meta.get("parts", PARTS))
    for name, part, make in [
        ("run", None, lambda: header(meta)),
        ("send", "send", lambda: section_send(send)),
        ("startup", "send", lambda: section_startup(send, objects)),
        ("host", "host", lambda: section_host(host)),
        ("web", "web", lambda: section_web(web, meta)),
        ("client", "client", lambda: section_client(client)),
    ]:
        # A part that was not run leaves its sections as they were.
        if part is None or part in parts:
            doc = replace_section(doc, name, make())
    tmp = doc_path + ".tmp"
    with open(tmp, "w") as f:
        f.write(doc)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, doc_path)


if __name__ == "__main__":
    main()
