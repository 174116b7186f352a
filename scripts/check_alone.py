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

What the check is for is the project's own includes: a source that leans on
a header of ours another source of its unity batch brings. The standard
library's and {fmt}'s headers, most of what a unit parses, are parsed once
per set of compile flags instead, into a precompiled header (in
`check-alone-pch/` of the database's directory) that every source of those
flags is compiled with: the standard and {fmt} headers the product's files
include, never one of ours.
"""

import hashlib
import json
import os
import re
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


# The product's directories, whose files name the headers to precompile.
PRODUCT_DIRS = ("core", "modeler-common", "modeler-py", "bindings", "modeler-tables-ext")
# A standard library header (a bare name: <vector>, <cstdlib>) or one of
# {fmt}'s.
PRECOMPILED_INCLUDE = re.compile(r"^\s*#\s*include\s*<((?:fmt/[\w.]+)|[a-z_]+)>", re.MULTILINE)
# Arguments that name where headers are found or what the compile reads and
# writes: the rest (definitions, language, optimisation, warnings) must be
# the same for a precompiled header and the sources that use it.
PATH_OPTIONS = ("-I", "-isystem", "-iquote", "-MT", "-MF")


def precompiled_headers(root):
    """The standard and {fmt} headers the product's files include, sorted."""
    found = set()
    for top in PRODUCT_DIRS:
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in NOT_PRODUCT and not d.startswith("."))
            for name in files:
                if name.endswith((".cpp", ".hpp", ".h", ".inc")):
                    with open(os.path.join(directory, name), encoding="utf-8", errors="replace") as f:
                        found.update(PRECOMPILED_INCLUDE.findall(f.read()))
    return sorted(found)


def flags_of(args):
    """The compiler and the arguments of a syntax-only compile that a
    precompiled header must share: without include directories, dependency
    outputs and the source itself."""
    out = [args[0]]
    i = 1
    while i < len(args):
        arg = args[i]
        if arg in PATH_OPTIONS:
            i += 2
            continue
        if arg.startswith(PATH_OPTIONS) or arg in ("-MD", "-MMD", "-fsyntax-only") or not arg.startswith("-"):
            i += 1
            continue
        out.append(arg)
        i += 1
    return out


def write_if_changed(path, text):
    """Writes `text` to `path` unless it holds that already (a header's time
    stays that of its text)."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def with_precompiled_headers(root, sources, build, launcher, env, jobs):
    """`sources` with each compile including the precompiled header of its
    flags, built here (through `launcher`) once per set of flags, `jobs` at
    a time."""
    headers = precompiled_headers(root)
    text = "".join(f"#include <{h}>\n" for h in headers)
    made = {}
    out = []
    for rel, directory, args in sources:
        compile_args = args[len(launcher):]
        flags = flags_of(compile_args)
        key = hashlib.sha256("\0".join(flags + [text]).encode()).hexdigest()[:16]
        header = os.path.join(build, "check-alone-pch", key, "standard.hpp")
        if key not in made:
            write_if_changed(header, text)
            # clang records the header's time in its precompiled header and
            # refuses one the compiler cache brings from another checkout.
            stamp = ["-Xclang", "-fno-pch-timestamp"] if "clang" in os.path.basename(flags[0]) else []
            made[key] = launcher + flags + stamp + ["-x", "c++-header", header, "-o", header + ".gch"]
        out.append((rel, directory, launcher + compile_args[:1] + ["-include", header, "-Winvalid-pch"] +
                    compile_args[1:]))
    commands = list(made.values())
    for first in range(0, len(commands), jobs):
        # Each one's report in a file of its own.
        running = []
        try:
            for command in commands[first:first + jobs]:
                report = tempfile.TemporaryFile()
                running.append((subprocess.Popen(command, cwd=build, env=env, stdin=subprocess.DEVNULL,
                                                 stdout=report, stderr=subprocess.STDOUT), report))
            for proc, report in running:
                if proc.wait() != 0:
                    report.seek(0)
                    raise RuntimeError("the precompiled header does not compile:\n" +
                                       report.read(REPORT_LIMIT).decode("utf-8", "replace"))
        finally:
            for proc, report in running:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                report.close()
    return out


def main():
    root, database, jobs = os.path.realpath(sys.argv[1]), sys.argv[2], max(1, int(sys.argv[3]))
    launcher = sys.argv[4:5]
    with open(database, encoding="utf-8") as f:
        sources = sorted(product_sources(root, json.load(f), launcher))
    if not sources:
        print(f"no product source in {database}", file=sys.stderr)
        return 1
    env = dict(os.environ)
    if launcher:
        # The compiler cache keeps compiles that use a precompiled header
        # only where it is told that the header's definitions and time
        # macros may be trusted.
        env["CCACHE_SLOPPINESS"] = ",".join(filter(None, [env.get("CCACHE_SLOPPINESS"), "pch_defines,time_macros"]))
    start = time.monotonic()
    try:
        sources = with_precompiled_headers(root, sources, os.path.dirname(os.path.abspath(database)), launcher, env,
                                           jobs)
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    pending = list(reversed(sources))
    running = []
    failed = []
    try:
        while pending or running:
            while pending and len(running) < jobs:
                rel, directory, args = pending.pop()
                # A file, not a pipe: a long report never blocks the compiler.
                report = tempfile.TemporaryFile()
                proc = subprocess.Popen(args, cwd=directory, env=env, stdin=subprocess.DEVNULL,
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
