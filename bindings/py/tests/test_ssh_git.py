"""`kestro lock` of a project that uses a git repository over SSH, against a
real sshd on a loopback port (ssh_server), through the system's OpenSSH
client as git runs it: every key type and the agent, the client's own
configuration, its own causes when it fails, and our limits over it (a
stall, a Ctrl-C) wherever the client itself would wait."""
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time
import tomllib

import pytest

from cli_runner import cli_env, interrupt_when, run_cli
from project_files import info_record, meta, write_project
from own_processes import KeptCommand
from ssh_server import SshAgent, SshServer, client_config, keygen, public_key


@pytest.fixture
def sshd(tmp_path):
    server = SshServer(tmp_path / "sshd", user_key_types=("ed25519", "rsa", "ecdsa"))
    yield server
    server.close()


@pytest.fixture
def repo(tmp_path):
    """A bare git repository holding the project `gp`."""
    work = write_project(tmp_path / "gitwork", info_record("gp", "0.3.0"), meta("Gp"))
    env = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@t", "HOME": str(work), "PATH": "/usr/bin:/bin"}
    for args in (["init", "-q", "-b", "main"], ["add", "."], ["commit", "-q", "-m", "project"],
                 ["clone", "-q", "--bare", str(work), str(tmp_path / "repo.git")]):
        subprocess.run(["git", *args], cwd=work, check=True, capture_output=True, env=env)
    return tmp_path / "repo.git"


def app_using(path, url):
    return write_project(path, info_record("app", "1.0.0", [{"resource": url}]), meta("App"))


def lock(home, app, env):
    return run_cli(["lock", "--no-index"], home, cwd=app, env=env)


def locked_names(app):
    return {p["name"] for p in tomllib.loads((app / "kestro-lock.toml").read_text())["project"]}


def test_a_clone_over_ssh_authenticates_as_openssh_does(home, tmp_path, repo):
    """Each key type from a key file, an agent holding only an RSA key, a
    host known only by its RSA host key, and a configured host alias with
    its own port, user and key file."""
    rsa_host = SshServer(tmp_path / "rsa_sshd", host_key_type="rsa", user_key_types=("ed25519", "rsa", "ecdsa"))
    agent = SshAgent(tmp_path)
    try:
        agent.add(rsa_host.user_keys["rsa"])
        cases = [
            # what, the URL's scheme, the key file, the agent, extra configuration
            ("rsa key file", "ssh", rsa_host.user_keys["rsa"], None, []),
            ("ed25519 key file", "git+ssh", rsa_host.user_keys["ed25519"], None, []),
            ("ecdsa key file", "ssh", rsa_host.user_keys["ecdsa"], None, []),
            ("agent with an rsa key", "ssh", tmp_path / "no_key", agent.socket, []),
            ("configured alias", "alias", rsa_host.user_keys["ecdsa"], None,
             ["Host myserver", "  HostName 127.0.0.1", f"  Port {rsa_host.port}", f"  User {rsa_host.user()}",
              f"  IdentityFile {rsa_host.user_keys['ecdsa']}"]),
            # The command named by the git configuration rather than the
            # environment.
            ("core.sshCommand", "gitconfig", rsa_host.user_keys["ed25519"], None, []),
        ]
        for i, (what, scheme, identity, agent_socket, extra) in enumerate(cases):
            (tmp_path / f"kh{i}").write_text(rsa_host.known_hosts_line())
            command = client_config(tmp_path / f"config{i}", tmp_path / f"kh{i}",
                                    tmp_path / "no_key" if extra else identity, extra)
            url = f"ssh://myserver{repo}" if scheme == "alias" else \
                rsa_host.url(repo, scheme if "ssh" in scheme else "ssh")
            app = app_using(tmp_path / f"app{i}", url)
            case_home = home / str(i)
            case_home.mkdir()
            if scheme == "gitconfig":
                (case_home / ".gitconfig").write_text(f'[core]\n\tsshCommand = "{command}"\n')
                command = None
            done = lock(case_home, app, {"GIT_SSH_COMMAND": command,
                                         "SSH_AUTH_SOCK": str(agent_socket) if agent_socket else None})
            assert done.code == 0, (what, done.stderr, rsa_host.log_text())
            assert locked_names(app) == {"app", "gp"}, what
    finally:
        agent.close()
        rsa_host.close()


@pytest.mark.parametrize("where", ["GIT_CONFIG_GLOBAL", "XDG_CONFIG_HOME", "GIT_CONFIG_SYSTEM"])
def test_core_ssh_command_comes_from_the_files_git_reads(home, tmp_path, sshd, repo, where):
    """The client `core.sshCommand` names in the file the environment makes
    git read runs, and no other: not the one of a file git passes over, nor
    the one of the checkout the command runs in; `git config` agrees."""
    (tmp_path / "kh").write_text(sshd.known_hosts_line())
    client = client_config(tmp_path / "config", tmp_path / "kh", sshd.user_key)
    # Stand-in clients: each notes that it ran; the chosen one goes on to
    # the real client, the decoys fail.
    def stand_in(name, then):
        script = tmp_path / name
        script.write_text(f"#!/bin/sh\necho ran >> '{tmp_path / name}.ran'\n{then}\n")
        script.chmod(0o755)
        return str(script)
    chosen = stand_in("chosen", f'exec {client} "$@"')
    decoy = stand_in("decoy", "exit 1")
    checkout_decoy = stand_in("checkout-decoy", "exit 1")

    def config_file(path, command):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"[core]\n\tsshCommand = {command}\n")
        return str(path)

    # The machine's own system file stays out: an empty one in its place.
    (tmp_path / "no-system").write_text("")
    env = {"GIT_SSH_COMMAND": None, "GIT_SSH": None, "SSH_AUTH_SOCK": None, "GIT_CONFIG_NOSYSTEM": None,
           "GIT_CONFIG_SYSTEM": str(tmp_path / "no-system"), "GIT_CONFIG_GLOBAL": None, "GIT_DIR": None}
    # ~/.gitconfig names a decoy wherever the chosen file is read after it or
    # in its place.
    config_file(home / ".gitconfig", decoy)
    if where == "GIT_CONFIG_GLOBAL":
        env["GIT_CONFIG_GLOBAL"] = config_file(tmp_path / "global", chosen)
    elif where == "XDG_CONFIG_HOME":
        (home / ".gitconfig").unlink()
        config_file(home / ".config" / "git" / "config", decoy)
        env["XDG_CONFIG_HOME"] = str(tmp_path / "xdg")
        config_file(tmp_path / "xdg" / "git" / "config", chosen)
    else:
        env["GIT_CONFIG_SYSTEM"] = config_file(tmp_path / "system", chosen)
        env["GIT_CONFIG_GLOBAL"] = ""
    # The project lies in a checkout whose own configuration names a decoy.
    checkout = tmp_path / "checkout"
    subprocess.run(["git", "init", "-q", str(checkout)], check=True, capture_output=True,
                   env=cli_env(home, {**env, "GIT_CONFIG_GLOBAL": "", "GIT_CONFIG_NOSYSTEM": "1"}))
    subprocess.run(["git", "-C", str(checkout), "config", "core.sshCommand", checkout_decoy], check=True,
                   env=cli_env(home, {**env, "GIT_CONFIG_GLOBAL": "", "GIT_CONFIG_NOSYSTEM": "1"}))
    app = app_using(checkout / "app", sshd.url(repo))

    done = lock(home, app, env)
    assert done.code == 0, (done.stderr, sshd.log_text())
    assert locked_names(app) == {"app", "gp"}
    assert (tmp_path / "chosen.ran").exists()
    assert not (tmp_path / "decoy.ran").exists() and not (tmp_path / "checkout-decoy.ran").exists()
    # git itself, outside any checkout, names the same client.
    said = subprocess.run(["git", "config", "--get", "core.sshCommand"], cwd=tmp_path, env=cli_env(home, env),
                          capture_output=True, text=True)
    assert said.stdout.strip() == chosen


def test_a_refused_clone_says_openssh_s_own_cause(home, tmp_path, sshd, repo):
    """Exit 1, nothing written, and the client's own words with a hint."""
    other = keygen(tmp_path / "other_key")
    port = sshd.port
    missing = tmp_path / "no" / "ssh"
    cases = [
        # what, known_hosts, the key file, GIT_SSH, the path, what the failure says
        ("unknown host", "", sshd.user_key, None, repo,
         ["Host key verification failed.",
          f"hint: the host's key is not in {tmp_path / 'kh0'}; if you trust the host, add it with "
          f"`ssh-keyscan -p {port} 127.0.0.1 >> {tmp_path / 'kh0'}`"]),
        ("changed host key", f"# old\n[127.0.0.1]:{port} {public_key(other)}\n", sshd.user_key, None, repo,
         ["has changed and you have requested strict checking.\nssh: Host key verification failed.",
          f"hint: the host's key differs from the one {tmp_path / 'kh1'} records for it"]),
        ("refused key", sshd.known_hosts_line(), other, None, repo,
         ["<redacted>@127.0.0.1: Permission denied (publickey).", "hint: no key of the SSH agent or of ~/.ssh"]),
        ("no repository there", sshd.known_hosts_line(), sshd.user_key, None, tmp_path / "nothing.git",
         ["does not appear to be a git repository"]),
        ("no ssh program", sshd.known_hosts_line(), sshd.user_key, str(missing), repo,
         [f"cannot run the SSH client `{missing}`: it is not installed"]),
    ]
    for i, (what, known_hosts, key, git_ssh, path, says) in enumerate(cases):
        (tmp_path / f"kh{i}").write_text(known_hosts)
        env = {"SSH_AUTH_SOCK": None, "GIT_SSH": git_ssh,
               "GIT_SSH_COMMAND": None if git_ssh else client_config(tmp_path / f"config{i}", tmp_path / f"kh{i}", key)}
        app = app_using(tmp_path / f"app{i}", sshd.url(path))
        done = lock(home, app, env)
        assert done.code == 1, (what, done.stderr)
        shown = f"git clone from `ssh://<redacted>@127.0.0.1:{port}{path}` failed: "
        assert shown in done.stderr, (what, done.stderr)
        for text in says:
            assert text in done.stderr, (what, done.stderr)
        # The URL's user is shown redacted; no key material is shown.
        assert f"{sshd.user()}@" not in done.stderr and "PRIVATE" not in done.stderr, what
        assert sorted(p.name for p in app.iterdir()) == [".meta.json", ".project.json"], what


def test_stale_agents_are_passed_by_for_the_key_file(home, tmp_path, sshd, repo):
    """An SSH_AUTH_SOCK that leads nowhere (a missing path, a socket nobody
    listens on, a FIFO) costs nothing: the key file is used."""
    dead = tmp_path / "dead.sock"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(dead))
    listener.close()
    fifo = tmp_path / "agent.fifo"
    os.mkfifo(fifo)
    (tmp_path / "kh").write_text(sshd.known_hosts_line())
    command = client_config(tmp_path / "config", tmp_path / "kh", sshd.user_keys["rsa"])
    for i, agent_socket in enumerate([tmp_path / "missing.sock", dead, fifo]):
        app = app_using(tmp_path / f"app{i}", sshd.url(repo))
        done = lock(home, app, {"GIT_SSH_COMMAND": command, "SSH_AUTH_SOCK": str(agent_socket)})
        assert done.code == 0, (agent_socket, done.stderr)
        assert locked_names(app) == {"app", "gp"}


class Listener:
    """Takes connections on `listener` until closed, handing each to
    `handle` and keeping it open until then."""

    def __init__(self, listener):
        self.listener = listener
        self.connections = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.handle(conn)
            self.connections.append(conn)

    def handle(self, conn):
        pass

    def close(self):
        self.listener.close()
        for conn in self.connections:
            conn.close()


class ChattyServer(Listener):
    """A loopback port whose every connection is sent lines that are not an
    SSH version line, without end."""

    def __init__(self):
        super().__init__(socket.create_server(("127.0.0.1", 0)))
        self.port = self.listener.getsockname()[1]

    def handle(self, conn):
        threading.Thread(target=self.chatter, args=(conn,), daemon=True).start()

    @staticmethod
    def chatter(conn):
        try:
            while True:
                conn.sendall(b"not a version line\r\n" * 64)
        except OSError:
            pass


def test_endless_lines_before_the_version_end_the_clone(home, tmp_path):
    server = ChattyServer()
    try:
        (tmp_path / "kh").write_text("")
        command = client_config(tmp_path / "config", tmp_path / "kh", tmp_path / "no_key")
        app = app_using(tmp_path / "app", f"ssh://git@127.0.0.1:{server.port}/r.git")
        done = lock(home, app, {"GIT_SSH_COMMAND": command, "SSH_AUTH_SOCK": None})
    finally:
        server.close()
    assert done.code == 1, done.stderr
    assert f"git clone from `ssh://<redacted>@127.0.0.1:{server.port}/r.git` failed: " in done.stderr
    assert "kex_exchange_identification" in done.stderr, done.stderr
    assert not (app / "kestro-lock.toml").exists()


class SilentServer(Listener):
    """A loopback port that takes connections and says nothing (or only an
    SSH greeting) on them."""

    def __init__(self, greeting=b""):
        self.greeting = greeting
        super().__init__(socket.create_server(("127.0.0.1", 0)))
        self.port = self.listener.getsockname()[1]

    def handle(self, conn):
        conn.sendall(self.greeting)


class SilentAgent(Listener):
    """A socket that takes an agent's connections and never answers."""

    def __init__(self, path):
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(path))
        listener.listen()
        super().__init__(listener)


# How long a lock may take to end after Ctrl-C: it ends within moments, and
# this is many times that, so that a slow or loaded machine meets it; the
# minute of the stall limit it cuts short is far longer.
STOPPED_WITHIN = 10

DEFAULT_SIGINT = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)"


def child_code(front, good_command):
    """A lock through `front` that is interrupted; through the Python
    function, a second lock in the same process (with the client set up
    as `good_command`) then succeeds."""
    if front == "cli":
        return f"""
            {DEFAULT_SIGINT}
            import sys
            import _kestro_core
            sys.exit(_kestro_core._run_cli(["kestro", "lock", "--no-index"]))
        """
    return f"""
        {DEFAULT_SIGINT}
        import os, sys
        import _kestro_core as km
        options = {{"use_config": False, "no_index": True}}
        try:
            km.do_lock_py(".", options, None, [], True)
        except KeyboardInterrupt:
            sys.stderr.write("KeyboardInterrupt raised\\n")
        else:
            sys.exit(2)
        os.environ["GIT_SSH_COMMAND"] = {good_command!r}
        os.environ.pop("SSH_AUTH_SOCK", None)
        km.do_lock_py(".", options, None, [], True)
        sys.exit(3)
    """


@pytest.mark.parametrize("greeting", [b"", b"SSH-2.0-silent\r\n"])
def test_sigint_ends_a_lock_stuck_on_a_silent_ssh_host(home, tmp_path, greeting):
    server = SilentServer(greeting)
    (tmp_path / "kh").write_text("")
    command = client_config(tmp_path / "config", tmp_path / "kh", tmp_path / "no_key")
    app = app_using(tmp_path / "app", f"ssh://git@127.0.0.1:{server.port}/r.git")
    code = f"""
        {DEFAULT_SIGINT}
        import sys
        import _kestro_core
        sys.exit(_kestro_core._run_cli(["kestro", "lock", "--no-index"]))
    """
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=app,
                             env=cli_env(home, {"GIT_SSH_COMMAND": command, "SSH_AUTH_SOCK": None}),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        stderr, took = interrupt_when(child, lambda: server.connections, "the connection", settle=0.5)
    finally:
        server.close()
    assert child.returncode == 130, stderr
    assert stderr.endswith("error: interrupted\n"), stderr
    assert took < STOPPED_WITHIN


@pytest.mark.parametrize("front", ["cli", "do_lock_py"])
def test_sigint_ends_a_clone_wherever_the_ssh_client_waits(home, tmp_path, sshd, repo, front):
    """A host that stalls after login, a silent agent, and a known_hosts
    that is a FIFO or /dev/zero: the client would wait without end (or
    until the stall limit); Ctrl-C ends the command within moments, and no
    process it started (seen through the test's keeper, own_processes.py)
    and no temporary is left."""
    (tmp_path / "kh").write_text(sshd.known_hosts_line())
    good = client_config(tmp_path / "good_config", tmp_path / "kh", sshd.user_key)
    fifo = tmp_path / "kh.fifo"
    os.mkfifo(fifo)
    zero = tmp_path / "kh.zero"
    zero.symlink_to("/dev/zero")
    agent = SilentAgent(tmp_path / "silent.sock")
    log_lines = len(sshd.log_text().splitlines())
    logged_in = lambda: "Accepted publickey" in "".join(sshd.log_text().splitlines()[log_lines:])
    cases = [
        # what, known_hosts, key file, agent, when the client waits
        ("stall after login", tmp_path / "kh", sshd.stalling_key, None, logged_in),
        ("silent agent", tmp_path / "kh", sshd.user_key, tmp_path / "silent.sock", lambda: agent.connections),
        ("known_hosts a FIFO", fifo, sshd.user_key, None, None),
        ("known_hosts /dev/zero", zero, sshd.user_key, None, None),
    ]
    try:
        for i, (what, known_hosts, key, agent_socket, waiting) in enumerate(cases):
            # The client's shell marks that it started it.
            started = tmp_path / f"started{i}"
            command = f"touch '{started}'; " + client_config(tmp_path / f"config{i}", known_hosts, key)
            app = app_using(tmp_path / f"app{i}", sshd.url(repo))
            temp = tmp_path / f"temp{i}"
            temp.mkdir()
            env = cli_env(home, {"GIT_SSH_COMMAND": command, "TMPDIR": str(temp),
                                 "SSH_AUTH_SOCK": str(agent_socket) if agent_socket else None})
            kept = KeptCommand([sys.executable, "-c", textwrap.dedent(child_code(front, good))], app, env,
                               tmp_path / f"lock{i}")
            try:
                deadline = time.monotonic() + 60
                while not (started.exists() and (waiting is None or waiting())):
                    assert time.monotonic() < deadline, f"{what}: the ssh client never started"
                    time.sleep(0.02)
                time.sleep(0.5)
                signalled = time.monotonic()
                os.kill(kept.pid, signal.SIGINT)
                ended = kept.wait()
                took = time.monotonic() - signalled
            finally:
                kept.close()
            stderr = ended.stderr
            if front == "cli":
                assert ended.code == 130, (what, stderr)
                assert stderr.endswith("error: interrupted\n"), (what, stderr)
                assert not (app / "kestro-lock.toml").exists(), what
            else:
                assert ended.code == 3, (what, stderr)
                assert "KeyboardInterrupt raised" in stderr, (what, stderr)
                assert locked_names(app) == {"app", "gp"}, what
            assert took < STOPPED_WITHIN, what
            assert ended.left == [], f"{what}: left {ended.left}"
            assert list(temp.iterdir()) == [], f"{what}: a temporary was left"
    finally:
        agent.close()
