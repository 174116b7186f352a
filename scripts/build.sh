#!/usr/bin/env bash
# Builds what a user runs into build/ (finding CPython 3.12 or later first,
# then installing missing system packages), with warnings as errors:
# the Python modules `_kestro_core` and `_plovik_ext`, in build/python, which
# scripts/kestro runs. A tree configured here from scratch compiles the
# libraries and test programs in unity batches (the cheapest whole build); a
# tree that exists keeps what it was configured with, so one configured with
# -DKESTRO_UNITY=OFF (or by a plain `cmake -S . -B <dir>`) recompiles only
# the sources an edit touches. Extra arguments go to CMake's configure step
# (e.g. -DKESTRO_SANITIZE=ON, or -DKESTRO_UNITY=OFF for one unit per source).
# $KESTRO_BUILD_DIR names another tree, $KESTRO_PYTHON another interpreter,
# and $KESTRO_TARGETS (blank-separated) other targets: `all` for everything,
# the tests and benchmarks too (scripts/test.sh asks for that);
# $KESTRO_COMPILE_JOBS caps the compiles run at once for this run (by default
# one per 4 GB of memory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The interpreter first: where there is none to build for, say how to get one
# before any package is installed.
py=$("$root/scripts/find-python.sh")
"$root/scripts/install-deps.sh" build
export KESTRO_DEPS_CHECKED="${KESTRO_DEPS_CHECKED:-} build"
build="${KESTRO_BUILD_DIR:-$root/build}"
source "$root/scripts/compiler-cache.sh"
# Unity batches only for a tree configured from scratch, and only where the
# caller does not choose.
unity=()
if [ ! -f "$build/CMakeCache.txt" ] && [[ " $* " != *" -DKESTRO_UNITY="* ]]; then
  unity=(-DKESTRO_UNITY=ON)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DPython3_EXECUTABLE="$py" -DKESTRO_WERROR=ON \
  -DKESTRO_COMPILE_JOBS="${KESTRO_COMPILE_JOBS:-}" "${unity[@]}" "${launcher[@]}" "$@" >/dev/null
names=(_kestro_core)
if [ -n "${KESTRO_TARGETS:-}" ]; then read -ra names <<<"$KESTRO_TARGETS"; fi
cmake --build "$build" -j "$(nproc)" --target "${names[@]}"
if compgen -G "$build/python/_kestro_core.*" >/dev/null; then
  echo "The Python modules _kestro_core and _plovik_ext are in $build/python, built for $py;"
  echo "scripts/kestro runs the command line with them, and PYTHONPATH=$build/python $py imports them."
fi
