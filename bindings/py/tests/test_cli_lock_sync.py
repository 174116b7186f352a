"""`kestro lock` and `kestro sync` through `_run_cli`: where the lock file
is written, what the current project's lock holds, the environment a sync
makes, and the failures of reading the lock file. Every invocation runs in
a process of its own (cli_runner); no index is asked (`--no-index`)."""

import json
import os
import tomllib

import pytest
from cli_runner import run_cli
from project_files import META, info_record, tree_state, write_project

NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"
NO_PROJECT = (
    "error: not inside a project - neither current nor any of the parent directories "
    "contain a SysML v2 or KerML project\n"
)


@pytest.fixture
def app(tmp_path):
    """`app` (acme, 0.1.0) with a subdirectory, beside `lib` (acme, 1.0.0)."""
    write_project(tmp_path / "lib", info_record("lib", "1.0.0"), META)
    root = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    (root / "sub").mkdir()
    return root


def lock_of(root):
    return tomllib.loads((root / "kestro-lock.toml").read_text())


def assert_app_alone(lock):
    assert lock["lock_version"] == "0.5"
    [entry] = lock["project"]
    assert (entry["publisher"], entry["name"], entry["version"]) == ("acme", "app", "0.1.0")
    assert entry["sources"] == [{"editable": "."}]
    assert entry.get("usages", []) == []


def test_lock_outside_a_project_fails(home, tmp_path):
    done = run_cli(["lock", "--no-index"], home, cwd=tmp_path)
    assert (done.code, done.stdout, done.stderr) == (1, "", NO_PROJECT + NOTE)
    assert not (tmp_path / "kestro-lock.toml").exists()


@pytest.mark.parametrize("where", [".", "sub"])
def test_lock_writes_the_current_project_into_its_root(home, app, where):
    done = run_cli(["lock", "--no-index"], home, cwd=app / where)
    assert (done.code, done.stdout, done.stderr) == (0, "", "")
    assert_app_alone(lock_of(app))
    assert not (app / "sub" / "kestro-lock.toml").exists()
    # Nothing but the lock file: no environment is made by `lock`.
    assert not (app / ".kestro").exists()


@pytest.mark.parametrize(
    "spoil,error",
    [
        (lambda app: (app / ".meta.json").unlink(), "incomplete project `app` 0.1.0: missing meta"),
        (lambda app: (app / "kestro-lock.toml").mkdir(),
         "failed to write file\n  `{app}/kestro-lock.toml`:\n  Is a directory (os error 21)"),
    ],
    ids=["no-meta", "lock-file-a-directory"],
)
def test_lock_failures(home, app, spoil, error):
    spoil(app)
    done = run_cli(["lock", "--no-index"], home, cwd=app)
    assert (done.code, done.stdout) == (1, "")
    assert done.stderr == "error: " + error.format(app=app) + "\n" + NOTE
    assert not (app / "kestro-lock.toml").is_file()


def test_lock_in_a_workspace_names_the_member_by_its_identifiers(home, tmp_path):
    ws = tmp_path / "ws"
    member = write_project(ws / "app", info_record("app", "0.1.0"), META)
    write_project(ws / "other", info_record("other", "0.1.0"), META)
    (ws / ".workspace.json").write_text(json.dumps({"projects": [
        {"path": "other", "iris": ["pkg:kestro/acme/other"]},
        {"path": "app", "iris": ["pkg:kestro/acme/app", "urn:kestro:acme/app"]},
    ]}))
    done = run_cli(["lock", "--no-index"], home, cwd=member)
    assert done.code == 0, done.stderr
    [entry] = lock_of(member)["project"]
    assert entry["identifiers"] == ["pkg:kestro/acme/app", "urn:kestro:acme/app"]
    assert entry["sources"] == [{"editable": "."}]

    synced = run_cli(["sync", "--no-index"], home, cwd=member)
    assert synced.code == 0, synced.stderr
    # The environment of a workspace lives in its root.
    assert not (member / ".kestro").exists()
    [env_entry] = tomllib.loads((ws / ".kestro" / "env.toml").read_text())["project"]
    assert env_entry["identifiers"] == ["pkg:kestro/acme/app", "urn:kestro:acme/app"]


def test_lock_with_a_path_usage_holds_the_library(home, app, tmp_path):
    write_project(app, info_record("app", "0.1.0", [{"resource": "pkg:kestro/acme/lib"}]), META)
    config = app / "kestro.toml"
    config.write_text('[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\nsources = [{ src_path = "../lib" }]\n')
    done = run_cli(["lock", "--no-index"], home, cwd=app)
    assert done.code == 0, done.stderr
    by_name = {p["name"]: p for p in lock_of(app)["project"]}
    assert by_name["app"]["usages"] == ["pkg:kestro/acme/lib"]
    assert by_name["lib"]["identifiers"] == ["pkg:kestro/acme/lib"]
    [source] = by_name["lib"]["sources"]
    assert source["src_path"] == "../lib"


def env_entries(root):
    return tomllib.loads((root / ".kestro" / "env.toml").read_text())["project"]


def tree_bytes(root):
    return {p.relative_to(root): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def test_sync_without_a_lock_locks_creates_the_env_and_syncs(home, app):
    done = run_cli(["sync", "--no-index"], home, cwd=app / "sub")
    assert (done.code, done.stdout) == (0, ""), done.stderr
    lines = done.stderr.splitlines()
    assert lines[0] == "    Creating env"
    assert lines[1].startswith("     Syncing env")
    assert_app_alone(lock_of(app))
    [entry] = env_entries(app)
    assert (entry["name"], entry["version"], entry["path"], entry["editable"]) == ("app", "0.1.0", ".", True)

    before = tree_bytes(app)
    again = run_cli(["sync", "--no-index"], home, cwd=app)
    assert again.code == 0, again.stderr
    assert "Creating" not in again.stderr
    assert "nothing to do: env is already up to date" in again.stderr
    assert tree_bytes(app) == before


def no_project_place(tmp_path, where):
    """An empty folder, or a workspace (member `app`) and the directory in it
    outside every member that the run starts from."""
    if where == "folder":
        (tmp_path / "folder").mkdir()
        return tmp_path / "folder", tmp_path / "folder"
    ws = tmp_path / "ws"
    write_project(ws / "app", info_record("app", "0.1.0"), META)
    (ws / "docs").mkdir()
    (ws / ".workspace.json").write_text(json.dumps({"projects": [{"path": "app", "iris": ["pkg:kestro/acme/app"]}]}))
    return ws, ws if where == "workspace-root" else ws / "docs"


NO_PLACES = ["folder", "workspace-root", "workspace-subfolder"]


# Where no project is found, the sync locks the directory it runs in: the
# lock finds no project record there and fails before anything is written,
# the environment included. Python names the directory as no project.
@pytest.mark.parametrize("where", NO_PLACES)
def test_sync_where_no_project_is_found_locks_the_directory_and_fails(registered, home, tmp_path, where):
    import _kestro_core

    top, cwd = no_project_place(tmp_path, where)
    before = tree_state(top)
    done = run_cli(["sync", "--no-index"], home, cwd=cwd)
    assert (done.code, done.stdout) == (1, "")
    assert done.stderr == "error: incomplete project <unknown input project>: missing info\n" + NOTE
    assert tree_state(top) == before

    with pytest.raises(registered["project"]) as caught:
        _kestro_core.do_sync_py(str(cwd), None, {"use_config": False, "no_index": True}, None, [], False)
    assert str(caught.value) == (
        f"`{cwd.resolve()}` is not inside a project - neither it nor any of its parent directories contain a SysML v2 or "
        "KerML project")
    assert getattr(caught.value, "__notes__", []) == []
    assert tree_state(top) == before


# A lock file found there is installed: into the workspace's environment
# inside a workspace, else into one made in the directory.
@pytest.mark.parametrize("where", NO_PLACES)
def test_sync_where_no_project_is_found_installs_the_lock_file_there(home, tmp_path, where):
    top, cwd = no_project_place(tmp_path, where)
    (cwd / "kestro-lock.toml").write_text('lock_version = "0.5"\n')
    before = tree_state(top)
    done = run_cli(["sync", "--no-index"], home, cwd=cwd)
    assert done.code == 0, done.stderr
    made = set(tree_state(top)) - set(before)
    assert str(top / ".kestro" / "env.toml") in made
    assert all(path.startswith(f"{top}/.kestro") for path in made), made
    assert (cwd / "kestro-lock.toml").read_text() == 'lock_version = "0.5"\n'


def test_sync_installs_a_locked_path_dependency(home, app):
    write_project(app, info_record("app", "0.1.0", [{"resource": "pkg:kestro/acme/lib"}]), META)
    (app / "kestro.toml").write_text(
        '[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\nsources = [{ src_path = "../lib" }]\n')
    done = run_cli(["sync", "--no-index"], home, cwd=app)
    assert done.code == 0, done.stderr
    entries = {e["name"]: e for e in env_entries(app)}
    assert entries["app"]["editable"] is True
    assert entries["lib"]["path"].startswith("lib")
    assert (app / ".kestro" / entries["lib"]["path"] / ".project.json").is_file()


@pytest.mark.parametrize(
    "make,head",
    [
        (lambda p: p.mkdir(), "error: failed to read lockfile `{}`: Is a directory (os error 21)\n"),
        (lambda p: p.write_text("lock_version = \n"), "error: invalid lockfile `{}`:\n"),
        (lambda p: p.write_text('lock_version = "0.4"\n'), "error: invalid lockfile `{}`:\n"),
    ],
    ids=["directory", "bad-toml", "old-version"],
)
def test_sync_reports_a_lock_file_it_cannot_use(home, app, make, head):
    lock_path = app / "kestro-lock.toml"
    make(lock_path)
    before = None if lock_path.is_dir() else lock_path.read_bytes()
    done = run_cli(["sync", "--no-index"], home, cwd=app)
    assert done.code == 1
    assert done.stderr.startswith(head.format(lock_path))
    assert done.stderr.endswith(NOTE)
    # The file is left as it was: no new lock, and no environment.
    assert lock_path.is_dir() if before is None else lock_path.read_bytes() == before
    assert not (app / ".kestro").exists()


SHIPPED_ENTRY = (
    '\n[[project]]\nname = "one"\nversion = "1.0.0"\npath = "lib/proj_one"\n'
    'identifiers = ["urn:kestro:acme/one"]\nsrc_cksum = "00"\n'
)


@pytest.mark.parametrize("listed", [False, True], ids=["env-lists-nothing", "env-lists-a-sibling"])
def test_sync_never_reaches_through_a_shipped_lib_link(home, tmp_path, listed):
    """A checkout ships `.kestro/env.toml` and `.kestro/lib -> ../..`, which
    leads to the folder holding the user's other projects (named with `_`,
    as installed trees are). The sync leaves them byte for byte: nothing is
    swept through the link, and the removal of a shipped entry it would
    reach through the link is refused, naming the link."""
    user = tmp_path / "user"
    write_project(user / "proj_one", info_record("one", "1.0.0"), META, {"one.sysml": "package One;\n"})
    write_project(user / "data_1.0", info_record("data", "1.0.0"), META, {"d.sysml": "package D;\n"})
    repo = write_project(user / "repo", info_record("app", "0.1.0"), META)
    (repo / ".kestro").mkdir()
    (repo / ".kestro" / "env.toml").write_text('version = "0.1"\n' + (SHIPPED_ENTRY if listed else ""))
    (repo / ".kestro" / "lib").symlink_to("../..")
    before = tree_state(user, repo)

    done = run_cli(["sync", "--no-index"], home, cwd=repo)
    assert tree_state(user, repo) == before
    lib = repo / ".kestro" / "lib"
    if listed:
        assert done.code == 1
        assert f"refusing to remove `{lib}/proj_one`: `{lib}` is a symbolic link" in done.stderr
    else:
        assert done.code == 0, done.stderr
        assert f"not looking for leftovers in `{lib}`: it is a symbolic link" in done.stderr


# Configured sources whose lock `src_path` the lock's own reader refuses:
# (how the library is placed, the source as written in kestro.toml, the
# path shown in the refusal).
UNREADABLE_SOURCES = [
    (lambda app, lib: lib.rename(app / "dep\\lib"), "'dep\\lib'", "dep\\lib"),
    (lambda app, lib: None, "'{lib}'", "{lib}"),
]


@pytest.mark.parametrize("place,written,shown", UNREADABLE_SOURCES, ids=["backslash", "absolute"])
def test_lock_refuses_a_source_path_its_sync_would_refuse(home, app, tmp_path, place, written, shown):
    lib = tmp_path / "lib"
    place(app, lib)
    write_project(app, info_record("app", "0.1.0", [{"resource": "pkg:kestro/acme/lib"}]), META)
    (app / "kestro.toml").write_text(
        '[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\n'
        f"sources = [{{ src_path = {written.format(lib=lib)} }}]\n")
    (app / "kestro-lock.toml").write_text("# an earlier lock\n")
    done = run_cli(["lock", "--no-index"], home, cwd=app)
    assert (done.code, done.stdout) == (1, ""), done.stderr
    assert "project `lib`" in done.stderr, done.stderr
    assert f"path `{shown.format(lib=lib)}`" in done.stderr, done.stderr
    assert (app / "kestro-lock.toml").read_text() == "# an earlier lock\n"
    # A sync without a lock locks first, and refuses it the same way.
    (app / "kestro-lock.toml").unlink()
    synced = run_cli(["sync", "--no-index"], home, cwd=app)
    assert synced.code == 1
    assert "project `lib`" in synced.stderr, synced.stderr
    assert not (app / ".kestro").exists()


# What a hand spoils in an installed copy's `.meta.json`.
SPOILED_META = [
    (lambda p: (p.unlink(), os.mkfifo(p)), "fifo"),
    (lambda p: (p.unlink(), p.mkdir()), "directory"),
    (lambda p: p.write_text("{ not json"), "garbage"),
    (lambda p: p.unlink(), "missing"),
]


@pytest.mark.parametrize("spoil", [s for s, _ in SPOILED_META], ids=[i for _, i in SPOILED_META])
def test_sync_installs_again_a_copy_whose_meta_does_not_read(home, app, spoil):
    write_project(app, info_record("app", "0.1.0", [{"resource": "pkg:kestro/acme/lib"}]), META)
    (app / "kestro.toml").write_text(
        '[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\nsources = [{ src_path = "../lib" }]\n')
    assert run_cli(["sync", "--no-index"], home, cwd=app).code == 0
    [lib] = [e for e in env_entries(app) if e["name"] == "lib"]
    installed = app / ".kestro" / lib["path"]
    as_installed = (installed / ".meta.json").read_bytes()
    spoil(installed / ".meta.json")
    done = run_cli(["sync", "--no-index"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert "already up to date" not in done.stderr
    assert (installed / ".meta.json").read_bytes() == as_installed
