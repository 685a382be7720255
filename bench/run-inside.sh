#!/bin/bash
# The body of bench/run-all that runs inside the test sandbox: the package
# installed under its root, then the shared objects that webapi-call loads,
# the handlers in process, the processes against logger, and the web API
# server against nginx. Each leaves its results in RESULTS.
# usage: run-inside.sh BUILD RESULTS PAIRS SIDE_TIME WEB_SECONDS SERVER_CPUS LOAD_CPUS PARTS
#   PARTS: which of send, host and web to run (comma-separated)
set -euo pipefail
build=$1 results=$2 pairs=$3 side_time=$4 web_seconds=$5 server_cpus=$6 load_cpus=$7 parts=$8
has_part() { case ",$parts," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
here=$(cd "$(dirname "$0")" && pwd)
root=/var/packages/Orvanel/target
webapi_call=$root/bin/webapi-call
module=$root/lib/YELT.Orvanel.Client.so
cmake --install "$build" --prefix "$root" >/dev/null
# The client service that the benchmarks start must not outlive the sandbox.
trap '"$webapi_call" --module "$module" YELT.Orvanel.Client 1 set "{\"enable\":false}" >/dev/null || true' EXIT

if has_part send; then
    # The module's set of libraries is fixed; a new one shows here first.
    objects_limit=13
    LD_DEBUG=files "$webapi_call" --module "$module" YELT.Orvanel.Client 1 get 2>"$results/get.ld" >/dev/null || true
    LD_DEBUG=files "$webapi_call" --help 2>"$results/help.ld" >/dev/null
    python3 - "$results" "$objects_limit" <<'EOP'
import json, re, sys, os
d, limit = sys.argv[1], int(sys.argv[2])
def loaded(name):
    return [os.path.basename(m.group(1)) for m in re.finditer(r"file=(\S+) \[0\];  generating link map",
                                                            open(os.path.join(d, name)).read())]
get = loaded("get.ld")
json.dump({"get": len(get), "help": len(loaded("help.ld")), "list": get, "limit": limit},
          open(os.path.join(d, "objects.json"), "w"))
print(f"webapi-call get loads {len(get)} shared objects (limit {limit})")
if len(get) > limit:
    sys.exit(f"run-all: webapi-call loads {len(get)} shared objects, more than {limit}: {', '.join(get)}")
EOP
    rm -f "$results/get.ld" "$results/help.ld"
fi
if has_part host; then
    echo "--- handlers and checks in process"
    "$build/bin/host_core_bench" --pairs="$pairs" --side_time="$side_time" \
        --benchmark_out="$results/host.json" --benchmark_out_format=json >"$results/host.log" 2>&1 ||
        { tail -20 "$results/host.log" >&2; exit 1; }
fi
if has_part send; then
    echo "--- webapi-call against logger, start-up"
    "$build/bin/send_bench" --webapi_call="$webapi_call" --module="$module" --empty="$build/bin/empty_program" \
        --pairs="$pairs" --side_time="$side_time" --benchmark_out="$results/send.json" --benchmark_out_format=json \
        >"$results/send.log" 2>&1 || { tail -20 "$results/send.log" >&2; exit 1; }
fi
if has_part web; then
    echo "--- web API server against nginx"
    python3 "$here/web_bench.py" "$results/web.jsonl" --pairs "$pairs" --seconds "$web_seconds" \
        --server-cpus "$server_cpus" --wrk-cpus "$load_cpus" --sources 8 \
        --sources-lib "$build/lib/web_bench_sources.so" --inprocess "$build/bin/host_core_bench"
fi
