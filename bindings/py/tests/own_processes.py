"""A command run under a keeper process of the test's own that is the
subreaper of everything the command starts: whatever the command leaves
behind (a process it started, orphaned when the command ended) becomes the
keeper's child, and nothing else ever does. So "nothing of the command is
left" is the keeper having no child left, read without looking at any other
process of the machine. The command runs in a process group of its own,
as a shell runs a job, so that a test can signal the job as a terminal or a
CI runner does."""
import dataclasses
import json
import os
import signal
import subprocess
import sys
import textwrap

KEEPER = textwrap.dedent("""
    import ctypes, json, os, resource, signal, subprocess, sys, time

    PR_SET_CHILD_SUBREAPER = 36
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(json.dumps({"error": "cannot be a subreaper"}), flush=True)
        sys.exit(1)
    argv, cwd, env, out, err, gone_within = json.loads(sys.argv[1])
    with open(out, "wb") as output, open(err, "wb") as errors:
        command = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=errors, process_group=0)
    print(json.dumps({"pid": command.pid}), flush=True)
    _, status, usage = os.wait4(command.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    # What the command left: waited for until none is left, or the bound.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD})
    deadline = time.monotonic() + gone_within
    left = {}
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid:
            continue
        if time.monotonic() >= deadline:
            # Past the bound, every child is killed, and those that come
            # to the keeper as their parents die after them.
            for task in os.listdir("/proc/self/task"):
                with open(f"/proc/self/task/{task}/children") as children:
                    for child in map(int, children.read().split()):
                        try:
                            if child not in left:
                                with open(f"/proc/{child}/cmdline", "rb") as cmdline:
                                    left[child] = cmdline.read().replace(b"\\0", b" ").decode(errors="replace")
                            os.kill(child, signal.SIGKILL)
                        except OSError:
                            pass
        signal.sigtimedwait({signal.SIGCHLD}, 0.1)
    print(json.dumps({"code": code, "max_rss_kib": usage.ru_maxrss, "left": list(left.values())}), flush=True)
""")


@dataclasses.dataclass
class Ended:
    """How a kept command ended: its exit code (minus the signal that ended
    it), what it wrote, its peak resident memory in KiB, and the command
    lines of the processes it left that had not ended within the keeper's
    bound after it (they are then killed)."""
    code: int
    stdout: str
    stderr: str
    max_rss_kib: int
    left: list


class KeptCommand:
    """`argv` run under a keeper, its output into files of `prefix` (a path
    to which .out and .err are added). `pid` is the command's process and
    group; `wait()` gives how it ended, nothing it left being waited for
    more than `gone_within` seconds."""

    def __init__(self, argv, cwd, env, prefix, gone_within=10):
        self.out = prefix.with_suffix(".out")
        self.err = prefix.with_suffix(".err")
        self.keeper = subprocess.Popen(
            [sys.executable, "-c", KEEPER,
             json.dumps([argv, str(cwd), env, str(self.out), str(self.err), gone_within])],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        first = json.loads(self.keeper.stdout.readline() or "{}")
        assert "pid" in first, first
        self.pid = first["pid"]

    def signal_group(self, signum):
        os.killpg(self.pid, signum)

    def wait(self, timeout=120):
        try:
            line, _ = self.keeper.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            # The command is still running: ended with its group.
            self.signal_group(signal.SIGKILL)
            line, _ = self.keeper.communicate(timeout=60)
        report = json.loads(line)
        return Ended(report["code"], self.out.read_text(errors="replace"), self.err.read_text(errors="replace"),
                     report["max_rss_kib"], report["left"])

    def close(self):
        if self.keeper.poll() is None:
            try:
                self.signal_group(signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.keeper.wait()
