#!/usr/bin/env bash
# Builds everything (the modules, the C++ tests and the benchmarks), then runs
# every test: the C++ units through ctest, then the Python
# tests through pytest under CPython 3.12 or later, then the Python side once
# more under the newest CPython found beside it, then both again against a
# tree built with the sanitizers (which also runs the fuzz targets on their
# seed corpora). A test that hangs fails at its time limit.
set -euo pipefail
# No test reads the caller's terminal, and none may depend on what standard
# input the caller left open (or closed).
exec </dev/null
root=$(cd "$(dirname "$0")/.." && pwd)
# The interpreter before any package is installed (as build.sh does).
py=$("$root/scripts/find-python.sh")
"$root/scripts/install-deps.sh"
export KESTRO_DEPS_CHECKED=1
KESTRO_TARGETS=all "$root/scripts/build.sh"
build="${KESTRO_BUILD_DIR:-$root/build}"
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
export PYTHONPATH="$build/python:$build/python-testing:$root/engine-standin:/usr/lib/python3/dist-packages"
cd "$root"
pytest_args=(-m pytest -q -p no:cacheprovider --timeout=300
  bindings/py/tests modeler-tables-ext/tests engine-standin/tests scripts/tests "$@")
"$py" "${pytest_args[@]}"

# "3.12 or later" holds for the newest CPython too: when one newer than the
# interpreter above is found, a tree of its own (build-py3NN, next to the
# first, sharing its compiler cache) gets only what builds against CPython,
# the modules and the C++ tests that embed it; those and the Python tests run
# there once, without sanitizers.
minor() { "$1" -c 'import sys; print("%d%d" % sys.version_info[:2])'; }
newest=$("$root/scripts/find-python.sh" --newest)
if [ "$(minor "$newest")" != "$(minor "$py")" ]; then
  newer_build="$(dirname "$build")/build-py$(minor "$newest")"
  KESTRO_PYTHON="$newest" KESTRO_BUILD_DIR="$newer_build" \
    KESTRO_TARGETS="_kestro_core _kestro_py_testing plovik_ext_tests modeler_py_tests" "$root/scripts/build.sh"
  "$newer_build/plovik_ext_tests" --gtest_brief=1
  "$newer_build/modeler_py_tests" --gtest_brief=1
  PYTHONPATH="$newer_build/python:$newer_build/python-testing:$root/engine-standin:/usr/lib/python3/dist-packages" \
    "$newest" "${pytest_args[@]}"
fi

"$root/scripts/test-sanitize.sh"
