"""`kestro lock` of a project that uses a git repository holding a hundred
thousand references (branches and tags, in its `packed-refs`), over HTTP
from a loopback server answering with git's own upload-pack. The clone takes only what it checks out, so the
temporary folder never holds more than a handful of its files, however
many references the server lists; and a Ctrl-C during the clone ends the
command with 130, leaving no file and no process."""
import gzip
import http.server
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import tomllib

import pytest

from cli_runner import cli_env
from own_processes import KeptCommand
from project_files import info_record, meta, write_project

REFERENCES = 100_000
# The most files the temporary folder may hold at any moment of the clone:
# far below one per reference.
PEAK_FILES = 1000
# How long a lock may take to end after Ctrl-C: it ends within moments, and
# this is many times that, so that a slow or loaded machine meets it.
STOPPED_WITHIN = 10

GIT_ENV = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@t", "PATH": "/usr/bin:/bin"}

LOCK = textwrap.dedent("""
    import signal; signal.signal(signal.SIGINT, signal.default_int_handler)
    import sys
    import _kestro_core
    sys.exit(_kestro_core._run_cli(["kestro", "lock", "--no-index"]))
""")


class SmartHttp:
    """The bare repository `repo` served as /r.git by git's upload-pack, as
    git's smart HTTP server answers, on a loopback port from a thread."""

    def __init__(self, repo):
        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, kind, body):
                self.send_response(200)
                self.send_header("Content-Type", f"application/x-git-upload-pack-{kind}")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path != "/r.git/info/refs?service=git-upload-pack":
                    return self.send_error(404)
                refs = subprocess.run(["git", "upload-pack", "--stateless-rpc", "--advertise-refs", str(repo)],
                                      check=True, capture_output=True).stdout
                self.answer("advertisement", b"001e# service=git-upload-pack\n0000" + refs)

            def do_POST(self):
                if self.path != "/r.git/git-upload-pack":
                    return self.send_error(404)
                body = self.rfile.read(int(self.headers["Content-Length"]))
                if self.headers.get("Content-Encoding") == "gzip":
                    body = gzip.decompress(body)
                pack = subprocess.run(["git", "upload-pack", "--stateless-rpc", str(repo)], input=body,
                                      check=True, capture_output=True).stdout
                self.answer("result", pack)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"git+http://127.0.0.1:{self.server.server_address[1]}/r.git"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


@pytest.fixture(scope="module")
def crowded(tmp_path_factory):
    """A bare repository holding the project `gp` on its branch `main` and
    REFERENCES more references to the same commit, written into
    `packed-refs` directly (as git's own packing would), served over HTTP."""
    root = tmp_path_factory.mktemp("crowded")
    work = write_project(root / "gitwork", info_record("gp", "0.3.0"), meta("Gp"))
    repo = root / "repo.git"
    for args in (["init", "-q", "-b", "main"], ["add", "."], ["commit", "-q", "-m", "project"],
                 ["clone", "-q", "--bare", str(work), str(repo)]):
        subprocess.run(["git", *args], cwd=work, check=True, capture_output=True, env={**GIT_ENV, "HOME": str(work)})
    commit = subprocess.run(["git", "rev-parse", "HEAD"], cwd=work, check=True, capture_output=True,
                            text=True).stdout.strip()
    packed = repo / "packed-refs"
    lines = [line for line in (packed.read_text().splitlines() if packed.exists() else [])
             if line and not line.startswith("#")]
    half = REFERENCES // 2
    lines += [f"{commit} refs/heads/b{i:06d}" for i in range(half)]
    lines += [f"{commit} refs/tags/t{i:06d}" for i in range(REFERENCES - half)]
    lines.sort(key=lambda line: line.split(" ", 1)[1])
    packed.write_text("# pack-refs with: peeled fully-peeled sorted \n" + "\n".join(lines) + "\n")
    server = SmartHttp(repo)
    yield server
    server.close()


def files_below(path):
    count = 0
    for _, dirs, files in os.walk(path):
        count += len(dirs) + len(files)
    return count


@pytest.mark.parametrize("interrupt", [False, True], ids=["whole clone", "Ctrl-C during the clone"])
def test_a_clone_takes_only_what_it_checks_out(home, tmp_path, crowded, interrupt):
    app = write_project(tmp_path / "app", info_record("app", "1.0.0", [{"resource": crowded.url}]), meta("App"))
    temp = tmp_path / "temp"
    temp.mkdir()
    env = cli_env(home, {"TMPDIR": str(temp)})
    kept = KeptCommand([sys.executable, "-c", LOCK], app, env, tmp_path / "lock")
    peak = 0
    signalled = None
    try:
        # The files of the temporary folder, counted until the command ends;
        # once the clone has begun (its repository is made), the Ctrl-C.
        while kept.keeper.poll() is None:
            peak = max(peak, files_below(temp))
            if interrupt and signalled is None and any(temp.glob("*/.git")):
                signalled = time.monotonic()
                os.kill(kept.pid, signal.SIGINT)
            time.sleep(0.01)
        ended = kept.wait()
    finally:
        kept.close()
    assert peak < PEAK_FILES, f"the temporary folder held {peak} files"
    if interrupt:
        assert signalled is not None, ("the clone never began", ended.stderr)
        assert ended.code == 130, ended.stderr
        assert ended.stderr.endswith("error: interrupted\n"), ended.stderr
        assert not (app / "kestro-lock.toml").exists()
        assert time.monotonic() - signalled < STOPPED_WITHIN
    else:
        assert ended.code == 0, ended.stderr
        assert {p["name"] for p in tomllib.loads((app / "kestro-lock.toml").read_text())["project"]} == {"app", "gp"}
    assert ended.left == [], f"left {ended.left}"
    assert list(temp.iterdir()) == [], "a temporary was left"
