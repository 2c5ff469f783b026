#!/usr/bin/env bash
# Runs the demo against an outside backend and gateway: a second copy of the project's own peers
# (tessel_demo_peers) on other ports, with key pairs of its own and another test CA. The demo gets what a
# host would have: a settings file naming that backend, gateway, keys, CA and app, the backend's private key
# to open the bundles, and the host-side options. Exits non-zero unless every step of the road succeeded.
# Usage: scripts/demo-outside.sh [build-dir] (without one, it builds the demo's own tree, build-demo/, as
# scripts/demo.sh does)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  build=$1
else
  build=$root/build-demo
  TESSEL_BUILD_TARGETS="tessel_demo tessel_demo_peers" "$root/scripts/setup.sh" "$build" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DTESSEL_SANITIZE=OFF -DTESSEL_TESTS=OFF
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-outside-XXXXXX")
peers_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -z "$peers_pid" ] || wait "$peers_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The peers serve until their standard input closes (fd 3 here).
mkfifo "$work/peers.in"
"$build/demo/tessel_demo_peers" --dir "$work/host" <"$work/peers.in" >"$work/peers.out" 2>&1 &
peers_pid=$!
exec 3>"$work/peers.in"
for _ in $(seq 1 200); do
  grep -q '^ready$' "$work/peers.out" 2>/dev/null && break
  kill -0 "$peers_pid" 2>/dev/null || { cat "$work/peers.out"; echo "the outside peers did not start" >&2; exit 1; }
  sleep 0.05
done
backend=$(sed -n 's/^backend //p' "$work/peers.out")
gateway=$(sed -n 's/^gateway //p' "$work/peers.out")
echo "outside backend $backend, gateway $gateway"

# 1. The host's settings name everything; the demo opens the bundles with the backend's private key.
out="$work/demo.out"
status=0
TESSEL_SETTINGS_FILE="$work/host/settings.json" "$build/demo/tessel_demo" --no-pages \
  --backend-host settings --gateway-host settings --backend-private-key "$work/host/backend_private_key.pem" \
  --image-dir "$work/pages" >"$out" 2>&1 || status=$?
cat "$out"
# 2. Hosts given as options, the CA file as an option, and no key: the bundles are printed, not opened.
out2="$work/demo2.out"
status2=0
TESSEL_SETTINGS_FILE="$work/host/settings.json" TESSEL_CA_FILE= "$build/demo/tessel_demo" --no-pages \
  --backend-host "$backend" --gateway-host "$gateway" --ca-file "$work/host/ca.pem" \
  --image-dir "$work/pages" >"$out2" 2>&1 || status2=$?
exec 3>&-
wait "$peers_pid" || true
peers_pid=""
cat "$work/peers.out"
[ "$status" -eq 0 ] || { echo "the demo failed against the outside peers (exit $status)" >&2; exit 1; }
grep -q "road: every step succeeded" "$out" || { echo "not every step succeeded" >&2; exit 1; }
grep -q "backend: $backend" "$out" || { echo "the demo did not use the outside backend" >&2; exit 1; }
grep -q "razotel_prelogin_url: $gateway" "$out" || { echo "the demo did not use the outside gateway" >&2; exit 1; }
grep -q "decrypted verification bundle" "$out" || { echo "the bundles were not opened with the outside key" >&2; exit 1; }
[ "$status2" -eq 0 ] && grep -q "road: every step succeeded" "$out2" || {
  cat "$out2"
  echo "the demo failed against the outside peers given as options (exit $status2)" >&2
  exit 1
}
grep -q "the demo did not open it" "$out2" || { cat "$out2"; echo "the unopened bundle was not reported" >&2; exit 1; }
echo "demo against the outside peers: every step done"
