#!/usr/bin/env bash
# Compiles every product source on its own, with the flags and warnings of the
# build (as errors) but only as far as `-fsyntax-only`, and fails on the first
# run that reports an error. Unity batches (the trees scripts/build.sh makes
# from scratch) hide a source that leans on an include or a name another
# source of its batch brings; a tree of one unit per source, a developer's,
# would then not build. The flags are those of compile_commands.json in a tree
# configured with one unit per source, ${KESTRO_BUILD_DIR:-build}-alone (or
# $KESTRO_ALONE_BUILD_DIR), configured here and given its generated files
# only; nothing in it is compiled but the precompiled headers of the standard
# and {fmt} headers the checks use (scripts/check_alone.py says which). The
# checks go through the compiler cache
# where there is one, so a check of a source and headers that have not changed
# since is a cache hit. $KESTRO_JOBS compiles run at once (by default one per
# CPU). Extra arguments go to CMake's configure step, as for build.sh (e.g.
# -DCMAKE_CXX_COMPILER=clang++-16).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
py=$("$root/scripts/find-python.sh")
"$root/scripts/install-deps.sh" build
export KESTRO_DEPS_CHECKED="${KESTRO_DEPS_CHECKED:-} build"
build="${KESTRO_ALONE_BUILD_DIR:-${KESTRO_BUILD_DIR:-$root/build}-alone}"
source "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DPython3_EXECUTABLE="$py" -DKESTRO_WERROR=ON -DKESTRO_UNITY=OFF "$@" >/dev/null
cmake --build "$build" --target kestro_generated >/dev/null
cache=()
if [ "${#launcher[@]}" -gt 0 ]; then cache=(ccache); fi
"$py" "$root/scripts/check_alone.py" "$root" "$build/compile_commands.json" "${KESTRO_JOBS:-$(nproc)}" "${cache[@]}"
