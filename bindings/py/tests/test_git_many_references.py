"""`kestro lock` of a project that uses a git repository over HTTP from a
loopback server answering with git's own upload-pack. With a hundred
thousand references (branches and tags, in its `packed-refs`), the clone
takes only what it checks out, so the temporary folder never holds more
than a handful of its files, however many references the server lists; and
a Ctrl-C during the clone ends the command with 130, leaving no file and no
process. With a history and a work tree of some size, served slowly, a
Ctrl-C landing in each step of the clone (the pack's download, its
indexing, the checkout, the removal of the temporary clone) ends the
command there, and what it leaves goes with the next command."""
import gzip
import http.server
import json
import os
import random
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

# A Ctrl-C heard after the command's last safe point (in the removal of its
# temporary clone, say) is raised; this ends it as the launcher does.
LOCK = textwrap.dedent("""
    import signal; signal.signal(signal.SIGINT, signal.default_int_handler)
    import sys
    import _kestro_core
    try:
        code = _kestro_core._run_cli(["kestro", "lock", "--no-index"])
    except KeyboardInterrupt:
        sys.stderr.write("error: interrupted\\n")
        code = 130
    sys.exit(code)
""")


class SmartHttp:
    """The bare repository `repo` served as /r.git by git's upload-pack, as
    git's smart HTTP server answers, on a loopback port from a thread. With
    `trickle` (bytes, seconds), the pack is sent that many bytes at a time
    with that pause between; `sent` counts what went, of `length`, and
    `finished` is set once all of it did."""

    def __init__(self, repo, trickle=None):
        self.sent = 0
        self.length = None
        self.finished = threading.Event()
        served = self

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
                if trickle is None:
                    return self.answer("result", pack)
                self.send_response(200)
                self.send_header("Content-Type", "application/x-git-upload-pack-result")
                self.send_header("Content-Length", str(len(pack)))
                self.end_headers()
                served.length = len(pack)
                step, pause = trickle
                try:
                    for at in range(0, len(pack), step):
                        self.wfile.write(pack[at:at + step])
                        self.wfile.flush()
                        served.sent = min(at + step, len(pack))
                        time.sleep(pause)
                except OSError:
                    return  # the client went
                served.finished.set()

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


# The stepped clone's work tree: this many files beside the project's
# records, enough that writing and removing them take a while.
WORK_FILES = 10_000


@pytest.fixture(scope="module")
def heavy(tmp_path_factory):
    """A bare repository whose `main` holds the project `gp` beside
    WORK_FILES small files, on a history of a large file changed a little in
    each of many commits (deltas, whose resolution makes the pack's indexing
    last), served over HTTP at about 3 MB/s."""
    repo = tmp_path_factory.mktemp("heavy") / "repo.git"
    subprocess.run(["git", "init", "-q", "--bare", "-b", "main", str(repo)], check=True, env=GIT_ENV)
    rng = random.Random(7)
    lines = [b"%032x %d\n" % (rng.getrandbits(128), i) for i in range(12_000)]
    stream = bytearray()
    marks = iter(range(1, 1 << 30))

    def blob(data):
        mark = next(marks)
        stream.extend(b"blob\nmark :%d\ndata %d\n%s\n" % (mark, len(data), data))
        return mark

    def commit(parent, files):
        mark = next(marks)
        stream.extend(b"commit refs/heads/main\nmark :%d\ncommitter t <t@t> %d +0000\ndata 1\nc\n"
                      % (mark, 1_700_000_000 + mark))
        if parent:
            stream.extend(b"from :%d\n" % parent)
        stream.extend(b"".join(b"M 100644 :%d %s\n" % (m, path.encode()) for path, m in files))
        return mark

    parent = None
    for revision in range(100):
        for _ in range(3):
            lines[rng.randrange(len(lines))] = b"%032x r%d\n" % (rng.getrandbits(128), revision)
        parent = commit(parent, [("big.txt", blob(b"".join(lines)))])
    records = {".project.json": info_record("gp", "0.3.0"), ".meta.json": meta("Gp")}
    files = [(name, blob(json.dumps(record).encode())) for name, record in records.items()]
    files += [(f"d{i // 100:03d}/f{i % 100:03d}.txt", blob(b"file %d\n" % i)) for i in range(WORK_FILES)]
    commit(parent, files)
    subprocess.run(["git", "fast-import", "--quiet"], cwd=repo, input=bytes(stream), check=True, env=GIT_ENV)
    server = SmartHttp(repo, trickle=(32 * 1024, 0.01))
    yield server
    server.close()


def clone_state(temp):
    """What the temporary folder holds: its entries, the work tree's files
    among them, and whether the pack's index is written."""
    entries = work = 0
    indexed = False
    for path, dirs, files in os.walk(temp):
        entries += len(dirs) + len(files)
        if ".git" in path.split(os.sep):
            indexed = indexed or any(name.endswith(".idx") for name in files)
        else:
            work += sum(1 for name in files if name.endswith(".txt") and name != "big.txt")
    return entries, work, indexed


# Each step, the moment the Ctrl-C is sent within it (from what the server
# sent and the temporary folder holds so far), and whether what the command
# removes after it is left small enough to go whole.
STEPS = {
    "download": lambda served, seen, now: 0 < served.sent and served.sent * 4 > served.length
    and not served.finished.is_set(),
    "indexing": lambda served, seen, now: served.finished.is_set() and not now[2],
    "checkout": lambda served, seen, now: now[2] and 0 < now[1] < WORK_FILES,
    # A walk of the folder is no snapshot: the whole work tree may never be
    # counted at once. Work files going away, which the checkout never
    # does, once nearly all of them were seen, is the removal.
    "clean-up": lambda served, seen, now: seen["work"] >= WORK_FILES * 9 // 10 and now[1] < seen["work"] - 200,
}


@pytest.mark.parametrize("step", list(STEPS))
def test_ctrl_c_ends_each_step_of_a_clone(home, tmp_path, heavy, step):
    app = write_project(tmp_path / "app", info_record("app", "1.0.0", [{"resource": heavy.url}]), meta("App"))
    temp = tmp_path / "temp"
    temp.mkdir()
    env = cli_env(home, {"TMPDIR": str(temp)})
    heavy.sent, heavy.length = 0, None
    heavy.finished.clear()
    kept = KeptCommand([sys.executable, "-c", LOCK], app, env, tmp_path / "lock")
    seen = {"entries": 0, "work": 0, "indexed": False}
    at_signal = None
    try:
        while kept.keeper.poll() is None:
            now = clone_state(temp)
            seen = {"entries": max(seen["entries"], now[0]), "work": max(seen["work"], now[1]),
                    "indexed": seen["indexed"] or now[2]}
            if at_signal is None and heavy.length and STEPS[step](heavy, seen, now):
                os.kill(kept.pid, signal.SIGINT)
                at_signal = dict(seen)
            time.sleep(0.005)
        ended = kept.wait()
    finally:
        kept.close()
    assert at_signal is not None, (f"the {step} was never seen", seen, ended.stderr)
    assert ended.code == 130, ended.stderr
    assert ended.stderr.endswith("error: interrupted\n"), ended.stderr
    assert ended.left == [], f"left {ended.left}"
    # The step that was under way when the Ctrl-C came is the one it ended.
    left = clone_state(temp)
    if step == "download":
        assert not heavy.finished.is_set(), "the whole pack was taken"
    if step in ("download", "indexing"):
        assert not seen["indexed"], "the pack was indexed"
        assert left[0] == 0, "the small temporary clone was left"
    if step == "checkout":
        assert seen["work"] < WORK_FILES, "the whole work tree was written"
    if step == "clean-up":
        assert left[1] > 0, "the whole work tree was removed"
    # What is left goes with the next command that makes a temporary folder.
    other = write_project(tmp_path / "other", info_record("other", "1.0.0",
                                                          [{"resource": f"git+file://{tmp_path}/missing.git"}]),
                          meta("Other"))
    done = subprocess.run([sys.executable, "-c", LOCK], cwd=other, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 1 and "missing.git" in done.stderr, done.stderr
    assert list(temp.iterdir()) == [], "the next command left a temporary"
