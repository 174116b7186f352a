"""`kestro publish` through `_run_cli`, against an index on a loopback port
that advertises its publish API; and the file IRI that `add --path` and
`remove --path` record.

A stored login lives in gnome-keyring's Secret Service on a message bus of
the test's own, which the run joins through its environment."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import time
import zipfile

import pytest

import _kestro_py_testing
from cli_runner import run_cli
from index_server import Index

TOKEN = "publish-tok-9e41"
SOURCE = "package P;\n"
NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"


@pytest.fixture
def index():
    served = Index()
    served.advertise_api()
    yield served
    served.close()


@pytest.fixture
def project(tmp_path):
    """The project `acme/demo` 1.0.0 in `proj`, not built yet."""
    root = tmp_path / "proj"
    root.mkdir()
    (root / ".project.json").write_text(json.dumps({"name": "demo", "version": "1.0.0"}))
    (root / ".meta.json").write_text(json.dumps({"index": {}, "created": "2025-01-01T00:00:00Z"}))
    return root


def build_archive(path):
    """A publishable archive of `acme/demo` 1.0.0 at `path`."""
    info = {"name": "demo", "publisher": "acme", "version": "1.0.0", "license": "MIT", "usage": []}
    meta = {
        "index": {"P": "a.sysml"},
        "created": "2025-01-02T03:04:05Z",
        "metamodel": "https://www.omg.org/spec/SysML/20250201",
        "checksum": {"a.sysml": {"value": hashlib.sha256(SOURCE.encode()).hexdigest(), "algorithm": "SHA256"}},
    }
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("a.sysml", SOURCE)
        archive.writestr("LICENSES/MIT.txt", "MIT License\n")
        archive.writestr(".project.json", json.dumps(info))
        archive.writestr(".meta.json", json.dumps(meta))


def default_archive(root):
    return os.path.realpath(root) + "/output/demo-1.0.0.kpar"


def env_credential(index):
    return {"KESTRO_CRED_IDX": index.base + "/**", "KESTRO_CRED_IDX_BEARER_TOKEN": TOKEN}


def test_without_an_archive_the_default_path_is_named_and_nothing_is_sent(tmp_path, index, project):
    result = run_cli(["publish", "--index", index.url], tmp_path, cwd=project, env=env_credential(index))
    assert result.code == 1
    assert result.stderr == (
        f"error: KPAR file not found at `{default_archive(project)}`, run `kestro build` first\n" + NOTE
    )
    assert index.uploads == []


@pytest.mark.parametrize(
    "status, line", [(201, "   Published new project successfully\n"), (200, "   Published new release successfully\n")]
)
def test_an_upload_the_index_accepts_is_reported(tmp_path, index, project, status, line):
    build_archive(project / "output" / "demo-1.0.0.kpar")
    index.upload_status = status
    result = run_cli(["publish", "--index", index.url], tmp_path, cwd=project, env=env_credential(index))
    assert (result.code, result.stdout) == (0, "")
    assert result.stderr.endswith(line)
    assert index.uploads == [("/api/v1/upload", "Bearer " + TOKEN)]
    quiet = run_cli(["-q", "publish", "--index", index.url], tmp_path, cwd=project, env=env_credential(index))
    assert (quiet.code, quiet.stderr) == (0, "")


class KeyringSession:
    """A message bus of its own with gnome-keyring's Secret Service on it,
    unlocked, its files under `root`."""

    def __init__(self, root):
        self.root = root
        self.bus_pid = None
        self.keyring = None
        for tool in ("dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"):
            if shutil.which(tool) is None:
                pytest.skip(f"{tool} is not installed")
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
            capture_output=True, text=True, check=True,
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
            env=self.process_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        )
        self.keyring.stdin.write(b"test-password")
        self.keyring.stdin.close()
        for _ in range(200):
            owner = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                env=self.process_env(), capture_output=True, text=True,
            )
            if "boolean true" in owner.stdout:
                return
            time.sleep(0.05)
        self.close()
        pytest.fail("the Secret Service did not appear on the bus")

    def process_env(self):
        env = dict(os.environ, HOME=str(self.root / "home"))
        for key, value in self.env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def store_logins(self, credentials):
        """Writes the store's one entry as the credential store writes it."""
        blob = json.dumps({"version": 1, "credentials": credentials})
        subprocess.run(
            ["secret-tool", "store", "--label=x", "service", "kestro", "user", "credentials",
             "xdg:schema", "kestro.Credentials"],
            input=blob, text=True, env=self.process_env(), check=True,
        )

    def close(self):
        if self.keyring is not None:
            self.keyring.terminate()
            self.keyring.wait()
            self.keyring.stdout.close()
        if self.bus_pid is not None:
            os.kill(self.bus_pid, signal.SIGTERM)


@pytest.fixture
def keyring(tmp_path):
    session = KeyringSession(tmp_path / "session")
    yield session
    session.close()


def test_a_stored_login_refused_with_403_gets_both_hints(tmp_path, index, project, keyring):
    build_archive(project / "output" / "demo-1.0.0.kpar")
    keyring.store_logins([{"key": index.url, "globs": [index.base + "/**"], "scheme": "bearer", "secret": TOKEN}])
    index.upload_status = 403
    result = run_cli(["publish", "--index", index.url], tmp_path, cwd=project, env=keyring.env)
    assert result.code == 1
    assert index.uploads == [("/api/v1/upload", "Bearer " + TOKEN)]
    error = result.stderr[result.stderr.index("error: "):]
    assert error == (
        "error: authorization failed (HTTP 403): denied\n"
        f"the publish credential came from the stored credential for `{index.url}`\n"
        "a token for a different project or account cannot publish here\n"
        f"re-run `kestro auth login {index.url}` to store a fresh token\n"
        "run `kestro auth status` to see which subject the credential\nauthenticates as\n" + NOTE
    )


def test_the_file_iri_of_a_path_encodes_each_component(tmp_path):
    (tmp_path / "my lib").mkdir()
    iri = _kestro_py_testing.file_iri(str(tmp_path / "my lib"))
    assert iri == "file://" + os.path.realpath(tmp_path).replace(" ", "%20") + "/my%20lib"


def test_a_path_locator_that_does_not_exist_fails_before_the_handler(tmp_path):
    result = run_cli(["remove", "--path", "no such lib"], tmp_path, cwd=tmp_path)
    assert result.code == 1
    assert result.stderr == (
        "error: failed to canonicalize path\n  `no such lib`:\n  No such file or directory (os error 2)\n" + NOTE
    )
