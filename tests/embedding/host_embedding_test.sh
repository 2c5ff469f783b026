#!/usr/bin/env bash
# Builds a small host app against the framework the four ways a host does, and runs its init against an
# unreachable backend (the answer is "444"). One plain build of the framework (no sanitizers, no optimisation,
# no debug information: only its libraries) serves every way:
#   1. as a subproject (add_subdirectory), then through FetchContent in the same host tree: with GoogleTest out
#      of reach the framework adds no tests, demo or peers;
#   2. installed (cmake --install of that build), with the source tree and the build removed before the host
#      is built: through find_package(tessel) and through pkg-config, every public header compiled under
#      -Wall -Wextra -Wpedantic -Werror, the settings read from the install prefix, the profiles installed, no
#      sanitizer symbol in an installed library, every included library named by the package files; a missing
#      settings file is an error that names it.
# Then the host as a subproject with the sanitizer option (the framework's libraries instrumented, the host's
# own code not), built without optimisation or debug information and run the same way. Beside it, configured
# only: the README's install recipe (a tree of its own, tests, demo and peers off).
# The work folder goes when the test ends, also when it fails or is stopped; one that a killed run left is
# removed by the next run of the same build tree.
# Usage: host_embedding_test.sh <source-root> [<build-tree>]
set -euo pipefail
src=$1
key=$(printf '%s' "${2:-$src}" | cksum | cut -d' ' -f1)
work=${TMPDIR:-/tmp}/tessel-embedding-$key
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "FAILED: $*" >&2; exit 1; }

# Compiles go through the launcher the environment names (CMAKE_CXX_COMPILER_LAUNCHER), else through ccache
# where it is installed, else as they are; paths are taken relative to the work folder, so the second build
# of the framework, and a later run, find the first one's objects in the cache.
launcher=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1
jobs=$("$src/scripts/build-jobs.sh" plain)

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
        TESSEL_SANDBOX_DIRECTORY="$work/sandbox-$2" "$1" 2>"$work/$2.err") ||
    { cat "$work/$2.err"; fail "$2: the host app failed"; }
  [ "$out" = "444" ] || { cat "$work/$2.err"; fail "$2: init answered '$out', not 444"; }
  echo "$2: init against an unreachable backend answered 444"
}
configure_host() {  # <tree> <way> <label> [cmake args...]: the host app, with the framework's sources in $work/src
  local tree=$1 way=$2 label=$3
  shift 3
  cmake -S "$src/tests/embedding/host_app" -B "$tree" -G Ninja "${launcher[@]}" -DTESSEL_VIA="$way" \
        -DTESSEL_SOURCE_DIR="$work/src" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@" >"$work/$label.log" 2>&1 ||
    { cat "$work/$label.log"; fail "$label: configure"; }
  local targets
  targets=$(cmake --build "$tree" --target help)
  for t in _test tessel_demo peers_kit; do
    if grep -q -- "$t" <<<"$targets"; then fail "$label: the framework added '$t' targets to the host's build"; fi
  done
}

# The install recipe configures (in the background, while the host tree builds).
prefix=$work/prefix
cmake -S "$work/src" -B "$work/recipe" -G Ninja "${launcher[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_BUILD_TYPE=Release -DTESSEL_TESTS=OFF -DTESSEL_DEMO=OFF -DTESSEL_PEERS=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/recipe.log" 2>&1 &
recipe=$!

# 1. Subproject, then FetchContent in the same host tree; the framework's libraries install from it.
host=$work/host
for way in subproject fetchcontent; do
  configure_host "$host" "$way" "$way" -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$host" -j "$jobs" >"$work/$way-build.log" 2>&1 || { tail -50 "$work/$way-build.log"; fail "$way: build"; }
  run_host "$host/host_app" "$way"
done
wait "$recipe" || { cat "$work/recipe.log"; fail "install recipe: configure"; }
cmake --install "$host/_deps/tessel-build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
# With the sanitizer option the framework's libraries are instrumented, and the host's own link (its code is
# not) gets the runtime from the tessel target.
asan=$work/host-asan
configure_host "$asan" subproject subproject-sanitized -DTESSEL_SANITIZE=ON -DTESSEL_SANITIZED_DEBUG_INFO=-g0
cmake --build "$asan" -j "$("$src/scripts/build-jobs.sh" sanitized)" >"$work/subproject-sanitized-build.log" 2>&1 ||
  { tail -50 "$work/subproject-sanitized-build.log"; fail "subproject-sanitized: build"; }
run_host "$asan/host_app" subproject-sanitized

# 2. Installed tree, with the source tree and the framework's build gone.
rm -rf "$work/src" "$host" "$asan" "$work/recipe"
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
