"""scripts/install-deps.sh: what each command installs, run against stand-ins
of the package tools (apt-get, dpkg-query, dpkg-deb, sudo and the rest), so
no test installs, downloads or changes anything on the machine.

The build command installs the build's packages alone; the test command adds
the tests' and unpacks the tests' sshd and keyring daemon into a folder of
the build without installing their packages; no command installs a package
whose installation enables or starts a service, nor touches a service."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPTS = Path(__file__).resolve().parents[1]

# Tools that enable, start or stop services: none may ever run.
SERVICE_TOOLS = ("systemctl", "service", "update-rc.d", "invoke-rc.d", "deb-systemd-helper", "deb-systemd-invoke")
# Packages whose installation enables or starts a service (an SSH login
# service, the system bus, user units for every login) or pulls in one.
SERVICE_PACKAGES = {"openssh-server", "dbus", "dbus-user-session", "gnome-keyring", "gcr", "systemd",
                    "pinentry-gnome3", "dbus-x11"}
# A few of the build's packages, and packages only the tests or the fuzz
# targets need.
BUILD_ONLY = {"build-essential", "cmake", "ninja-build", "libgtest-dev", "libgit2-dev", "libcurl4-openssl-dev"}
TEST_ONLY = {"clang-16", "libclang-rt-16-dev", "python3-pytest", "python3-pytest-timeout", "strace", "git",
             "openssh-client", "dbus-daemon", "dbus-bin", "libsecret-tools", "locales", "libwrap0"}
FUZZ_ONLY = {"libfuzzer-16-dev"}

STAND_INS = {
    "id": 'echo "$STAND_IN_UID"',
    # Notes what would run as root, and runs nothing.
    "sudo": 'echo "sudo $*" >>"$LOG"',
    "dpkg-query": 'for p in "${@:3}"; do if grep -qxF -- "$p" "$INSTALLED"; then echo "$p install ok installed"; '
                  'else echo "dpkg-query: no packages found matching $p" >&2; s=1; fi; done; exit ${s:-0}',
    "apt-get": 'echo "apt-get $*" >>"$LOG"\n'
               'if [ "$1" = download ]; then touch "${!#}_1:1.0-1_amd64.deb"; fi',
    # Unpacks what the real package holds that the script looks for.
    "dpkg-deb": 'echo "dpkg-deb $*" >>"$LOG"\n'
                'case "$2" in *openssh-server_*) p=usr/sbin/sshd ;; '
                '*gnome-keyring_*) p=usr/bin/gnome-keyring-daemon ;; *) exit 0 ;; esac\n'
                'mkdir -p "$3/$(dirname $p)" && printf "#!/bin/sh\\n" >"$3/$p" && chmod +x "$3/$p"',
    "locale": "echo C; echo POSIX",
    "localedef": 'echo "localedef $*" >>"$LOG"',
    "getent": "exit 2",
    "useradd": 'echo "useradd $*" >>"$LOG"',
    "install": 'echo "install $*" >>"$LOG"',
    **{tool: f'echo "{tool} $*" >>"$LOG"' for tool in SERVICE_TOOLS},
}


def checkout(tmp_path: Path, uid: int, installed=()):
    """A checkout with the scripts, stand-ins for the tools on PATH, and the
    environment to run them in."""
    root = tmp_path / "checkout"
    (root / "scripts").mkdir(parents=True)
    for script in ("install-deps.sh", "test-tools.sh", "build.sh", "find-python.sh", "compiler-cache.sh"):
        shutil.copy(SCRIPTS / script, root / "scripts" / script)
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool, body in {**STAND_INS, "cmake": 'echo "cmake $*" >>"$LOG"'}.items():
        (bin_dir / tool).write_text(f"#!/bin/bash\n{body}\n")
        (bin_dir / tool).chmod(0o755)
    (tmp_path / "installed").write_text("".join(f"{p}\n" for p in installed))
    env = {key: value for key, value in os.environ.items() if not key.startswith("KESTRO_")}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", LOG=str(tmp_path / "log"), STAND_IN_UID=str(uid),
               INSTALLED=str(tmp_path / "installed"), KESTRO_PYTHON=sys.executable)
    return root, env


def run(tmp_path: Path, root: Path, env: dict, *command: str):
    done = subprocess.run(["bash", str(root / "scripts" / command[0]), *command[1:]], env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    log = tmp_path / "log"
    lines = log.read_text().splitlines() if log.exists() else []
    log.unlink(missing_ok=True)
    return lines


def installs(lines: list[str]) -> set[str]:
    """The packages the `apt-get install` lines of a log name."""
    return {word for line in lines if " install " in f" {line} " and "apt-get" in line
            for word in line.split() if not word.startswith("-") and word not in ("sudo", "apt-get", "install")}


@pytest.mark.parametrize("command, uid, wanted, unwanted", [
    # The build command, as a user runs it, and the script's own sets.
    (("build.sh",), 1000, BUILD_ONLY, TEST_ONLY | FUZZ_ONLY),
    (("install-deps.sh", "build"), 0, BUILD_ONLY, TEST_ONLY | FUZZ_ONLY),
    (("install-deps.sh", "test"), 0, BUILD_ONLY | TEST_ONLY, FUZZ_ONLY),
    (("install-deps.sh", "test"), 1000, BUILD_ONLY | TEST_ONLY, FUZZ_ONLY),
    (("install-deps.sh", "fuzz"), 1000, BUILD_ONLY | FUZZ_ONLY | {"clang-16"},
     TEST_ONLY - {"clang-16", "libclang-rt-16-dev"}),
])
def test_each_command_installs_what_it_needs_and_nothing_that_runs(tmp_path, command, uid, wanted, unwanted):
    root, env = checkout(tmp_path, uid)
    lines = run(tmp_path, root, env, *command)
    installed = installs(lines)
    assert wanted <= installed
    assert not installed & (unwanted | SERVICE_PACKAGES)
    assert not [line for line in lines if line.split()[0] in SERVICE_TOOLS or
                (line.startswith("sudo ") and line.split()[1] in SERVICE_TOOLS)]
    # Only a run as another user goes through sudo.
    assert all(line.startswith("sudo ") == (uid != 0) for line in lines if "apt-get install" in line)
    tools = root / "build" / "test-tools"
    downloads = [line for line in lines if "apt-get download" in line]
    if "test" in command:
        # The tests' servers come from their packages, unpacked by the user
        # into the build's folder: downloaded, never installed.
        assert [line.split()[-1] for line in downloads] == ["openssh-server", "gnome-keyring"]
        assert not any(line.startswith("sudo") for line in downloads)
        assert os.access(tools / "openssh-server/usr/sbin/sshd", os.X_OK)
        assert os.access(tools / "gnome-keyring/usr/bin/gnome-keyring-daemon", os.X_OK)
        assert not [p for p in tools.iterdir() if p.name.startswith(".")]
        assert any(line.endswith("localedef -i de_DE -f UTF-8 de_DE.UTF-8") for line in lines)
        # sshd run as root needs its user and directory (made where they
        # are missing: the stand-in knows no user, the directory is this
        # machine's); as another user neither.
        root_steps = [line for line in lines if "useradd" in line or "/run/sshd" in line]
        assert root_steps == ([] if uid else [
            "useradd --system --no-create-home --home-dir /run/sshd --shell /usr/sbin/nologin sshd",
            *([] if os.path.isdir("/run/sshd") else ["install -d -m 0755 /run/sshd"])])
    else:
        assert not downloads and not tools.exists()
        assert not [line for line in lines if "localedef" in line or "useradd" in line or "/run/sshd" in line]


def test_a_command_whose_packages_are_there_changes_nothing(tmp_path):
    """With every package installed and the tools unpacked, a second run of
    the test command touches neither apt nor the unpacked tools; a run that
    an earlier script of the same command checked does nothing at all."""
    root, env = checkout(tmp_path, 0)
    first = run(tmp_path, root, env, "install-deps.sh", "test")
    (tmp_path / "installed").write_text("".join(f"{p}\n" for p in installs(first)))
    sshd = root / "build/test-tools/openssh-server/usr/sbin/sshd"
    before = sshd.stat().st_mtime_ns
    again = run(tmp_path, root, env, "install-deps.sh", "test")
    assert not [line for line in again if line.startswith(("apt-get", "sudo", "dpkg-deb"))]
    assert sshd.stat().st_mtime_ns == before
    # KESTRO_DEPS_CHECKED names the sets checked before in this run; a set
    # not among them is still checked.
    (tmp_path / "installed").write_text("")
    assert run(tmp_path, root, {**env, "KESTRO_DEPS_CHECKED": " build test"}, "install-deps.sh", "test") == []
    assert installs(run(tmp_path, root, {**env, "KESTRO_DEPS_CHECKED": " build"}, "install-deps.sh", "test"))
