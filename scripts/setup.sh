#!/usr/bin/env bash
# Installs what the build needs (Debian packages), configures and builds: every target, or only those named
# in $TESSEL_BUILD_TARGETS (space-separated). A new tree is sanitized RelWithDebInfo unless the extra cmake
# arguments say otherwise. Jobs: $TESSEL_JOBS or $CMAKE_BUILD_PARALLEL_LEVEL, else as many as the processors
# and the free memory allow (scripts/build-jobs.sh).
# Usage: scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true

packages=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
          libssl-dev libcurl4-openssl-dev libasio-dev nlohmann-json3-dev
          libcairo2-dev libpango1.0-dev fonts-noto-cjk
          googletest libgtest-dev libgmock-dev libbenchmark-dev iproute2 openssl curl python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_SANITIZE=ON "$@"
fi
kind=plain
if grep -Eq '^TESSEL_(SANITIZE|TSAN):BOOL=ON$' "$build/CMakeCache.txt"; then kind=sanitized; fi
jobs=$("$root/scripts/build-jobs.sh" "$kind")
targets=()
for t in ${TESSEL_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
echo "setup: building $build ($kind, $jobs jobs)"
cmake --build "$build" -j "$jobs" "${targets[@]}"
