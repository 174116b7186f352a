"""A message bus of its own and gnome-keyring's Secret Service on it,
unlocked with a password on its standard input, its files under a
directory of the test's: where stored logins of the command-line tests
live.

The session's own programs (the bus, the keyring daemon, `secret-tool`,
`dbus-send`) run without the sanitizer runtimes a sanitized test run
preloads into the interpreter: preloaded into them, the keyring daemon
stops answering. `env` is what a `kestro` child needs to reach the
session (a value of None removes the variable)."""

import json
import os
import shutil
import signal
import subprocess
import time

import pytest

TOOLS = ("dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send")
# Long enough for a loaded machine, short enough that a stuck call fails
# its test instead of the whole run.
TOOL_TIMEOUT = 60


def require_tools():
    for tool in TOOLS:
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")


class KeyringSession:
    def __init__(self, root):
        self.root = root
        self.bus_pid = None
        self.keyring = None
        (root / "home/.local/share").mkdir(parents=True)
        runtime = root / "runtime"
        runtime.mkdir(mode=0o700)
        conf = root / "bus.conf"
        conf.write_text(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
            '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            f"<busconfig><type>session</type><listen>unix:tmpdir={root}</listen><auth>EXTERNAL</auth>"
            '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
            '<allow own="*"/></policy></busconfig>\n'
        )
        bus = subprocess.run(
            ["dbus-daemon", f"--config-file={conf}", "--fork", "--print-address=1", "--print-pid=1"],
            capture_output=True, text=True, check=True, env=self._plain_env(), timeout=TOOL_TIMEOUT,
        )
        address, pid = bus.stdout.split("\n")[:2]
        self.bus_pid = int(pid)
        self.env = {
            "DBUS_SESSION_BUS_ADDRESS": address,
            "XDG_DATA_HOME": str(root / "home/.local/share"),
            "XDG_RUNTIME_DIR": str(runtime),
            "DISPLAY": None,
        }
        self.keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=self.tool_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        )
        # Its standard output stays open while it runs: a write to a closed
        # pipe would end it.
        self.keyring.stdin.write(b"test-password")
        self.keyring.stdin.close()
        for _ in range(200):
            owner = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                env=self.tool_env(), capture_output=True, text=True, timeout=TOOL_TIMEOUT,
            )
            if "boolean true" in owner.stdout:
                return
            time.sleep(0.05)
        self.close()
        pytest.fail("the Secret Service did not appear on the bus")

    @staticmethod
    def _plain_env():
        env = dict(os.environ)
        for key in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            env.pop(key, None)
        return env

    def tool_env(self):
        """The environment of the session's own programs."""
        env = self._plain_env()
        env["HOME"] = str(self.root / "home")
        for key, value in self.env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def secret_tool(self, *args, input=None):
        return subprocess.run(["secret-tool", *args], input=input, capture_output=True, text=True,
                              env=self.tool_env(), timeout=TOOL_TIMEOUT)

    def stored_text(self):
        """The store's one entry as text, empty when there is none."""
        return self.secret_tool("lookup", "service", "kestro", "user", "credentials").stdout

    def clear(self):
        self.secret_tool("clear", "service", "kestro", "user", "credentials")

    def store_logins(self, credentials, schema=True):
        """Writes the store's one entry as the credential store writes it,
        or, without `schema`, as another tool would: without the schema's
        name among its attributes."""
        blob = json.dumps({"version": 1, "credentials": credentials})
        named = ("xdg:schema", "kestro.Credentials") if schema else ()
        stored = self.secret_tool("store", "--label=x", "service", "kestro", "user", "credentials", *named,
                                  input=blob)
        assert stored.returncode == 0, stored.stderr

    def close(self):
        if self.keyring is not None:
            self.keyring.terminate()
            self.keyring.wait()
            self.keyring.stdout.close()
        if self.bus_pid is not None:
            os.kill(self.bus_pid, signal.SIGTERM)
