#!/usr/bin/env bash
# Builds everything and runs the demo host app against the loopback peers. Arguments go to the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
exec "$root/build/demo/tessel_demo" "$@"
