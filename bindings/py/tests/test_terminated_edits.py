"""An edit ended by SIGTERM, SIGHUP or `timeout` ends as one ended by Ctrl-C:
`kestro add` of a git usage, stopped while the git server stalls (after the
usage and its source are written, before the lock), puts every project file
back byte for byte, leaves no lock file and exits with 128 + the signal's
number. After SIGKILL, which no handler sees, each file is old or new and
the next command takes the project over and leaves no lock file either."""

import signal
import subprocess
import sys
import textwrap
import threading

import pytest
from cli_runner import cli_env
from index_server import Index
from project_files import META, info_record, tree_state, write_project

# A process started from a background job or under `nohup` may inherit
# these ignored: the child puts them back at their default, as a shell
# started from a terminal has them.
CHILD = """
    import signal, sys
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGHUP, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import _kestro_core
    sys.exit(_kestro_core._run_cli(["kestro", *sys.argv[1:]]))
"""
CONFIG = "# the user's own configuration\n"
REPO = "/lib.git/"


@pytest.fixture
def stalling_git():
    """A loopback server whose git repository never answers until the test
    ends."""
    served = Index()
    release = threading.Event()
    served.on_request = lambda path: release.wait(120) if path.startswith(REPO) else None
    # The answer, once released, goes to a command that is gone.
    served.server.handle_error = lambda request, address: None
    yield served
    release.set()
    served.close()


# How each case ends the command: the signal, sent to the command itself or,
# for `timeout`, the alarm of its timer sent to it now rather than waited
# for (it then sends SIGTERM to the command); and the exit status, none
# where only the state left counts.
CASES = [
    ("sigterm", signal.SIGTERM, 128 + signal.SIGTERM),
    ("sighup", signal.SIGHUP, 128 + signal.SIGHUP),
    ("timeout", signal.SIGALRM, 128 + signal.SIGTERM),
    ("sigkill", signal.SIGKILL, None),
]


@pytest.mark.parametrize("how,sent,status", CASES, ids=[c[0] for c in CASES])
def test_an_add_ended_by_a_signal_leaves_every_file_old_or_new(home, tmp_path, stalling_git, how, sent, status):
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    (app / "kestro.toml").write_text(CONFIG)
    before = tree_state(app)
    args = ["add", "pkg:kestro/acme/lib", "--as-remote-git", stalling_git.base + REPO, "--no-index"]
    command = [sys.executable, "-c", textwrap.dedent(CHILD), *args]
    if how == "timeout":
        # Its own status is the command's, so that the test sees that one.
        command = ["timeout", "--preserve-status", "600", *command]
    process = subprocess.Popen(command, cwd=app, env=cli_env(home), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # The usage and its source are written before the lock asks the
        # server for the repository.
        for _ in range(3000):
            if any(p.startswith(REPO) for p in stalling_git.requests) or process.poll() is not None:
                break
            threading.Event().wait(0.02)
        assert process.poll() is None, process.communicate()[1].decode()
        assert any(p.startswith(REPO) for p in stalling_git.requests), "the lock never reached the server"
        process.send_signal(sent)
        _, stderr = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    stderr = stderr.decode("utf-8", "replace")

    if status is not None:
        assert process.returncode == status, stderr
        assert stderr.endswith("error: interrupted\n"), stderr
        assert tree_state(app) == before
        return
    # Killed: each file as it was or as the edit wrote it, and the lock file
    # the command held left behind, for the next command to take over.
    after = tree_state(app)
    lock_file = str(app / ".kestro-project.lock")
    assert set(after) - set(before) <= {lock_file}
    info = str(app / ".project.json")
    assert after[info] == before[info] or b"pkg:kestro/acme/lib" in after[info]
    config = str(app / "kestro.toml")
    assert after[config] == before[config] or b"lib.git" in after[config]
    added = b"pkg:kestro/acme/lib" in after[info]
    removed = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), "remove", "pkg:kestro/acme/lib",
                              "--no-lock"], cwd=app, env=cli_env(home), capture_output=True, text=True, timeout=120)
    assert removed.returncode == (0 if added else 1), removed.stderr
    assert lock_file not in tree_state(app)


def test_the_host_keeps_its_own_signal_dispositions(home, tmp_path):
    """In-process, the call takes over only the signals left at their
    default, and puts them back: a handler and an ignored signal of the
    host's stay its own, and SIGTERM at its default ends the host again once
    the call returns."""
    code = """
        import os, signal, sys
        import _kestro_core
        got = []
        signal.signal(signal.SIGTERM, lambda signum, frame: got.append(signum))
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        assert _kestro_core._run_cli(["kestro", "-V"]) == 0
        os.kill(os.getpid(), signal.SIGHUP)
        os.kill(os.getpid(), signal.SIGTERM)
        assert got == [signal.SIGTERM], got
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        assert _kestro_core._run_cli(["kestro", "-V"]) == 0
        sys.stdout.flush()
        os.kill(os.getpid(), signal.SIGTERM)
        sys.exit(3)
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path, env=cli_env(home),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == -signal.SIGTERM, done.stderr
    assert len(done.stdout.splitlines()) == 2, done.stdout
