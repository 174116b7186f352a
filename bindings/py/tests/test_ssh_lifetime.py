"""The SSH client of a git clone lives no longer than the command, however
the command ends (a signal to its job, `timeout`, SIGKILL), and every
exchange with it is bounded: a server that sends too slowly, or a reference
listing without end, ends the command with a text that says so. What the
command leaves is seen through a keeper process of the test's own
(own_processes.py); no other process of the machine is looked at."""
import json
import os
import shlex
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from cli_runner import cli_env
from own_processes import KeptCommand
from project_files import info_record, meta, write_project
from ssh_server import SshServer, client_config

LOCK = textwrap.dedent("""
    import signal, sys
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import _kestro_core
    sys.exit(_kestro_core._run_cli(["kestro", "lock", "--no-index"]))
""")


def app_using(path, url):
    return write_project(path, info_record("app", "1.0.0", [{"resource": url}]), meta("App"))


def wait_until(condition, what, within=60):
    deadline = time.monotonic() + within
    while not condition():
        assert time.monotonic() < deadline, f"{what} never happened"
        time.sleep(0.05)


@pytest.fixture
def sshd(tmp_path):
    server = SshServer(tmp_path / "sshd")
    yield server
    server.close()


@pytest.mark.parametrize("how", ["SIGTERM to the job", "SIGHUP to the job", "SIGKILL to the job",
                                 "SIGKILL to the command", "timeout -s TERM"])
def test_the_ssh_client_ends_with_the_command(home, tmp_path, sshd, how):
    """The client is logged in to a server whose session never answers, not
    even when the client's input ends (it would wait without end), run through `sh -c` as GIT_SSH_COMMAND is, so
    that `ssh` is the shell's child; the command is ended from outside: no
    process it started is left."""
    (tmp_path / "kh").write_text(sshd.known_hosts_line())
    command = client_config(tmp_path / "config", tmp_path / "kh", sshd.silent_key)
    app = app_using(tmp_path / "app", sshd.url("/r.git"))
    env = cli_env(home, {"GIT_SSH_COMMAND": command, "SSH_AUTH_SOCK": None})
    log_lines = len(sshd.log_text().splitlines())
    logged_in = lambda: "Accepted publickey" in "".join(sshd.log_text().splitlines()[log_lines:])
    argv = [sys.executable, "-c", LOCK]
    if how.startswith("timeout"):
        argv = ["timeout", "-s", "TERM", "8", *argv]
    kept = KeptCommand(argv, app, env, tmp_path / "lock")
    try:
        if how.startswith("timeout"):
            ended = kept.wait()
            assert ended.code == 124, ended.stderr
            assert logged_in(), "the client had not logged in when the time was up"
        else:
            wait_until(logged_in, "the client's login")
            signum = getattr(signal, how.split()[0])
            if how.endswith("job"):
                kept.signal_group(signum)
            else:
                os.kill(kept.pid, signum)
            ended = kept.wait()
            # SIGTERM and SIGHUP end the command as Ctrl-C does, with
            # 128 + the signal's number; SIGKILL ends the process.
            assert ended.code == (-signum if signum == signal.SIGKILL else 128 + signum), ended.stderr
        assert ended.left == [], f"{how}: left {ended.left}"
    finally:
        kept.close()


# Stand-in SSH clients (GIT_SSH_COMMAND runs them through `sh -c`, with the
# client's arguments after their own): each counts the bytes it got written
# into the file named by its first argument.
STAND_INS = {
    # A valid reference listing that never ends.
    "endless listing": """
        import os, sys
        def pkt(text):
            data = text.encode()
            return b"%04x" % (len(data) + 4) + data
        oid = "0123456789abcdef" * 2 + "01234567"
        count = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT)
        out = os.fdopen(1, "wb", buffering=0)
        sent = 0
        def send(data):
            global sent
            out.write(data)
            sent += len(data)
            os.pwrite(count, b"%20d" % sent, 0)
        send(pkt(f"{oid} HEAD\\0side-band-64k ofs-delta\\n"))
        n = 0
        while True:
            send(b"".join(pkt(f"{oid} refs/heads/b{n + i}\\n") for i in range(1000)))
            n += 1000
    """,
    # The same listing's start, one byte at a time.
    "trickle": """
        import os, sys, time
        count = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT)
        data = b"0123456789abcdef" * 2 + b"01234567 HEAD\\0\\n"
        line = b"%04x" % (len(data) + 4) + data
        sent = 0
        while True:
            os.write(1, line[sent % len(line):][:1])
            sent += 1
            os.pwrite(count, b"%20d" % sent, 0)
            time.sleep(0.1)
    """,
    # Nothing, ever, once started.
    "silent": """
        import os, sys, time
        os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT)
        while True:
            time.sleep(60)
    """,
    # A process left in the client's group, then the watcher (the parent
    # of the group's leader) killed first: the leader goes by its
    # parent-death signal, this one waits, its descriptors closed so that
    # the command sees the client's output end.
    "watcher killer": """
        import os, signal, sys, time
        os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT)
        null = os.open(os.devnull, os.O_RDWR)
        if os.fork() == 0:
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            while True:
                time.sleep(60)
        leader = os.getpgid(0)
        with open(f"/proc/{leader}/stat") as stat:
            watcher = int(stat.read().rsplit(")", 1)[1].split()[1])
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        os.kill(watcher, signal.SIGKILL)
        while True:
            time.sleep(60)
    """,
    # A listing of one reference, then the end: the lock fails at once.
    "short listing": """
        import os, sys
        os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT)
        oid = "0123456789abcdef" * 2 + "01234567"
        data = f"{oid} HEAD\\0side-band-64k\\n".encode()
        os.write(1, b"%04x" % (len(data) + 4) + data + b"0000")
    """,
}

LISTING_LIMIT = 1 << 20


def run_stand_in(home, tmp_path, name, env=None, then=None):
    """A lock through the stand-in client `name`: how it ended, and the
    bytes the stand-in sent. `then(kept, started)`, when given, is called
    while it runs (`started()` tells whether the stand-in has started)."""
    script = tmp_path / f"{name.replace(' ', '_')}.py"
    script.write_text(textwrap.dedent(STAND_INS[name]))
    count = tmp_path / f"{name.replace(' ', '_')}.count"
    app = app_using(tmp_path / f"app_{name.replace(' ', '_')}", "ssh://git@127.0.0.1:9/r.git")
    command = f"{shlex.quote(sys.executable)} {shlex.quote(str(script))} {shlex.quote(str(count))}"
    kept = KeptCommand([sys.executable, "-c", LOCK], app,
                       cli_env(home, {"GIT_SSH_COMMAND": command, "SSH_AUTH_SOCK": None, **(env or {})}),
                       tmp_path / name.replace(' ', '_'))
    try:
        if then:
            then(kept, count.exists)
        ended = kept.wait()
    finally:
        kept.close()
    assert ended.left == [], (name, ended.left)
    return ended, int(count.read_text() or 0)


def test_a_reference_listing_without_end_ends_at_its_bound(home, tmp_path):
    """The command ends once the listing passes its bound, having taken
    little more than the bound from the client, its memory flat: no more
    than a few times the bound above that of a lock that fails at once."""
    limits = {"KESTRO_GIT_LISTING_LIMIT": str(LISTING_LIMIT)}
    endless, sent = run_stand_in(home, tmp_path, "endless listing", limits)
    assert endless.code == 1, endless.stderr
    assert f"the reference listing of the server at 127.0.0.1:9 is larger than {LISTING_LIMIT} bytes" \
        in endless.stderr, endless.stderr
    assert "KESTRO_GIT_LISTING_LIMIT" in endless.stderr, endless.stderr
    assert LISTING_LIMIT < sent < 2 * LISTING_LIMIT
    short, _ = run_stand_in(home, tmp_path, "short listing", limits)
    assert short.code != 0 and "larger than" not in short.stderr, short.stderr
    assert endless.max_rss_kib < short.max_rss_kib + 16 * LISTING_LIMIT // 1024, (endless, short)


@pytest.mark.parametrize("limit, seconds", [(1000, 1), (2**64 - 1, 2)])
def test_a_trickle_ends_as_too_slow(home, tmp_path, limit, seconds):
    """One byte every tenth of a second restarts the stall limit each time;
    the low-speed rule (here `limit` bytes a second over each `seconds` of
    waiting) ends it, the largest limit too, whose product with the period
    passes every count; the failure names the variables that set the rule."""
    ended, sent = run_stand_in(home, tmp_path, "trickle", {"KESTRO_GIT_LOW_SPEED_LIMIT": str(limit),
                                                          "KESTRO_GIT_LOW_SPEED_TIME": str(seconds)})
    assert ended.code == 1, ended.stderr
    assert ("the transfer with the server at 127.0.0.1:9 is too slow: "
            f"less than {limit} bytes/s over {seconds * 1000} ms") in ended.stderr, ended.stderr
    assert "KESTRO_GIT_LOW_SPEED_LIMIT" in ended.stderr and "KESTRO_GIT_LOW_SPEED_TIME" in ended.stderr
    assert 0 < sent < 1000


LIMITS_TAKE = {"KESTRO_GIT_LOW_SPEED_LIMIT": "bytes a second from 0 to 18446744073709551615",
               "KESTRO_GIT_LOW_SPEED_TIME": "seconds from 0 to 86400",
               "KESTRO_GIT_LISTING_LIMIT": "bytes from 0 to 18446744073709551615"}


def test_a_limit_set_wrongly_fails_naming_its_variable(home, tmp_path):
    """Each variable set to what is no whole number in its range fails the
    command before the client starts, naming the variable and what it
    takes; none falls back to its default. The cases run in one process."""
    cases = [(name, value) for name in LIMITS_TAKE for value in ("abc", "-1", "1e3", " 1000", "86401")
             if not (value == "86401" and name != "KESTRO_GIT_LOW_SPEED_TIME")]
    app = app_using(tmp_path / "app", "ssh://git@127.0.0.1:9/r.git")
    code = textwrap.dedent(f"""
        import json, os, sys
        import _kestro_core
        codes = []
        for name, value in {cases!r}:
            os.environ[name] = value
            sys.stderr.write("-- case\\n")
            sys.stderr.flush()
            codes.append(_kestro_core._run_cli(["kestro", "lock", "--no-index"]))
            del os.environ[name]
        print(json.dumps(codes))
    """)
    run = subprocess.run([sys.executable, "-c", code], cwd=app, capture_output=True, text=True, timeout=120,
                         env=cli_env(home, {"GIT_SSH_COMMAND": "false", "SSH_AUTH_SOCK": None}))
    assert run.returncode == 0, run.stderr
    texts = run.stderr.split("-- case\n")[1:]
    assert json.loads(run.stdout) == [1] * len(cases), run.stderr
    for (name, value), text in zip(cases, texts, strict=True):
        assert f"invalid {name} \"{value}\": it takes a whole number of {LIMITS_TAKE[name]}" in text, text


def test_a_user_configuration_that_is_a_fifo_is_left_out_and_ctrl_c_is_heard(home, tmp_path):
    """git's user file is a FIFO no one writes: the command never opens it,
    says so, starts the client, and ends on Ctrl-C."""
    fifo = tmp_path / "gitconfig"
    os.mkfifo(fifo)

    def interrupt(kept, started):
        wait_until(started, "the client's start")
        kept.signal_group(signal.SIGINT)

    ended, _ = run_stand_in(home, tmp_path, "silent", {"GIT_CONFIG_GLOBAL": str(fifo)}, then=interrupt)
    assert ended.code == 130, ended.stderr
    assert f"git's configuration file {fifo} is left out: not a regular file (a FIFO)" in ended.stderr, \
        ended.stderr


def test_the_client_s_group_ends_when_its_watcher_is_killed_first(home, tmp_path):
    """The watcher is gone while a process of the client's group lives on:
    the command ends that process itself before it returns."""
    ended, _ = run_stand_in(home, tmp_path, "watcher killer")
    assert ended.code == 1, ended.stderr
