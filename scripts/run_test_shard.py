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
"""

import subprocess
import sys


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


def main():
    program, index, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    mine = test_names(program)[index::count]
    if not mine:
        print(f"shard {index} of {count}: no tests")
        return 0
    sys.stdout.flush()
    return subprocess.run([program, "--gtest_filter=" + ":".join(mine)]).returncode


if __name__ == "__main__":
    sys.exit(main())
