#!/usr/bin/env bash
# Builds everything (with the sanitizers) and runs every test, then builds the fuzz targets with clang and
# gives each a short run, and runs every label under ThreadSanitizer. Extra arguments go to the main
# ctest run (e.g. -L razotel); with arguments the fuzz and ThreadSanitizer runs are skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$root/build" && ctest -j "$(nproc)" --output-on-failure --timeout 300 "$@")
[ $# -eq 0 ] || exit 0

# Fuzz targets of the outside-input readers: a build directory of their own, compiled by clang.
fuzz="$root/build-fuzz"
if [ ! -f "$fuzz/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DTESSEL_SANITIZE=ON -DTESSEL_FUZZ=ON
fi
cmake --build "$fuzz" -j "$(nproc)" --target tessel_fuzzers
(cd "$fuzz" && ctest -j "$(nproc)" -L fuzz --output-on-failure)

# ThreadSanitizer (in place of ASan/UBSan): a clang build of its own; the first report fails the run. Every
# label runs here except embedding, which builds its host app with its own compiler and options, not this tree.
tsan="$root/build-tsan"
if [ ! -f "$tsan/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DTESSEL_TSAN=ON
fi
cmake --build "$tsan" -j "$(nproc)"
(cd "$tsan" && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" \
   ctest -j "$(nproc)" -LE "^embedding$" --output-on-failure --timeout 300)
