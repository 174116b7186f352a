"""Runs `kestro` through `_run_cli` in a fresh interpreter.

The command line writes to the process's file descriptors 1 and 2, not to
Python's `sys.stdout`, and its logger stays installed for the life of the
process; so every invocation gets a process of its own, whose descriptors
are captured. HOME and XDG_CONFIG_HOME point into a directory of the
caller's (a test's temporary directory), so no user file of the machine is
read, and every inherited `KESTRO_*` variable is dropped.
"""

import dataclasses
import os
import signal
import subprocess
import sys
import textwrap
import time


@dataclasses.dataclass
class CliResult:
    code: int
    stdout: str
    stderr: str


def cli_env(home, extra=None):
    """The environment of a run: the caller's without `KESTRO_*` variables,
    HOME and XDG_CONFIG_HOME under `home`, then `extra` (a value of None
    removes the variable)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KESTRO_")}
    # The child runs in another directory: a relative entry of the search
    # path would point elsewhere there.
    if "PYTHONPATH" in env:
        env["PYTHONPATH"] = os.pathsep.join(
            os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    env["HOME"] = str(home)
    env["XDG_CONFIG_HOME"] = os.path.join(str(home), ".config")
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run_python_code(code, home, cwd=None, env=None, stdin=None, timeout=120):
    """Runs `code` in a fresh interpreter; returns its exit code and what it
    wrote to descriptors 1 and 2."""
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env=cli_env(home, env),
        input=stdin,
        capture_output=True,
        timeout=timeout,
    )
    return CliResult(
        done.returncode,
        done.stdout.decode("utf-8", "replace"),
        done.stderr.decode("utf-8", "replace"),
    )


def run_cli(args, home, cwd=None, env=None, stdin=None, prog="kestro", timeout=120):
    """`kestro <args>` in a fresh process: the exit code is what `_run_cli`
    returned. `stdin` is bytes or text fed to the process."""
    if isinstance(stdin, str):
        stdin = stdin.encode("utf-8")
    code = f"""
        import sys
        import _kestro_core
        sys.exit(_kestro_core._run_cli({[prog, *args]!r}))
    """
    return run_python_code(code, home, cwd=cwd, env=env, stdin=stdin, timeout=timeout)


def interrupt_when(child, started, what, settle):
    """Sends SIGINT to the `child` process once `started()` holds (within a
    minute, or the test fails saying that `what` never started) and `settle`
    seconds more have passed; returns what the child wrote to its standard
    error and how long it took to end after the signal. A child still
    running when this ends is killed."""
    try:
        deadline = time.monotonic() + 60
        while not started() and time.monotonic() < deadline:
            time.sleep(0.02)
        assert started(), f"{what} never started"
        time.sleep(settle)
        assert child.poll() is None
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        _, stderr = child.communicate(timeout=60)
        return stderr.decode("utf-8", "replace"), time.monotonic() - signalled
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
