#!/usr/bin/env bash
# Builds the demo host app (only its own targets: a quick first command) and runs it against the loopback
# peers. Arguments go to the demo. The test command builds everything else in the same tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
TESSEL_BUILD_TARGETS="tessel_demo tessel_demo_peers" "$root/scripts/setup.sh" "$root/build"
exec "$root/build/demo/tessel_demo" "$@"
