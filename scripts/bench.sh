#!/usr/bin/env bash
# Builds the benchmarks in a Release build of their own (no sanitizers, build-bench/) and runs them: the
# hot-path microbenchmarks; the end-to-end latency and CPU per call of each carrier's pre-login and tap against
# the in-process floor (a bare OpenSSL client sending the same bytes on fresh TLS connections, interleaved in
# the same run; the curl command line beside it), the peers in a process of their own, with 1000 calls of each
# pre-login for growth; and the demo's peak memory. The latency table is also written to build-bench/bench.json,
# one record per carrier and operation. Arguments go to the microbenchmarks (e.g. --benchmark_filter=Bundle).
# The compiler and linker launchers of the environment (CMAKE_CXX_COMPILER_LAUNCHER, CMAKE_CXX_LINKER_LAUNCHER)
# are used when the build is first configured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF -DTESSEL_TESTS=OFF -DTESSEL_BENCH=ON

echo "== microbenchmarks =="
"$build/bench/tessel_bench_hot_paths" "$@"

echo
echo "== end-to-end latency and CPU per call on loopback, against the in-process floor =="
echo "machine load: $(cat /proc/loadavg)"
"$build/bench/tessel_bench_latency" --json "$build/bench.json"
echo "(written to $build/bench.json)"

echo
echo "== demo peak memory =="
out=$("$build/demo/tessel_demo" --image-dir "$build/demo-pages") || {
  echo "$out"
  echo "the demo failed" >&2
  exit 1
}
echo "$out" | grep -E "^(road|peak memory)"
