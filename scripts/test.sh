#!/usr/bin/env bash
# Builds everything (with the sanitizers) and runs every test, then builds the fuzz targets with clang and
# gives each a short run, and runs every label under ThreadSanitizer. Extra arguments go to the main
# ctest run (e.g. -L razotel); with arguments the fuzz and ThreadSanitizer runs are skipped. $TESSEL_JOBS
# limits the compile and test jobs (see scripts/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TESSEL_BUILD_TARGETS= "$root/scripts/setup.sh" "$root/build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
test_jobs=${TESSEL_JOBS:-$(nproc)}
(cd "$root/build" && ctest -j "$test_jobs" --output-on-failure --timeout 300 "$@")
[ $# -eq 0 ] || exit 0

# Fuzz targets of the outside-input readers: a build directory of their own, compiled by clang.
fuzz="$root/build-fuzz"
TESSEL_BUILD_TARGETS=tessel_fuzzers "$root/scripts/setup.sh" "$fuzz" -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTESSEL_FUZZ=ON
(cd "$fuzz" && ctest -j "$test_jobs" -L fuzz --output-on-failure)

# ThreadSanitizer (in place of ASan/UBSan): a clang build of its own; the first report fails the run. Every
# label runs here except embedding, which builds its host app with its own compiler and options, not this tree.
tsan="$root/build-tsan"
TESSEL_BUILD_TARGETS= "$root/scripts/setup.sh" "$tsan" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSEL_SANITIZE=OFF -DTESSEL_TSAN=ON
(cd "$tsan" && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" \
   ctest -j "$test_jobs" -LE "^embedding$" --output-on-failure --timeout 300)
