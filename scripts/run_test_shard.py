"""Runs one shard of a GoogleTest program's tests in one process.

Usage: run_test_shard.py PROGRAM INDEX COUNT

The program's tests, in the order it lists them, are dealt out to COUNT
shards like cards (test i to shard i % COUNT), and shard INDEX runs its own
by naming them in `--gtest_filter`. A test that starts this program again
with a filter of its own (a child run) gets that filter alone: the shard
travels on the command line, not in the environment the child inherits.
The exit status is the program's.

A tree whose tests start one process each pays each program's start once
per test; under the sanitizers a start costs about half a second, and one
process per shard runs the same tests for a fraction of it.

A shard runs dozens of tests, and a log that keeps only the start and the end
of a long output would lose the one that failed: what is printed is the
output of each failed test (from its start to its verdict), whatever a test
that never finished printed (a crash, a sanitizer's report, a time limit),
the lines printed outside any test, and the program's summary.
"""

import signal
import subprocess
import sys

RUN = "[ RUN      ] "
VERDICTS = ("[       OK ] ", "[  FAILED  ] ", "[  SKIPPED ] ")


def test_names(program):
    listed = subprocess.run([program, "--gtest_list_tests"], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=120, check=True).stdout
    names = []
    suite = None
    for line in listed.splitlines():
        # "Suite." (perhaps "  # TypeParam = ..."), then "  Test" (perhaps
        # "  # GetParam() = ...") lines under it.
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#", 1)[0].strip()
        elif suite is not None:
            names.append(suite + line.split("#", 1)[0].strip())
    return names


def worth_showing(lines):
    """The lines of a shard's output that say what went wrong."""
    shown = []
    current = None  # the lines of the test running now
    for line in lines:
        if line.startswith(RUN):
            current = [line]
        elif current is not None and line.startswith(VERDICTS):
            current.append(line)
            if line.startswith(VERDICTS[1]):
                shown.extend(current)
            current = None
        elif current is not None:
            current.append(line)
        elif not line.startswith("Note: Google Test filter = ") and not line.startswith("[----------] "):
            # The banner, the summary and anything printed between tests.
            shown.append(line)
    if current is not None:
        shown.extend(current)
    return shown


def main():
    program, index, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    mine = test_names(program)[index::count]
    if not mine:
        print(f"shard {index} of {count}: no tests")
        return 0
    child = subprocess.Popen([program, "--gtest_filter=" + ":".join(mine)], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    lines = []

    def stopped(signum, _frame):
        # ctest's time limit: the test that was running is the one to see.
        child.kill()
        child.wait()
        sys.stdout.write("".join(worth_showing(lines)))
        print(f"shard {index} of {count}: stopped by signal {signum}")
        sys.stdout.flush()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, stopped)
    for line in child.stdout:
        lines.append(line)
    status = child.wait()
    if status == 0:
        print(f"shard {index} of {count}: {len(mine)} tests passed")
    else:
        sys.stdout.write("".join(worth_showing(lines)))
        print(f"shard {index} of {count} of {program}: exit status {status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
