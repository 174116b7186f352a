"""`kestro lock` of a project that uses a git repository over SSH, against a
real sshd on a loopback port (ssh_server): the user authenticates through
the SSH agent or a key file of ~/.ssh, the host's key is checked against
~/.ssh/known_hosts, and a host that says nothing is left on Ctrl-C."""
import socket
import subprocess
import sys
import textwrap
import threading
import tomllib

import pytest

from cli_runner import cli_env, interrupt_when, run_cli
from project_files import info_record, meta, write_project
from ssh_server import SshAgent, SshServer, keygen


@pytest.fixture
def sshd(tmp_path):
    server = SshServer(tmp_path / "sshd")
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


def lock(home, tmp_path, url, env):
    app = write_project(tmp_path / "app", info_record("app", "1.0.0", [{"resource": url}]), meta("App"))
    return app, run_cli(["lock", "-v", "--no-index"], home, cwd=app, env=env)


def ssh_dir(home, known_hosts, key=None):
    ssh = home / ".ssh"
    ssh.mkdir(mode=0o700)
    (ssh / "known_hosts").write_text(known_hosts)
    if key is not None:
        (ssh / "id_ed25519").write_bytes(key.read_bytes())
        (ssh / "id_ed25519").chmod(0o600)
        (ssh / "id_ed25519.pub").write_bytes(key.with_suffix(".pub").read_bytes())


@pytest.mark.parametrize("scheme, through", [("ssh", "agent"), ("git+ssh", "key file")])
def test_a_clone_over_ssh_authenticates_as_git_users_expect(home, tmp_path, sshd, repo, scheme, through):
    env = {"SSH_AUTH_SOCK": None}
    agent = None
    if through == "agent":
        agent = SshAgent(tmp_path)
        agent.add(sshd.user_key)
        env["SSH_AUTH_SOCK"] = str(agent.socket)
        ssh_dir(home, sshd.known_hosts_line())
    else:
        ssh_dir(home, "# hosts\n" + sshd.known_hosts_line(), key=sshd.user_key)
    try:
        app, done = lock(home, tmp_path, sshd.url(repo, scheme), env)
    finally:
        if agent:
            agent.close()
    assert done.code == 0, done.stderr + sshd.log_text()
    names = {p["name"] for p in tomllib.loads((app / "kestro-lock.toml").read_text())["project"]}
    assert names == {"app", "gp"}


def test_a_refused_host_or_user_says_why(home, tmp_path, sshd, repo):
    other = keygen(tmp_path / "other_key")
    other_host_line = f"[127.0.0.1]:{sshd.port} " + " ".join(other.with_suffix(".pub").read_text().split()[:2])
    encrypted = tmp_path / "encrypted_key"
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "a passphrase", "-f", str(encrypted)], check=True)
    port = sshd.port
    cases = [
        # known_hosts, the key in ~/.ssh, what the failure says
        ("", sshd.user_key,
         f"the SSH host [127.0.0.1]:{port} is not known (its key is not in ~/.ssh/known_hosts); if you trust it, "
         f"add it with `ssh-keyscan -p {port} 127.0.0.1 >> ~/.ssh/known_hosts`"),
        ("# old\n" + other_host_line + "\n", sshd.user_key,
         f"the host key of the SSH host [127.0.0.1]:{port} differs from the one recorded in ~/.ssh/known_hosts "
         "line 2"),
        (sshd.known_hosts_line(), other,
         f"SSH authentication to [127.0.0.1]:{port} failed: no key of the SSH agent or of ~/.ssh"),
        (sshd.known_hosts_line(), encrypted,
         f"SSH authentication to [127.0.0.1]:{port} failed: the key ~/.ssh/id_ed25519 is encrypted"),
    ]
    for i, (known_hosts, key, says) in enumerate(cases):
        case_home = home / str(i)
        case_home.mkdir()
        ssh_dir(case_home, known_hosts, key=key)
        app, done = lock(case_home, tmp_path / str(i), sshd.url(repo), {"SSH_AUTH_SOCK": None})
        assert done.code == 1, done.stderr
        assert says in done.stderr, done.stderr
        # The URL's user is shown redacted; no key material is shown.
        assert "root@" not in done.stderr and "PRIVATE" not in done.stderr
        assert not (app / "kestro-lock.toml").exists()


class SilentServer:
    """A loopback port that takes connections and says nothing (or only an
    SSH greeting) on them."""

    def __init__(self, greeting=b""):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.greeting = greeting
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.sendall(self.greeting)
            self.connections.append(conn)

    def close(self):
        self.listener.close()
        for conn in self.connections:
            conn.close()


# Far below the minute the SSH road waits for a silent host before it gives
# up on it as stalled, far above a second.
STOPPED_WITHIN = 20


@pytest.mark.parametrize("greeting", [b"", b"SSH-2.0-silent\r\n"])
def test_sigint_ends_a_lock_stuck_on_a_silent_ssh_host(home, tmp_path, greeting):
    server = SilentServer(greeting)
    app = write_project(tmp_path / "app", info_record(
        "app", "1.0.0", [{"resource": f"ssh://git@127.0.0.1:{server.port}/r.git"}]), meta("App"))
    code = """
        import signal, sys
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import _kestro_core
        sys.exit(_kestro_core._run_cli(["kestro", "lock", "--no-index"]))
    """
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=app, env=cli_env(home),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        stderr, took = interrupt_when(child, lambda: server.connections, "the connection", settle=0.5)
    finally:
        server.close()
    assert child.returncode == 130, stderr
    assert stderr.endswith("error: interrupted\n"), stderr
    assert took < STOPPED_WITHIN
