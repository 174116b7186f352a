"""Compiles each product source of a compile database alone, syntax only.

Usage: check_alone.py ROOT COMPILE_COMMANDS_JSON JOBS [LAUNCHER]

A product source is one below ROOT that is neither a test, a benchmark nor a
fuzz target. Each is compiled with its own command from the database, its
object output dropped and `-c` turned into `-fsyntax-only`, JOBS at a time,
through LAUNCHER when one is named (the compiler cache, which keeps the
outcome of a check as it keeps objects: its dependency file, which the
command still writes, tells it what a later check must compare). Prints
each failing source with the compiler's report and exits 1 when any failed;
prints the count and the time taken otherwise. Ctrl-C stops every running compile before it ends.
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile
import time

# Path parts that mark a source as not part of the product.
NOT_PRODUCT = ("tests", "bench", "fuzz")
# Output bound per compile: a report longer than this is cut.
REPORT_LIMIT = 64 * 1024


def product_sources(root, entries, launcher):
    """(source, directory, argument list) per product source, once each."""
    seen = set()
    for entry in entries:
        source = os.path.realpath(entry["file"])
        rel = os.path.relpath(source, root)
        if rel.startswith("..") or rel.split(os.sep)[0] == "build" or source in seen:
            continue
        if any(part in NOT_PRODUCT for part in rel.split(os.sep)):
            continue
        seen.add(source)
        args = entry.get("arguments") or shlex.split(entry["command"])
        yield rel, entry["directory"], launcher + syntax_only(args)


def syntax_only(args):
    """The compile's arguments without its object output, syntax only."""
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        out.append("-fsyntax-only" if arg == "-c" else arg)
    return out


def main():
    root, database, jobs = os.path.realpath(sys.argv[1]), sys.argv[2], max(1, int(sys.argv[3]))
    launcher = sys.argv[4:5]
    with open(database, encoding="utf-8") as f:
        sources = sorted(product_sources(root, json.load(f), launcher))
    if not sources:
        print(f"no product source in {database}", file=sys.stderr)
        return 1
    start = time.monotonic()
    pending = list(reversed(sources))
    running = []
    failed = []
    try:
        while pending or running:
            while pending and len(running) < jobs:
                rel, directory, args = pending.pop()
                # A file, not a pipe: a long report never blocks the compiler.
                report = tempfile.TemporaryFile()
                proc = subprocess.Popen(args, cwd=directory, stdin=subprocess.DEVNULL,
                                        stdout=report, stderr=subprocess.STDOUT)
                running.append((rel, proc, report))
            time.sleep(0.02)
            still = []
            for rel, proc, report in running:
                if proc.poll() is None:
                    still.append((rel, proc, report))
                    continue
                report.seek(0)
                text = report.read(REPORT_LIMIT).decode("utf-8", "replace")
                report.close()
                if proc.returncode != 0:
                    failed.append(rel)
                    print(f"--- {rel} does not compile alone:\n{text}", flush=True)
            running = still
    except BaseException:
        for _, proc, _ in running:
            proc.kill()
        for _, proc, report in running:
            proc.wait()
            report.close()
        raise
    seconds = time.monotonic() - start
    if failed:
        print(f"{len(failed)} of {len(sources)} sources do not compile alone: {' '.join(failed)}")
        return 1
    print(f"{len(sources)} sources compile alone ({seconds:.0f} s, {jobs} at a time)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
