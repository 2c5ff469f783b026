#!/usr/bin/env bash
# Builds a small host app against the framework the ways a host does, and runs its init against an
# unreachable backend (the answer is "444"):
#   1. as a subproject (add_subdirectory), with GoogleTest out of reach and the sanitizer option on: the
#      framework adds no tests, demo or peers, and the host's uninstrumented link succeeds;
#   2. installed (cmake --install), with the source tree and the framework's build removed before the host
#      is built: through find_package(tessel) and through pkg-config, every public header compiled under
#      -Wall -Wextra -Werror, the settings read from the install prefix, the profiles installed, no sanitizer
#      symbol in an installed library, every included library named by the package files; a missing settings
#      file is an error that names it.
# Usage: host_embedding_test.sh <source-root>
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-embedding-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Compiles go through ccache where it is installed, with paths taken relative to the work directory so that
# a later run finds them again; without it they run as they are.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1
jobs=$(nproc)

# A copy of the source tree (committed files and the working changes, no build trees).
mkdir -p "$work/src"
(cd "$src" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$work/src" 2>/dev/null) ||
  cp -r "$src/." "$work/src"
rm -rf "$work/src/build" "$work/src/build-"*

# The host's device: the committed Razotel profile on a system before 16.4, where the carrier is read from
# the SIM (later systems read it from the cellular interface's address, which this machine has not).
profile=$work/host-device.json
sed 's/"systemVersion": "16.4.1"/"systemVersion": "15.7"/' "$src/demo/profiles/razotel.json" >"$profile"

closed_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
run_host() {  # <binary> <label>: init against an unreachable backend must answer "444"
  local out
  out=$(TESSEL_TESSEL_BACKEND_HOST="https://127.0.0.1:$(closed_port)" TESSEL_DEVICE_PROFILE="$profile" \
        TESSEL_SANDBOX_DIRECTORY="$work/sandbox-$2" ASAN_OPTIONS=detect_leaks=0 "$1" 2>"$work/$2.err") ||
    { cat "$work/$2.err"; fail "$2: the host app failed"; }
  [ "$out" = "444" ] || { cat "$work/$2.err"; fail "$2: init answered '$out', not 444"; }
  echo "$2: init against an unreachable backend answered 444"
}

# 1. Subproject, no GoogleTest, sanitized framework.
cmake -S "$src/tests/embedding/host_app" -B "$work/sub" -G Ninja "${launcher[@]}" -DTESSEL_VIA=subproject \
      -DTESSEL_SOURCE_DIR="$work/src" -DTESSEL_SANITIZE=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/sub.log" 2>&1 || { cat "$work/sub.log"; fail "subproject: configure"; }
targets=$(cmake --build "$work/sub" --target help)
for t in _test tessel_demo peers_kit; do
  if grep -q -- "$t" <<<"$targets"; then fail "subproject: the framework added '$t' targets to the host's build"; fi
done
cmake --build "$work/sub" -j "$jobs" >"$work/sub-build.log" 2>&1 || { tail -50 "$work/sub-build.log"; fail "subproject: build"; }
run_host "$work/sub/host_app" subproject

# 2. Installed tree; then the source tree and the framework's build go away.
prefix=$work/prefix
cmake -S "$work/src" -B "$work/fw" -G Ninja "${launcher[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" -DTESSEL_TESTS=OFF \
      -DTESSEL_DEMO=OFF -DTESSEL_PEERS=OFF >"$work/fw.log" 2>&1 || { cat "$work/fw.log"; fail "install: configure"; }
cmake --build "$work/fw" -j "$jobs" >"$work/fw-build.log" 2>&1 || { tail -50 "$work/fw-build.log"; fail "install: build"; }
cmake --install "$work/fw" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
rm -rf "$work/src" "$work/fw" "$work/sub"
for f in share/tessel/settings.json share/tessel/profiles/razotel.json share/tessel/profiles/pelunet.json lib/cmake/tessel/tesselConfig.cmake \
         lib/pkgconfig/tessel.pc; do
  [ -f "$prefix/$f" ] || fail "install: $f is missing"
done
# No installed library carries a sanitizer symbol (no hook a host would clash with, no runtime it would need),
# and both package files name every library an installed header includes.
cmake -DANY_SANITIZER_SYMBOL=ON "-DLIBRARIES=$(find "$prefix/lib/tessel" -name '*.a' | sort | tr '\n' ';')" \
      "-DHEADERS=$(find "$prefix/include/tessel" -name '*.h' | sort | tr '\n' ';')" \
      -DPC_FILE="$prefix/lib/pkgconfig/tessel.pc" -DCONFIG_FILE="$prefix/lib/cmake/tessel/tesselConfig.cmake" \
      -P "$src/cmake/check_host_package.cmake" >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "install: the package"; }
headers=$(cd "$prefix/include/tessel" && find . -name '*.h' | sed 's|^\./||' | sort | tr '\n' ';')
for via in package pkg-config; do
  cmake -S "$src/tests/embedding/host_app" -B "$work/$via" -G Ninja "${launcher[@]}" -DTESSEL_VIA=$via \
        -DCMAKE_PREFIX_PATH="$prefix" "-DTESSEL_HEADERS=$headers" >"$work/$via.log" 2>&1 ||
    { cat "$work/$via.log"; fail "$via: configure"; }
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake --build "$work/$via" -j "$jobs" >"$work/$via-build.log" 2>&1 ||
    { tail -60 "$work/$via-build.log"; fail "$via: build"; }
  if grep -rq -- "$src" "$work/$via/host_app"; then fail "$via: the host app refers to the source tree"; fi
  run_host "$work/$via/host_app" "$via"
done

# A settings file that is not there is named at once.
err=$(TESSEL_SETTINGS_FILE="$work/missing.json" TESSEL_TESSEL_BACKEND_HOST="https://127.0.0.1:$(closed_port)" \
      TESSEL_DEVICE_PROFILE="$profile" TESSEL_SANDBOX_DIRECTORY="$work/sandbox-missing" "$work/package/host_app" 2>&1 >/dev/null || true)
grep -q "settings file $work/missing.json can't be read" <<<"$err" || { echo "$err"; fail "a missing settings file is not named"; }
echo "a missing settings file is named: ${err%%$'\n'*}"
