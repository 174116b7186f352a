"""`sync` installs from a local source exactly what it checked. `../lib` is
a link that another thread of the test flips, again and again, between the
locked project and another one of the same name, publisher and version with
other content. Each of many syncs into a fresh environment either refuses
(the locked checksum differs from what it read) or installs the locked
project: no environment ever holds a file of the other one. Command lines
run through `_run_cli` in a process of their own (cli_runner)."""

import os
import shutil
import threading

from cli_runner import run_cli
from project_files import META, info_record, meta, write_project

LIB = "pkg:kestro/acme/lib"
SYNCS = 40
FILES = 24
OTHER_MARK = "other-project-mark"


def lib_project(path, mark):
    """The project `lib` with `FILES` files, each holding `mark`."""
    symbols = [f"Part{i}" for i in range(FILES)]
    files = {f"part{i}.sysml": f"package Part{i}; // {mark}\n" for i in range(FILES)}
    return write_project(path, info_record("lib", "1.0.0", description=mark), meta(*symbols), files)


class Flipper:
    """Flips the link `link` between `a` and `b` until stopped, each flip
    one rename (the link is always there); counts the flips."""

    def __init__(self, link, a, b):
        self.link, self.targets, self.flips = link, [a, b], 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        spare = self.link.with_name(self.link.name + ".next")
        while not self.stop.is_set():
            self.flips += 1
            if spare.is_symlink():
                spare.unlink()
            spare.symlink_to(self.targets[self.flips % 2])
            os.replace(spare, self.link)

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


def test_sync_never_installs_the_project_swapped_in(home, tmp_path):
    lib_project(tmp_path / "lib-locked", "locked-project-mark")
    lib_project(tmp_path / "lib-other", OTHER_MARK)
    (tmp_path / "lib").symlink_to("lib-locked")
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    added = run_cli(["add", LIB, "--as-local-src", "../lib", "--no-index"], home, cwd=app)
    assert added.code == 0, added.stderr
    env = app / ".kestro"
    outcomes = {"installed": 0, "refused": 0}
    with Flipper(tmp_path / "lib", "lib-locked", "lib-other") as flipper:
        for _ in range(SYNCS):
            shutil.rmtree(env)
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
    assert flipper.flips > SYNCS
    assert sum(outcomes.values()) == SYNCS
    print(outcomes)
