#!/usr/bin/env bash
# Builds the demo host app and runs it against the loopback peers: a plain Release tree of its own
# (build-demo/: no sanitizers, no tests, only the demo's own targets, -O1), so the first run is quick. Arguments
# go to the demo. Jobs: $TESSEL_JOBS or $CMAKE_BUILD_PARALLEL_LEVEL (see scripts/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-demo
# scripts/demo-outside.sh builds the same tree.
TESSEL_BUILD_TARGETS=tessel_demo "$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DTESSEL_SANITIZE=OFF -DTESSEL_TESTS=OFF
exec "$build/demo/tessel_demo" "$@"
