#!/usr/bin/env bash
# Samples (perf, call graphs) only what the latency bench counts as a call's cost: the framework's blocks
# without the steps that only prepare a call; or the floor's blocks, or both. Needs build-bench/ (./scripts/bench.sh).
#   scripts/bench-profile.sh CARRIER [RUNS] [framework|floor|both] [OUT] [pre-login|tap]
# writes OUT.data (perf), OUT.out (the bench's table) and OUT.script (perf script: pid/tid, frames, objects).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
carrier=${1:?carrier: razotel, pelunet or korvanet}
runs=${2:-40}
what=${3:-framework}
out=${4:-$root/build-bench/profile-$carrier}
operation=${5:+--operation $5}  # one operation's rows only; both when not given
fifos=$(mktemp -d)
trap 'rm -rf "$fifos"' EXIT
mkfifo "$fifos/control" "$fifos/ack"
TESSEL_BENCH_PERF_WHAT=$what TESSEL_BENCH_PERF_CTL="$fifos/control,$fifos/ack" \
  perf record -q -o "$out.data" -F 4000 --call-graph dwarf,16384 --control "fifo:$fifos/control,$fifos/ack" -D -1 \
  "$root/build-bench/bench/tessel_bench_latency" --carrier "$carrier" --runs "$runs" --calls 10 $operation >"$out.out" 2>&1
perf script -i "$out.data" -F pid,tid,ip,sym,dso 2>/dev/null >"$out.script"
grep -A3 "ratio |" "$out.out" | head -4
echo "(samples of the bench's process: the pid with the most lines in $out.script)"
