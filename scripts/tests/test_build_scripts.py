"""scripts/build.sh and scripts/test.sh: what each builds.

build.sh builds what a user runs (the Python modules) and says where they
are; test.sh builds everything its tests run (`all`, which leaves out the
benchmarks) and runs each tree's tests beside the next tree's build. The
scripts run here against stand-ins for the tools they call (cmake, ctest, the
interpreter and the scripts test.sh calls), so no test builds anything; the
last test reads the configured tree the modules under test come from."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import _kestro_core

SCRIPTS = Path(__file__).resolve().parents[1]
BUILD = Path(_kestro_core.__file__).resolve().parents[1]


def stand_in(path: Path, body: str) -> None:
    """An executable shell script at `path`; `$LOG` is the file every stand-in
    appends a line to."""
    path.write_text(f"#!/bin/bash\n{body}\n")
    path.chmod(0o755)


def log_lines(tmp_path: Path) -> list[str]:
    log = tmp_path / "log"
    return log.read_text().splitlines() if log.exists() else []


def base_env(tmp_path: Path, bin_dir: Path) -> dict:
    env = {key: value for key, value in os.environ.items() if not key.startswith("KESTRO_")}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", LOG=str(tmp_path / "log"),
               KESTRO_DEPS_CHECKED="build test fuzz")
    return env


def run_build(tmp_path: Path, targets: str | None, **extra_env: str):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    # The build step makes the module, as the real one does.
    stand_in(bin_dir / "cmake", 'echo "cmake $*" >>"$LOG"\n'
             'if [ "$1" = --build ]; then mkdir -p "$2/python" && touch "$2/python/_kestro_core.cpython-3XX.so"; fi')
    build = tmp_path / "tree"
    env = base_env(tmp_path, bin_dir)
    env.update(KESTRO_PYTHON=sys.executable, KESTRO_BUILD_DIR=str(build))
    if targets is not None:
        env["KESTRO_TARGETS"] = targets
    env.update(extra_env)
    done = subprocess.run(["bash", str(SCRIPTS / "build.sh")], env=env, capture_output=True, text=True, timeout=60)
    return done, build


@pytest.mark.parametrize("targets, built", [
    (None, "_kestro_core"),
    ("all", "all"),
    ("_kestro_core _kestro_py_testing", "_kestro_core _kestro_py_testing"),
])
def test_build_builds_the_modules_unless_told_otherwise(tmp_path, targets, built):
    done, build = run_build(tmp_path, targets)
    assert done.returncode == 0, done.stderr
    [configure, build_step] = log_lines(tmp_path)
    assert configure.startswith(f"cmake -S {SCRIPTS.parent} -B {build} ")
    assert re.fullmatch(rf"cmake --build {build} -j \d+ --target {built}", build_step)


def test_build_caps_the_compiles_for_this_run_only(tmp_path):
    """$KESTRO_COMPILE_JOBS reaches the configure step, and a run without it
    clears the cap an earlier run left in the tree's cache."""
    for value, expected in (("3", "-DKESTRO_COMPILE_JOBS=3"), (None, "-DKESTRO_COMPILE_JOBS=")):
        run = tmp_path / str(value)
        run.mkdir()
        done, _ = run_build(run, None, **({"KESTRO_COMPILE_JOBS": value} if value else {}))
        assert done.returncode == 0, done.stderr
        assert expected in log_lines(run)[0].split()


def test_build_says_where_the_modules_are(tmp_path):
    done, build = run_build(tmp_path, None)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-2:] == [
        f"The Python modules _kestro_core and _plovik_ext are in {build}/python, built for {sys.executable};",
        f"scripts/kestro runs the command line with them, and PYTHONPATH={build}/python {sys.executable} imports them.",
    ]


@pytest.mark.parametrize("python_env", ["KESTRO_PYTHON", "PATH"])
def test_build_without_cpython_3_12_stops_before_installing_anything(tmp_path, python_env):
    """On a machine whose newest CPython is older (Debian 12's 3.11), named
    by KESTRO_PYTHON or the only python3 on PATH, build.sh says how to get one
    and stops before the package step. That step is a stand-in here, so no
    run of this test can reach apt."""
    root = tmp_path / "checkout"
    (root / "scripts").mkdir(parents=True)
    for script in ("build.sh", "find-python.sh"):
        shutil.copy(SCRIPTS / script, root / "scripts" / script)
    stand_in(root / "scripts" / "install-deps.sh", 'echo "install-deps.sh" >>"$LOG"; exit 1')
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("bash", "dirname", "ls", "grep", "sort", "seq"):
        os.symlink(shutil.which(tool), bin_dir / tool)
    stand_in(bin_dir / "cmake", 'echo "cmake $*" >>"$LOG"')
    # Answers the version check as a 3.11 does: not usable.
    old = bin_dir / "python3"
    stand_in(old, "exit 1")
    env = {"PATH": str(bin_dir), "HOME": str(tmp_path), "PYENV_ROOT": str(tmp_path / "pyenv"),
           "LOG": str(tmp_path / "log")}
    if python_env == "KESTRO_PYTHON":
        env["KESTRO_PYTHON"] = str(old)
    done = subprocess.run(["bash", str(root / "scripts" / "build.sh")], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 1
    assert log_lines(tmp_path) == []
    assert done.stdout == ""
    assert "not a CPython 3.12 or later" in done.stderr or "CPython 3.12 or later not found" in done.stderr
    for advice in ("pyenv install 3.12", "python.org source release", "KESTRO_PYTHON", 'README.md ("Build and test")'):
        assert advice in done.stderr, done.stderr


def run_test_script(tmp_path: Path, build: str, sanitize: str, check_alone: str, ctest: str, newest: str = "312"):
    """test.sh in a checkout of its own, with the scripts and tools it calls
    standing in (the stand-in interpreter is a 3.12; the newest there is
    another stand-in, of version `newest`)."""
    root = tmp_path / "checkout"
    (root / "scripts").mkdir(parents=True)
    for script in ("test.sh", "test-tools.sh"):
        shutil.copy(SCRIPTS / script, root / "scripts" / script)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    python = bin_dir / "python-stand-in"
    stand_in(python, 'if [ "$1" = -c ]; then echo 312; else echo "python $*" >>"$LOG"; fi')
    stand_in(root / "scripts" / "install-deps.sh", 'echo "install-deps.sh $*" >>"$LOG"')
    newest_python = bin_dir / "newest-python-stand-in"
    stand_in(newest_python, f'if [ "$1" = -c ]; then echo {newest}; else echo "newest python $*" >>"$LOG"; fi')
    stand_in(root / "scripts" / "find-python.sh",
             f'if [ "${{1:-}}" = --newest ]; then echo {newest_python}; else echo {python}; fi')
    stand_in(root / "scripts" / "build.sh", build)
    stand_in(root / "scripts" / "test-sanitize.sh", sanitize)
    stand_in(root / "scripts" / "check-alone.sh", check_alone)
    stand_in(bin_dir / "ctest", ctest)
    return subprocess.run(["bash", str(root / "scripts" / "test.sh")], env=base_env(tmp_path, bin_dir),
                          capture_output=True, text=True, timeout=60)


def test_test_builds_each_tree_before_it_runs_its_tests(tmp_path):
    done = run_test_script(tmp_path, build='echo "build.sh KESTRO_TARGETS=$KESTRO_TARGETS $*" >>"$LOG"',
                           sanitize='echo "test-sanitize.sh $*" >>"$LOG"',
                           check_alone='echo "check-alone.sh" >>"$LOG"', ctest='echo "ctest $*" >>"$LOG"')
    assert done.returncode == 0, done.stderr
    lines = log_lines(tmp_path)
    steps = [" ".join(line.split()[:2]) if line.startswith(("test-sanitize", "install-deps")) else line.split()[0]
             for line in lines]
    # The tests' packages are installed first, once: every script after
    # learns from the environment that they are.
    assert steps[0] == "install-deps.sh test"
    assert sorted(steps[1:]) == sorted(["build.sh", "ctest", "python", "test-sanitize.sh build",
                                    "test-sanitize.sh test", "check-alone.sh"])
    assert "build.sh KESTRO_TARGETS=all " in lines
    # Each tree's tests start once it is built; the sanitizer tree's wait for
    # the first tree's Python tests too (two pytest runs never overlap).
    assert steps.index("build.sh") < steps.index("ctest") < steps.index("python")
    assert steps.index("test-sanitize.sh test") > max(steps.index("python"), steps.index("test-sanitize.sh build"))
    assert done.stdout.splitlines()[-1] == "every test passed"


def test_test_builds_and_runs_the_sanitizer_tree_for_a_newer_cpython(tmp_path):
    sanitize = 'echo "test-sanitize.sh $* ${KESTRO_PYTHON:-first}" >>"$LOG"'
    for newest in ("313", "312"):
        run = tmp_path / newest
        run.mkdir()
        python = str(run / "bin" / "newest-python-stand-in") if newest == "313" else "first"
        done = run_test_script(run, build='echo "build.sh $KESTRO_TARGETS" >>"$LOG"', sanitize=sanitize,
                               check_alone="true", ctest="true", newest=newest)
        assert done.returncode == 0, done.stderr
        lines = log_lines(run)
        assert f"test-sanitize.sh build {python}" in lines and f"test-sanitize.sh test {python}" in lines
        # The first tree alone is built by build.sh, and no interpreter but
        # the first runs pytest itself.
        assert [line for line in lines if line.startswith("build.sh")] == ["build.sh all"]
        assert not any(line.startswith("newest python") for line in lines)


def test_test_shares_the_memory_among_the_builds_it_runs_at_once(tmp_path):
    """The two trees and the alone check build at once; each gets a share of
    the memory (2 GB per tree compile, 512 MB per alone check), not the whole
    machine each."""
    done = run_test_script(tmp_path, build='echo "build.sh $KESTRO_COMPILE_JOBS" >>"$LOG"',
                           sanitize='[ "$1" = test ] || echo "test-sanitize.sh $KESTRO_COMPILE_JOBS" >>"$LOG"',
                           check_alone='echo "check-alone.sh $KESTRO_JOBS" >>"$LOG"', ctest="true")
    assert done.returncode == 0, done.stderr
    jobs = dict(line.split() for line in log_lines(tmp_path) if not line.startswith("python"))
    tree, sanitizer, alone = (int(jobs[name]) for name in ("build.sh", "test-sanitize.sh", "check-alone.sh"))
    memory_mib = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 2**20
    assert tree == sanitizer >= 1 and 1 <= alone <= os.cpu_count()
    assert tree == 1 or 2 * tree * 2048 <= memory_mib
    assert alone == 1 or alone * 512 <= memory_mib // 5 + 512


def test_test_reports_every_failed_run_and_fails(tmp_path):
    done = run_test_script(tmp_path, build="true", sanitize='echo "sanitized $*"; [ "$1" != test ]',
                           check_alone="exit 1", ctest='echo "ctest ran"; exit 8')
    assert done.returncode == 1
    out = done.stdout
    # The first tree's pytest still ran after its ctest failed; every
    # background run's output is printed under its name.
    assert "python -m pytest" in log_lines(tmp_path)[1]
    assert "=== first-tree\nctest ran\n=== first-tree failed (exit status 1)" in out
    assert "=== sanitizer-tree\nsanitized test\n=== sanitizer-tree failed (exit status 1)" in out
    assert out.splitlines()[-1] == "failed: first-tree check-alone sanitizer-tree"


def test_test_stops_at_a_failed_build(tmp_path):
    done = run_test_script(tmp_path, build="true", sanitize='echo "test-sanitize.sh $*" >>"$LOG"; [ "$1" != build ]',
                           check_alone="true", ctest="true")
    assert done.returncode == 1
    assert "test-sanitize.sh test" not in log_lines(tmp_path)
    assert done.stdout.splitlines()[-1] == "failed: sanitizer-build"


def ninja_outputs(target: str) -> set[Path]:
    """The files the tree's ninja builds for `target` (its direct inputs)."""
    query = subprocess.run(["ninja", "-C", str(BUILD), "-t", "query", target], capture_output=True, text=True,
                           timeout=60)
    assert query.returncode == 0, query.stderr
    return {BUILD / line.strip() for line in query.stdout.splitlines()[2:] if line.startswith("    ")}


def test_all_holds_every_program_the_tests_run():
    """In the tree the modules under test come from: every test program
    ctest runs and the module the Python tests import beside the product
    modules are built by the `all` that test.sh asks for; the benchmark
    programs, which no test runs, are not, and `benches` builds them."""
    in_all = ninja_outputs("all")
    programs = {Path(match) for include in BUILD.rglob("*_include.cmake")
                for match in re.findall(r"TEST_EXECUTABLE \[==\[(.*?)\]==\]", include.read_text())}
    assert {BUILD / "core_tests", BUILD / "plovik_ext_tests"} <= programs
    modules = {Path(_kestro_core.__file__).resolve(),
               *(BUILD / "python-testing").glob("_kestro_py_testing.*")}
    assert len(modules) == 2
    assert not (programs | modules) - in_all
    cache = (BUILD / "CMakeCache.txt").read_text()
    if "KESTRO_BENCHES:BOOL=ON" in cache:
        benches = {BUILD / source.stem for source in (SCRIPTS.parent / "core" / "bench").glob("*.cpp")}
        assert benches
        assert not benches & in_all
        assert ninja_outputs("benches") >= benches


FAKE_GTEST = r'''#!/usr/bin/env python3
import sys
TESTS = {"Alpha.Passes": "ok", "Alpha.Fails": "fail", "Beta.Passes": "ok", "Beta.Crashes": "crash"}
if sys.argv[1:] == ["--gtest_list_tests"]:
    print("Alpha.\n  Passes\n  Fails\nBeta.\n  Passes\n  Crashes  # GetParam() = 1")
    sys.exit(0)
chosen = sys.argv[1].removeprefix("--gtest_filter=").split(":")
print("Note: Google Test filter = " + ":".join(chosen))
print("[==========] Running %d tests from 2 test suites." % len(chosen))
failed = []
for name in chosen:
    print("[ RUN      ] " + name)
    print("chatter of " + name)
    if TESTS[name] == "crash":
        sys.stdout.flush()
        print("==1==ERROR: AddressSanitizer: heap-use-after-free", file=sys.stderr)
        sys.exit(1)
    if TESTS[name] == "fail":
        print("expected 1, got 2")
        print("[  FAILED  ] %s (0 ms)" % name)
        failed.append(name)
    else:
        print("[       OK ] %s (0 ms)" % name)
print("[  PASSED  ] %d tests." % (len(chosen) - len(failed)))
for name in failed:
    print("[  FAILED  ] " + name)
sys.exit(1 if failed else 0)
'''


@pytest.mark.parametrize("index, shown, status", [
    # Shard 0 of 2 holds Alpha.Passes and Beta.Passes; 1 holds the other two.
    (0, ["shard 0 of 2: 2 tests passed"], 0),
    (1, ["[ RUN      ] Alpha.Fails", "chatter of Alpha.Fails", "expected 1, got 2",
         "[  FAILED  ] Alpha.Fails (0 ms)", "[ RUN      ] Beta.Crashes", "chatter of Beta.Crashes",
         "==1==ERROR: AddressSanitizer: heap-use-after-free"], 1),
])
def test_a_shard_shows_what_failed_and_no_passing_test(tmp_path, index, shown, status):
    program = tmp_path / "fake_tests"
    program.write_text(FAKE_GTEST)
    program.chmod(0o755)
    run = subprocess.run([sys.executable, str(SCRIPTS / "run_test_shard.py"), str(program), str(index), "2"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == status
    lines = run.stdout.splitlines()
    for line in shown:
        assert line in lines
    assert not any("Passes" in line or "Google Test filter" in line for line in lines)
    if status:
        assert lines[-1].endswith("exit status 1")
