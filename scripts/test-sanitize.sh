#!/usr/bin/env bash
# Builds a second tree with AddressSanitizer and UndefinedBehaviorSanitizer
# (${KESTRO_BUILD_DIR:-build}-asan), without the benchmarks, runs the C++
# tests there with leak detection (the fuzz targets on their seed corpora
# among them), then the Python tests against that tree's modules. The tree is
# built by clang 16, the second compiler (the first tree's is g++), so that
# code one of them rejects fails the tests. The interpreter is not sanitized,
# so the sanitizer runtimes the modules link are preloaded into it; CPython
# leaves memory behind at exit by design, so leak detection is off for that
# run only. `test-sanitize.sh build` only builds the tree, `test-sanitize.sh
# test` only runs the tests of a tree built before (scripts/test.sh runs the
# first tree's tests while this one builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KESTRO_BUILD_DIR:-$root/build}-asan"
step="${1:-all}"
case "$step" in
  all | build | test) ;;
  *) echo "usage: test-sanitize.sh [build|test]" >&2; exit 2 ;;
esac
# The clang of the tree and the tests' packages (nothing when test.sh, which
# installed them, runs this).
"$root/scripts/install-deps.sh" test
export KESTRO_DEPS_CHECKED="${KESTRO_DEPS_CHECKED:-} build test"
source "$root/scripts/test-tools.sh"
if [ "$step" != test ]; then
  # Debug at -O0 with line tables only: the sanitizers still report exact
  # lines. Clang's optimiser is most of a sanitized compile: a unity batch of
  # the lock layer takes 24 CPU-s at -Og and 9 at -O0, while the tests, which
  # mostly wait, run little slower; full debug information would cost a
  # third more again and double the sanitizer metadata a program loads.
  KESTRO_BUILD_DIR="$build" KESTRO_TARGETS=all BUILD_TYPE=Debug "$root/scripts/build.sh" -DKESTRO_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
    -DKESTRO_BENCHES=OFF -DKESTRO_FUZZ_REPLAY=ON -DKESTRO_TEST_SHARDS=12
fi
if [ "$step" = build ]; then exit 0; fi
py=$("$root/scripts/find-python.sh")

export UBSAN_OPTIONS=print_stacktrace=1
# Clang's runtimes name files and lines through the symbolizer of the same
# LLVM (package llvm-16), which lies beside the compiler, not on PATH.
ASAN_SYMBOLIZER_PATH="$(dirname "$(readlink -f "$(command -v clang++-16)")")/llvm-symbolizer"
export ASAN_SYMBOLIZER_PATH
# Undefined behaviour traps (cmake/sanitize.cmake): the stack of the trap.
asan_common=handle_sigill=1
# Both suites run whatever the first's outcome. A sanitized program's start
# costs about half a second, so each test program runs as twelve shards of
# one process each (-DKESTRO_TEST_SHARDS above); its tests wait much of their
# time, so twice as many shards as CPUs run at once.
status=0
ASAN_OPTIONS="$asan_common:detect_leaks=1" LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
  ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$(( 2 * $(nproc) ))" || status=1

# The runtimes the module was linked against (ASan's first, as the module
# names it), wherever the loader finds them for it.
module=("$build"/python/_kestro_core.*.so)
preload=$(ldd "${module[0]}" | awk '$1 ~ /^lib(asan|ubsan|clang_rt\.)/ && $3 ~ /^\// { print $3 }' | paste -sd:)
if [ -z "$preload" ]; then
  echo "test-sanitize: ${module[0]} names no sanitizer runtime" >&2
  exit 1
fi
cd "$root"
PYTHONPATH="$build/python:$build/python-testing:$root/engine-standin:/usr/lib/python3/dist-packages" \
  KESTRO_SANITIZED=1 ASAN_OPTIONS="$asan_common:detect_leaks=0" LD_PRELOAD="$preload" \
  "$py" -m pytest -q -p no:cacheprovider --timeout=900 bindings/py/tests modeler-tables-ext/tests || status=1
exit "$status"
