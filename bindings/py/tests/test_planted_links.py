"""Symbolic links a checkout plants where a command writes: at the build's
`output` directory, inside a local index root, and at a project's record
files. A link that leads out of what the command owns is refused with a
text naming the link and its target, and nothing it leads to is written or
removed; a record link that stays inside the project is followed. A link
the user names as a command's target is the user's and is followed, unless
it leads nowhere. Command
lines run through `_run_cli` in a process of their own (cli_runner); the
Python functions run in this process."""

import json
import os
import zipfile

import pytest
from cli_runner import run_cli
from project_files import info_record, meta, write_project


def refused(link, target):
    """The refusal's text from the end of the link's path on."""
    return f"{link}` is a symbolic link (to `{target}`), which is not followed"


def tree_of(root):
    """Every entry below `root`, links as links: its bytes, its target or
    None for a directory."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                out[key] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                out[key] = None
            else:
                with open(path, "rb") as f:
                    out[key] = f.read()
    return out


def part_project(root, name="util", version="1.0.0"):
    return write_project(root, info_record(name, version), meta(index={"P": "part.sysml"}),
                         {"part.sysml": "package P;\n"})


# ------------------------------------------------------------- build output


@pytest.fixture
def victim(tmp_path):
    """A directory outside every project, with a file a build could name."""
    path = tmp_path / "victim"
    path.mkdir()
    (path / "util-1.0.0.kpar").write_text("precious")
    (path / "other.txt").write_text("kept")
    return path


@pytest.mark.parametrize("target", ["../victim", "../victim/made"], ids=["directory", "dangling"])
def test_build_refuses_a_link_at_output(home, tmp_path, victim, target):
    root = part_project(tmp_path / "util")
    (root / "output").symlink_to(target)
    before = tree_of(victim)
    done = run_cli(["build"], home, cwd=root)
    assert done.code == 1
    assert refused("util/output", target) in done.stderr, done.stderr
    assert tree_of(victim) == before


def test_build_function_follows_a_link_at_the_folder_the_user_names(km, tmp_path, victim):
    root = part_project(tmp_path / "util")
    (tmp_path / "out").symlink_to("victim")
    assert km.do_build_py(str(tmp_path / "out" / "util-1.0.0.kpar"), str(root), None) is None
    assert zipfile.is_zipfile(victim / "util-1.0.0.kpar")
    assert (victim / "other.txt").read_text() == "kept"
    # A dangling link there is refused: nothing is made where it leads.
    (tmp_path / "gone").symlink_to("victim/made")
    with pytest.raises(Exception, match="which is not followed"):
        km.do_build_py(str(tmp_path / "gone" / "util-1.0.0.kpar"), str(root), None)
    assert not (victim / "made").exists()


# A link the user names as the archive is theirs: the build replaces the file
# it leads to and keeps the link; a link that leads to no file or to a
# folder is refused, as a folder standing there is, and nothing changes.
# (`where`: what the user's path is; the text of the refusal, or None.)
USER_ARCHIVES = [
    ("link to an archive", None),
    ("link to a link to an archive", None),
    ("dangling link", "a symbolic link to `gone.kpar`, which leads to no file"),
    ("link to a folder", "Is a directory (os error 21)"),
    ("folder", "Is a directory (os error 21)"),
]


def users_archive(tmp_path, where):
    """The path the user names (`out.kpar` beside the project) as `where`
    says, and the file a build through it writes (or None)."""
    out = tmp_path / "out.kpar"
    (tmp_path / "archives").mkdir()
    archive = tmp_path / "archives" / "util.kpar"
    archive.write_text("old")
    if where == "link to an archive":
        out.symlink_to("archives/util.kpar")
    elif where == "link to a link to an archive":
        (tmp_path / "archives" / "current.kpar").symlink_to("util.kpar")
        out.symlink_to("archives/current.kpar")
    elif where == "dangling link":
        out.symlink_to("gone.kpar")
    elif where == "link to a folder":
        out.symlink_to("archives")
    else:
        out.mkdir()
    return out, archive


@pytest.mark.parametrize("road", ["command line", "function"])
@pytest.mark.parametrize("where,refusal", USER_ARCHIVES, ids=[w.replace(" ", "-") for w, _ in USER_ARCHIVES])
def test_build_writes_where_the_users_link_at_the_archive_leads(km, home, tmp_path, road, where, refusal):
    root = part_project(tmp_path / "util")
    out, archive = users_archive(tmp_path, where)
    before = tree_of(tmp_path / "archives")
    if road == "command line":
        done = run_cli(["build", "../out.kpar"], home, cwd=root)
        failure = done.stderr if done.code else None
    else:
        try:
            failure = km.do_build_py(str(out), str(root), None)
        except OSError as raised:
            failure = str(raised)
    if refusal is not None:
        assert failure is not None and f"out.kpar`:\n  {refusal}" in failure, failure
        assert tree_of(tmp_path / "archives") == before
    else:
        assert failure is None
        assert zipfile.is_zipfile(archive)
        assert out.is_symlink() and os.readlink(out) in ("archives/util.kpar", "archives/current.kpar")
        assert sorted(os.listdir(tmp_path / "archives")) == sorted(before)
    assert out.is_symlink() == (where != "folder")


# --------------------------------------------------------------- index root


def write_kpar(path, name, version, publisher="acme"):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(".project.json", json.dumps(info_record(name, version, publisher=publisher)))
        z.writestr(".meta.json", json.dumps(meta()))
    return path


@pytest.fixture
def indexes(home, tmp_path):
    """Two local indexes, `idx` and `victim`, each listing acme/xlib 1.0.0."""
    kpar = write_kpar(tmp_path / "xlib.kpar", "xlib", "1.0.0")
    for name in ("idx", "victim"):
        assert run_cli(["index", "init", "--index-root", name], home, cwd=tmp_path).code == 0
        added = run_cli(["index", "add", "--kpar-path", str(kpar), "--index-root", name], home, cwd=tmp_path)
        assert added.code == 0, added.stderr
    return tmp_path / "idx", tmp_path / "victim"


@pytest.mark.parametrize("at, target", [
    ("acme", "../victim/acme"),
    ("acme/xlib", "../../victim/acme/xlib"),
    ("index.json", "../victim/index.json"),
    ("acme/xlib/versions.json", "../../../victim/acme/xlib/versions.json"),
])
def test_index_add_and_remove_refuse_links_in_the_root(home, tmp_path, indexes, at, target):
    idx, victim = indexes
    # The index's own directory goes out of the way, the link takes its place.
    os.rename(idx / at, tmp_path / "moved")
    (idx / at).symlink_to(target)
    before = tree_of(victim)
    kpar = write_kpar(tmp_path / "xlib2.kpar", "xlib", "2.0.0")
    commands = [
        ["index", "add", "--kpar-path", str(kpar), "--index-root", "idx"],
        ["index", "remove", "pkg:kestro/acme/xlib", "--project", "--index-root", "idx"],
        ["index", "remove", "pkg:kestro/acme/xlib", "--version", "1.0.0", "--index-root", "idx"],
        ["index", "yank", "pkg:kestro/acme/xlib", "--version", "1.0.0", "--index-root", "idx"],
    ]
    for args in commands:
        done = run_cli(args, home, cwd=tmp_path)
        assert done.code == 1, (args, done.stderr)
        assert refused(f"idx/{at}", target) in done.stderr, (args, done.stderr)
    assert tree_of(victim) == before


def test_index_remove_refuses_a_link_at_a_version_directory(home, tmp_path, indexes):
    idx, victim = indexes
    version_dir = idx / "acme" / "xlib" / "1.0.0"
    for name in os.listdir(version_dir):
        os.unlink(version_dir / name)
    version_dir.rmdir()
    version_dir.symlink_to("../../../victim/acme/xlib/1.0.0")
    before = tree_of(victim)
    for target in (["--project"], ["--version", "1.0.0"]):
        done = run_cli(["index", "remove", "pkg:kestro/acme/xlib", *target, "--index-root", "idx"], home,
                       cwd=tmp_path)
        assert done.code == 1, done.stderr
        assert refused("idx/acme/xlib/1.0.0", "../../../victim/acme/xlib/1.0.0") in done.stderr, done.stderr
    assert tree_of(victim) == before
    assert version_dir.is_symlink()


# --------------------------------------------------------- command targets


TARGET_COMMANDS = {
    "init": lambda target, source: ["init", target, "--publisher", "acme"],
    "clone": lambda target, source: ["clone", "--path", str(source), "-t", target, "--no-deps", "--no-index"],
    "index-init": lambda target, source: ["index", "init", "--index-root", target],
}


MADE_BY = {"init": ".project.json", "clone": ".project.json", "index-init": "index.json"}


@pytest.mark.parametrize("command", TARGET_COMMANDS)
@pytest.mark.parametrize("spelled", ["relative", "absolute", "trailing-slash"])
def test_a_link_at_the_target_the_user_names_is_followed(home, tmp_path, victim, command, spelled):
    (victim / "empty").mkdir()
    source = part_project(tmp_path / "util")
    (tmp_path / "out").symlink_to(victim / "empty")
    target = {"relative": "out", "absolute": str(tmp_path / "out"), "trailing-slash": "out/"}[spelled]
    done = run_cli(TARGET_COMMANDS[command](target, source), home, cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert (victim / "empty" / MADE_BY[command]).is_file()
    assert (tmp_path / "out").is_symlink()


@pytest.mark.parametrize("command", TARGET_COMMANDS)
@pytest.mark.parametrize("spelled", ["relative", "absolute"])
def test_a_dangling_link_at_the_target_is_refused(home, tmp_path, victim, command, spelled):
    source = part_project(tmp_path / "util")
    (tmp_path / "out").symlink_to(victim / "made")
    before = tree_of(victim)
    target = "out" if spelled == "relative" else str(tmp_path / "out")
    done = run_cli(TARGET_COMMANDS[command](target, source), home, cwd=tmp_path)
    assert done.code == 1, done.stderr
    assert refused("out", victim / "made") in done.stderr, done.stderr
    assert tree_of(victim) == before
    assert (tmp_path / "out").is_symlink()


# ------------------------------------------------------------ project records


@pytest.fixture
def linked_app(tmp_path):
    """A project `app` whose `.project.json` and `.meta.json` are links to
    another project's records; returns both roots."""
    other = part_project(tmp_path / "other", "other")
    app = tmp_path / "app"
    app.mkdir()
    (app / "part.sysml").write_text("package P;\n")
    for name in (".project.json", ".meta.json"):
        (app / name).symlink_to(f"../other/{name}")
    return app, other


RECORD_EDITS = [
    (["add", "pkg:kestro/acme/widgets", "--no-lock"], ".project.json"),
    (["info", "version", "--set", "2.0.0"], ".project.json"),
    (["include", "--compute-checksum", "part.sysml"], ".meta.json"),
]


@pytest.mark.parametrize("args, record", RECORD_EDITS, ids=["add", "info-set", "include"])
def test_record_links_out_of_the_project_are_refused(home, linked_app, args, record):
    app, other = linked_app
    before = tree_of(other)
    done = run_cli(args, home, cwd=app)
    assert done.code == 1, done.stderr
    assert refused(f"app/{record}", f"../other/{record}") in done.stderr, done.stderr
    assert tree_of(other) == before
    assert (app / record).is_symlink()


@pytest.mark.parametrize("args, record", RECORD_EDITS, ids=["add", "info-set", "include"])
def test_record_links_inside_the_project_are_followed(home, tmp_path, args, record):
    app = part_project(tmp_path / "app", "app")
    (app / "records").mkdir()
    for name in (".project.json", ".meta.json"):
        os.rename(app / name, app / "records" / name)
        (app / name).symlink_to(f"records/{name}")
    done = run_cli(args, home, cwd=app)
    assert done.code == 0, done.stderr
    assert (app / record).is_symlink()
    written = json.loads((app / "records" / record).read_text())
    if record == ".meta.json":
        assert "checksum" in written
    else:
        assert written != info_record("app", "1.0.0")


def test_python_record_edits_refuse_links_out_of_the_project(km, linked_app):
    app, other = linked_app
    before = tree_of(other)
    with pytest.raises(Exception, match="which is not followed"):
        km.do_add_py(str(app), "pkg:kestro/acme/widgets", None)
    with pytest.raises(Exception, match="which is not followed"):
        km.do_include_py(str(app), "part.sysml", True, True, None)
    assert tree_of(other) == before


def test_init_never_creates_the_target_of_a_dangling_link_outside(home, km, tmp_path):
    fleet = tmp_path / "fleet"
    fleet.mkdir()
    (fleet / ".project.json").symlink_to("../planted.json")
    done = run_cli(["init", "--publisher", "acme"], home, cwd=fleet)
    assert done.code == 1
    assert refused("/.project.json", "../planted.json") in done.stderr, done.stderr
    with pytest.raises(Exception, match="which is not followed"):
        km.do_init_py_local_file("fleet", "acme", "0.1.0", str(fleet))
    assert not (tmp_path / "planted.json").exists()
    assert not (fleet / ".meta.json").exists()
    # One that stays inside the project is written where it leads.
    (fleet / ".project.json").unlink()
    (fleet / ".project.json").symlink_to("kept.json")
    done = run_cli(["init", "--publisher", "acme"], home, cwd=fleet)
    assert done.code == 0, done.stderr
    assert json.loads((fleet / "kept.json").read_text())["name"] == "fleet"
    assert (fleet / ".project.json").is_symlink()
