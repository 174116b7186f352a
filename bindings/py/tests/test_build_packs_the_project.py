"""What a build packs comes from the project's own directory: a file it
packs (README, changelog, a source, a record) that is a symbolic link
leading out of the project is refused, naming the link and where it leads,
and no archive is written; a link that stays inside the project is
followed. Through the command line (`_run_cli`, a process of its own per
run) and through `do_build_py`."""

import importlib
import json
import os
import subprocess
import sys
import zipfile

import pytest
from cli_runner import run_cli
from project_files import info_record, meta, write_project

SOURCE = "package P;\n"


def util_project(root):
    return write_project(root, info_record("util", "1.0.0"), meta(index={"P": "part.sysml"}),
                         {"part.sysml": SOURCE, "README.md": "# util\n"})


# Each case: the packed file replaced by a link, and the content placed
# outside the project that the link leads to (what the archive would carry).
LINKS_OUT = [
    ("README.md", "secret\n"),
    ("CHANGELOG.md", "secret\n"),
    ("part.sysml", "package P;\n// secret\n"),
    (".project.json", json.dumps(info_record("util", "1.0.0"))),
    (".meta.json", json.dumps(meta(index={"P": "part.sysml"}))),
]
IDS = [name for name, _ in LINKS_OUT]


@pytest.fixture
def linked_out(tmp_path, request):
    """The project `util` whose file `name` is a link to a file beside the
    project; returns the project root, the link's name and the outside
    file's real path."""
    name, content = request.param
    root = util_project(tmp_path / "util")
    outside = tmp_path / ("secret-" + name.lstrip("."))
    outside.write_text(content)
    (root / name).unlink(missing_ok=True)
    (root / name).symlink_to(os.path.join("..", outside.name))
    return root, name, os.path.realpath(outside)


def assert_names_both(text, name, target):
    assert name in text, text
    assert f"`{target}`" in text, text


@pytest.mark.parametrize("linked_out", LINKS_OUT, ids=IDS, indirect=True)
def test_build_refuses_a_packed_file_linking_out_of_the_project(home, linked_out):
    root, name, target = linked_out
    done = run_cli(["build"], home, cwd=root)
    assert (done.code, done.stdout) == (1, ""), done.stderr
    assert_names_both(done.stderr, name, target)
    assert not (root / "output" / "util-1.0.0.kpar").exists()


@pytest.mark.parametrize("linked_out", LINKS_OUT, ids=IDS, indirect=True)
def test_build_function_refuses_a_packed_file_linking_out_of_the_project(km, tmp_path, linked_out):
    root, name, target = linked_out
    out = tmp_path / "util.kpar"
    with pytest.raises(Exception) as raised:
        km.do_build_py(str(out), str(root), None)
    assert_names_both(str(raised.value), name, target)
    assert not out.exists()


# A link inside the project, relative or absolute, is followed: the archive
# carries what it leads to.
@pytest.mark.parametrize("absolute", [False, True], ids=["relative", "absolute"])
@pytest.mark.parametrize("name", ["README.md", "part.sysml", ".meta.json"])
def test_build_follows_a_link_inside_the_project(home, km, tmp_path, name, absolute):
    root = util_project(tmp_path / "util")
    (root / "kept").mkdir()
    os.rename(root / name, root / "kept" / name)
    (root / name).symlink_to(root / "kept" / name if absolute else os.path.join("kept", name))
    content = (root / "kept" / name).read_text()

    done = run_cli(["build"], home, cwd=root)
    assert done.code == 0, done.stderr
    out = tmp_path / "util.kpar"
    assert km.do_build_py(str(out), str(root), None) is None
    for archive in (root / "output" / "util-1.0.0.kpar", out):
        with zipfile.ZipFile(archive) as z:
            packed = z.read(name).decode()
        if name == ".meta.json":
            assert json.loads(packed)["index"] == {"P": "part.sysml"}
        else:
            assert packed == content


# Swaps pairs of names at once (renameat2 with RENAME_EXCHANGE: no moment
# sees either name missing), over and over until killed: the arguments are
# the pairs' names.
SWAPPER = """
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
names = [os.fsencode(name) for name in sys.argv[1:]]
pairs = list(zip(names[::2], names[1::2]))
print("swapping", flush=True)
while True:
    for a, b in pairs:
        if libc.renameat2(-100, a, -100, b, 2) != 0:
            sys.exit(os.strerror(ctypes.get_errno()))
"""


def test_build_packs_only_what_it_checked_while_links_are_swapped(tmp_path):
    """An absolute README link inside the project, while another process
    swaps, again and again, the folder it leads through between the
    project's own folder and a link to a folder outside, and the link
    itself between that target and one outside: over 100 builds, each
    either packs the project's README or refuses the link, and no archive
    ever carries the outside file (a check of the link's real path
    followed by an opening by that path let it through)."""
    km = importlib.import_module("_kestro_core")
    root = util_project(tmp_path / "util")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "README.md").write_text("secret\n")
    (root / "kept").mkdir()
    os.rename(root / "README.md", root / "kept" / "README.md")
    # `kept` and `kept-other` trade places: the real folder, and a link to
    # the outside folder; `README.md` and `README.other` trade the link
    # into `kept` and a link straight out.
    (root / "kept-other").symlink_to(outside)
    (root / "README.md").symlink_to(root / "kept" / "README.md")
    (root / "README.other").symlink_to(outside / "README.md")
    pairs = [root / "kept", root / "kept-other"] * 3 + [root / "README.md", root / "README.other"]
    swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, *map(str, pairs)], stdout=subprocess.PIPE)
    packed, refused, run = 0, 0, 0
    try:
        assert swapper.stdout.readline() == b"swapping\n"
        # 100 builds, and more until the swaps have met a build both ways.
        while run < 100 or not (packed and refused) and run < 2000:
            run += 1
            out = tmp_path / f"util-{run}.kpar"
            try:
                km.do_build_py(str(out), str(root), None)
            except Exception as error:
                assert "README.md" in str(error), error
                refused += 1
                continue
            with zipfile.ZipFile(out) as z:
                assert z.read("README.md") == b"# util\n", run
            packed += 1
    finally:
        swapper.kill()
        swapper.wait()
        swapper.stdout.close()
    assert swapper.returncode == -9
    # Both ways were taken: the swaps did meet the builds.
    assert packed and refused, (packed, refused)
