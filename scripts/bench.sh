#!/usr/bin/env bash
# Builds the benchmarks in a Release build of their own (no sanitizers, build-bench/) and runs them: the
# hot-path microbenchmarks; the end-to-end latency of pre-login and tap against the floor of the curl
# command line (same request, CA file and peer, one fresh connection per run, interleaved), with the ratio;
# the CPU per call of the parameter text and the token bundle beside their RSA operations; and the demo's
# peak memory. Arguments go to the microbenchmarks (e.g. --benchmark_filter=Bundle).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTESSEL_SANITIZE=OFF -DTESSEL_TESTS=OFF -DTESSEL_BENCH=ON

echo "== microbenchmarks =="
"$build/bench/tessel_bench_hot_paths" "$@"

echo
echo "== end-to-end latency on loopback, against the curl command line; CPU per call =="
"$build/bench/tessel_bench_latency"

echo
echo "== demo peak memory =="
out=$("$build/demo/tessel_demo" --image-dir "$build/demo-pages") || {
  echo "$out"
  echo "the demo failed" >&2
  exit 1
}
echo "$out" | grep -E "^(road|peak memory)"
