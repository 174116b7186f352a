"""`sync` installs from a local source exactly what it checked. Another
thread of the test swaps what the source holds, again and again: `../lib`,
a link flipped between the locked project and another one of the same name,
publisher and version with other content; or one file inside the locked
project, renamed over by one of two contents. Each of many syncs into a
fresh environment either refuses (the locked checksum differs from what it
read) or installs the locked project: no environment ever holds what was
swapped in. Command lines run through `_run_cli` in a process of their own
(cli_runner)."""

import json
import os
import shutil
import threading

from cli_runner import run_cli
from project_files import META, info_record, meta, write_project

LIB = "pkg:kestro/acme/lib"
SYNCS = 40
FILE_SYNCS = 16
FILES = 24
OTHER_MARK = "other-project-mark"


def lib_project(path, mark):
    """The project `lib` with `FILES` files, each holding `mark`."""
    symbols = [f"Part{i}" for i in range(FILES)]
    files = {f"part{i}.sysml": f"package Part{i}; // {mark}\n" for i in range(FILES)}
    return write_project(path, info_record("lib", "1.0.0", description=mark), meta(*symbols), files)


def make_link(spare, target):
    spare.symlink_to(target)


def make_file(spare, text):
    spare.write_text(text)


class Flipper:
    """Puts `a` and `b` in turn at `path` until stopped, each made by
    `make(spare, a or b)` beside it and renamed over `path` (so something
    is always there); counts the flips."""

    def __init__(self, path, a, b, make=make_link):
        self.path, self.targets, self.make, self.flips = path, [a, b], make, 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        spare = self.path.with_name(self.path.name + ".next")
        while not self.stop.is_set():
            self.flips += 1
            if spare.is_symlink() or spare.exists():
                spare.unlink()
            self.make(spare, self.targets[self.flips % 2])
            os.replace(spare, self.path)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def holds_other(tree):
    """Whether any file below `tree` holds the other project's mark."""
    for base, _, files in os.walk(tree):
        for name in files:
            path = os.path.join(base, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                if OTHER_MARK.encode() in f.read():
                    return True
    return False


def sync_while_flipping(home, app, flipper, syncs):
    """Runs `syncs` syncs of `app` into a fresh environment while `flipper`
    swaps the source: each installs the locked project (`part0.sysml`
    holding the locked mark, nothing of the other) or refuses with the
    checksum's text."""
    env = app / ".kestro"
    outcomes = {"installed": 0, "refused": 0}
    with flipper:
        for _ in range(syncs):
            shutil.rmtree(env, ignore_errors=True)
            done = run_cli(["sync", "--no-index"], home, cwd=app)
            assert not holds_other(env), done.stderr
            if done.code == 0:
                outcomes["installed"] += 1
                installed = [p for p in env.rglob("part0.sysml")]
                assert len(installed) == 1 and "locked-project-mark" in installed[0].read_text()
            else:
                assert done.code == 1, done.stderr
                assert f"incorrect checksum for project with `{LIB}` in lockfile" in done.stderr, done.stderr
                outcomes["refused"] += 1
    assert flipper.flips > syncs
    print(outcomes)


def add_lib(home, tmp_path):
    """The project `app` using `lib` from `../lib`, locked."""
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    added = run_cli(["add", LIB, "--as-local-src", "../lib", "--no-index"], home, cwd=app)
    assert added.code == 0, added.stderr
    return app


def test_sync_never_installs_the_project_swapped_in(home, tmp_path):
    lib_project(tmp_path / "lib-locked", "locked-project-mark")
    lib_project(tmp_path / "lib-other", OTHER_MARK)
    (tmp_path / "lib").symlink_to("lib-locked")
    app = add_lib(home, tmp_path)
    sync_while_flipping(home, app, Flipper(tmp_path / "lib", "lib-locked", "lib-other"), SYNCS)


def test_sync_never_installs_a_file_renamed_over(home, tmp_path):
    # Entries without a digest: the checksum reads every file.
    symbols = [f"Part{i}" for i in range(FILES)]
    unhashed = {f"part{i}.sysml": {"value": "", "algorithm": "NONE"} for i in range(FILES)}
    lib = lib_project(tmp_path / "lib", "locked-project-mark")
    (lib / ".meta.json").write_text(json.dumps(meta(*symbols, checksum=unhashed)))
    app = add_lib(home, tmp_path)
    locked, other = (f"package Part0; // {mark}\n" for mark in ("locked-project-mark", OTHER_MARK))
    sync_while_flipping(home, app, Flipper(lib / "part0.sysml", locked, other, make_file), FILE_SYNCS)
