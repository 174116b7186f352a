"""A real sshd on a loopback port, started and stopped by a test: its own
host key and configuration, authorized user keys of each type, serving git
repositories by path (git-upload-pack on the session's PATH); and the SSH
client's configuration of a test (OpenSSH reads the passwd entry's home,
not HOME, so a test hands it its own configuration file through
GIT_SSH_COMMAND and the user's ~/.ssh is never read). Skips the test,
saying why, where sshd cannot run."""
import os
import pwd
import shutil
import socket
import subprocess
import time
from pathlib import Path

import pytest

# Debian's sshd, unpacked from its package into the build's test-tools folder
# by `scripts/install-deps.sh test` (which the test command runs): the
# package itself is never installed, so no SSH service is enabled or started.
TOOLS = Path(os.environ.get("KESTRO_TEST_TOOLS") or Path(__file__).resolve().parents[3] / "build" / "test-tools")
SSHD = str(TOOLS / "openssh-server" / "usr" / "sbin" / "sshd")


# A session command that reads nothing and writes nothing, and ends when its
# output is closed (its connection ended), so that it outlives no client.
SILENT_SESSION = "exec python3 -c 'import select; p = select.poll(); p.register(1, 0); p.poll()' </dev/null"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def keygen(path, kind="ed25519"):
    """A new unencrypted key of `kind` at `path` (and `path`.pub)."""
    size = ["-b", "2048"] if kind == "rsa" else []
    subprocess.run(["ssh-keygen", "-q", "-t", kind, *size, "-N", "", "-C", "test", "-f", str(path)], check=True)
    return path


def public_key(key):
    """The type and base64 words of a key's public half."""
    return " ".join(key.with_suffix(".pub").read_text().split()[:2])


class SshServer:
    """`host_key_type` is the type of the server's one host key;
    `user_key` and `user_keys[kind]` are accepted keys, `stalling_key` one
    whose session runs a command that never answers (and ends when its
    input ends), `silent_key` one whose session never answers and ends only
    with its connection."""

    def __init__(self, root, host_key_type="ed25519", user_key_types=("ed25519",)):
        for tool in (SSHD, "ssh-keygen", "ssh-agent", "ssh-add", "git-upload-pack"):
            if not shutil.which(tool):
                pytest.skip(f"{tool} is not there (scripts/install-deps.sh test unpacks sshd; "
                            "openssh-client and git bring the others)")
        if os.geteuid() == 0:
            # Run as root, sshd drops its privileges to this user in this
            # directory (scripts/install-deps.sh test makes both).
            try:
                pwd.getpwnam("sshd")
            except KeyError:
                pytest.skip("sshd run as root needs its user sshd (scripts/install-deps.sh test adds it)")
            if not os.path.isdir("/run/sshd"):
                pytest.skip("sshd run as root needs its directory /run/sshd (scripts/install-deps.sh test makes it)")
        root.mkdir()
        self.root = root
        self.host_key = keygen(root / "host_key", host_key_type)
        # The keys the server accepts.
        self.user_keys = {kind: keygen(root / f"user_key_{kind}", kind) for kind in user_key_types}
        self.user_key = self.user_keys[user_key_types[0]]
        self.stalling_key = keygen(root / "stalling_key")
        self.silent_key = keygen(root / "silent_key")
        (root / "authorized_keys").write_text("".join(
            [f"{public_key(key)}\n" for key in self.user_keys.values()]
            + [f'command="cat >/dev/null" {public_key(self.stalling_key)}\n',
               f'command="{SILENT_SESSION}" {public_key(self.silent_key)}\n']))
        self.port = free_port()
        config = root / "sshd_config"
        config.write_text("\n".join([
            f"Port {self.port}",
            "ListenAddress 127.0.0.1",
            f"HostKey {self.host_key}",
            f"AuthorizedKeysFile {root / 'authorized_keys'}",
            f"PidFile {root / 'sshd.pid'}",
            "StrictModes no",
            "UsePAM no",
            "PermitRootLogin prohibit-password",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "PrintMotd no",
            "",
        ]))
        self.log = open(root / "sshd.log", "wb")
        self.process = subprocess.Popen([SSHD, "-D", "-e", "-f", str(config)], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                pytest.skip(f"sshd did not start: {self.log_text()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    if s.recv(8).startswith(b"SSH-"):
                        return
            except OSError:
                time.sleep(0.05)
        self.close()
        pytest.skip("sshd did not listen within 20 s")

    def key_running(self, name, command):
        """A new key the server accepts whose session runs `command`, whatever
        the client asks for (sshd reads its authorized keys at each login)."""
        key = keygen(self.root / name)
        with open(self.root / "authorized_keys", "a") as keys:
            keys.write(f'command="{command}" {public_key(key)}\n')
        return key

    def log_text(self):
        self.log.flush()
        return (self.root / "sshd.log").read_text(errors="replace")

    def known_hosts_line(self):
        """The known_hosts line of this server's host key."""
        return f"[127.0.0.1]:{self.port} {public_key(self.host_key)}\n"

    def user(self):
        return os.environ.get("USER") or "root"

    def url(self, repo, scheme="ssh"):
        return f"{scheme}://{self.user()}@127.0.0.1:{self.port}{repo}"

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class SshAgent:
    """An ssh-agent of the test's, holding the keys added to it."""

    def __init__(self, root):
        self.socket = root / "agent.sock"
        self.process = subprocess.Popen(["ssh-agent", "-D", "-a", str(self.socket)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not self.socket.exists() and time.monotonic() < deadline:
            time.sleep(0.02)

    def add(self, key):
        subprocess.run(["ssh-add", "-q", str(key)], env={**os.environ, "SSH_AUTH_SOCK": str(self.socket)},
                       check=True, capture_output=True)

    def close(self):
        self.process.terminate()
        self.process.wait()


def client_config(path, known_hosts, identity, extra=()):
    """An SSH client configuration at `path` whose known hosts are the file
    `known_hosts` and whose one key file is `identity` (a path that need not
    exist); returns the GIT_SSH_COMMAND that runs the client with it."""
    path.write_text("\n".join([
        *extra,
        "Host *",
        f"  UserKnownHostsFile {known_hosts}",
        "  GlobalKnownHostsFile /dev/null",
        f"  IdentityFile {identity}",
        "",
    ]))
    return f"ssh -F '{path}'"

