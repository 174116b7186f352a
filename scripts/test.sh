#!/usr/bin/env bash
# Builds everything the tests run (the modules and the C++ tests; not the
# benchmarks, which no test runs), then runs every test: the C++ units
# through ctest, then the Python tests through pytest under CPython 3.12 or
# later, then both again against a tree built with the sanitizers (which also
# runs the fuzz targets on their seed corpora) for the newest CPython found
# beside it, and checks that every product source compiles alone
# (scripts/check-alone.sh). A test that hangs fails at its time limit.
#
# The tests wait much of their time (servers, children, time-outs) and run a
# CPU or so, and one build leaves CPUs idle at its links and its last long
# units, so everything that can runs at once, the most needed first: the
# first tree builds at full priority while the sanitizer tree (which shares
# no object with it) builds at a lower one and the sources are checked alone
# at a lower one still; the first tree's tests run as soon as it is built,
# and the sanitizer tree's tests run once their tree is built and the first
# tree's Python tests are over (two pytest runs never run at once). A
# background run's output is printed whole when it ends; a failed build stops
# the run, a failed test run is reported at the end, after every other test
# has run.
set -euo pipefail
# No test reads the caller's terminal, and none may depend on what standard
# input the caller left open (or closed).
exec </dev/null
root=$(cd "$(dirname "$0")/.." && pwd)
# The interpreter before any package is installed (as build.sh does).
py=$("$root/scripts/find-python.sh")
"$root/scripts/install-deps.sh" test
export KESTRO_DEPS_CHECKED="${KESTRO_DEPS_CHECKED:-} build test"
source "$root/scripts/test-tools.sh"
build="${KESTRO_BUILD_DIR:-$root/build}"
logs=$(mktemp -d "${TMPDIR:-/tmp}/kestro-test-logs.XXXXXX")
failed=()
declare -A running=()
cleanup() {
  for pid in "${running[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT

# `lane NAME COMMAND...` runs the command in the background, in a process
# group of its own (so an interrupted run stops all of it), its output into
# a log; `finish NAME` waits for it, prints the log and notes a failure.
lane() {
  local name=$1
  shift
  set -m
  "$@" >"$logs/$name" 2>&1 &
  set +m
  running[$name]=$!
}
finish() {
  local name=$1 status=0
  wait "${running[$name]}" || status=$?
  unset "running[$name]"
  echo "=== $name"
  cat "$logs/$name"
  if [ "$status" -ne 0 ]; then
    echo "=== $name failed (exit status $status)"
    failed+=("$name")
  fi
}
# `finish_build NAME` is `finish` for a build: a failed one stops the run.
finish_build() {
  finish "$1"
  if [[ " ${failed[*]} " == *" $1 "* ]]; then
    echo "failed: ${failed[*]}"
    exit 1
  fi
}

cd "$root"
pytest_args=(-m pytest -q -p no:cacheprovider --timeout=300
  bindings/py/tests modeler-tables-ext/tests engine-standin/tests scripts/tests "$@")
# "3.12 or later" holds for the newest CPython too: when one newer than the
# interpreter above is found, the sanitizer tree is built for it and its C++
# and Python tests run under it, so the modules and the C++ tests that embed
# CPython are tested under both without a third tree.
minor() { "$1" -c 'import sys; print("%d%d" % sys.version_info[:2])'; }
newest=$("$root/scripts/find-python.sh" --newest)
sanitize_python=()
if [ "$(minor "$newest")" != "$(minor "$py")" ]; then sanitize_python=("KESTRO_PYTHON=$newest"); fi
# The trees compile in unity batches, where a source may lean on an include
# or a name another source of its batch brings: every product source must
# compile alone too, as a tree of one unit per source compiles it.
#
# The three builds share the memory available when the run starts (other
# builds beside it have theirs already): each tree two fifths at 2 GB per
# compile (its heaviest batch takes 1.8 GB), the alone check a fifth at
# 512 MB per source (its heaviest takes 450 MB), at least one each. Each
# would otherwise size itself for the whole machine, three times over.
available_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
tree_jobs=$(( available_mib * 2 / 5 / 2048 ))
alone_jobs=$(( available_mib / 5 / 512 ))
if [ "$tree_jobs" -lt 1 ]; then tree_jobs=1; fi
if [ "$alone_jobs" -lt 1 ]; then alone_jobs=1; fi
if [ "$alone_jobs" -gt "$(nproc)" ]; then alone_jobs=$(nproc); fi
lane sanitizer-build env "${sanitize_python[@]}" KESTRO_COMPILE_JOBS="$tree_jobs" \
  nice -n 10 "$root/scripts/test-sanitize.sh" build
# The alone check asks only whether each source includes what it uses,
# which the two compilers answer alike over the same standard library: clang,
# which the tests' packages bring, answers it for two thirds of g++'s CPU
# time (and the first tree's g++ still compiles every source in its batch).
lane check-alone env KESTRO_JOBS="$alone_jobs" nice -n 15 "$root/scripts/check-alone.sh" \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
KESTRO_COMPILE_JOBS="$tree_jobs" KESTRO_TARGETS=all "$root/scripts/build.sh"
first_tests() {
  local status=0
  ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" || status=1
  PYTHONPATH="$build/python:$build/python-testing:$root/engine-standin:/usr/lib/python3/dist-packages" \
    "$py" "${pytest_args[@]}" || status=1
  return "$status"
}
lane first-tree first_tests

finish_build sanitizer-build
finish first-tree
lane sanitizer-tree env "${sanitize_python[@]}" "$root/scripts/test-sanitize.sh" test
finish check-alone
finish sanitizer-tree

if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "every test passed"
