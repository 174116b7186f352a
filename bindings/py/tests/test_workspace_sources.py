"""Workspace members and the local sources of their locks, through the
command line (`_run_cli`) and the Python functions:

- a member's lock made before its workspace names its paths from the
  member; sync refuses it, naming the path and `kestro lock`, and records
  nothing, until the member is locked again;
- a member's `dir` usage of another member is that member, used where it
  lies, whether or not that member has synced;
- a member's path is one member however `.workspace.json` spells it;
- a failed `add` leaves the configuration, the lock file and the project's
  records as they were, and names the path it could not read.

The workspace `ws` lists `app` and `shapes` (acme, 0.3.0, exporting
`Shapes`)."""
import json
import shutil
import tomllib

import pytest
from cli_runner import run_cli
from project_files import META, info_record, meta, write_project

SHAPES = "pkg:kestro/acme/shapes"
WITH_CONFIG = {"use_config": True, "no_index": True}
NO_CONFIG = {"use_config": False, "no_index": True}


def workspace(tmp_path, app_path="app", shapes_path="shapes"):
    ws = tmp_path / "ws"
    write_project(ws / "app", info_record("app", "0.0.1"), META)
    write_project(ws / "shapes", info_record("shapes", "0.3.0"), meta("Shapes"), {"shapes.sysml": "package Shapes;\n"})
    (ws / ".workspace.json").write_text(json.dumps({"projects": [
        {"path": app_path, "iris": ["pkg:kestro/acme/app"]},
        {"path": shapes_path, "iris": [SHAPES]},
    ]}))
    return ws


def env_entries(ws):
    """The entries of the workspace's `env.toml` by name; none before one is made."""
    path = ws / ".kestro" / "env.toml"
    if not path.exists():
        return {}
    return {e["name"]: e for e in tomllib.loads(path.read_text()).get("project", [])}


def hide_workspace(ws):
    """Moves `.workspace.json` away: what the members saw before it was made."""
    (ws / ".workspace.json").rename(ws / "workspace.json.away")


def restore_workspace(ws):
    (ws / "workspace.json.away").rename(ws / ".workspace.json")


# --- a lock made before the workspace -------------------------------------

def test_the_command_line_refuses_a_lock_made_before_the_workspace(home, tmp_path):
    ws = workspace(tmp_path)
    hide_workspace(ws)
    done = run_cli(["add", SHAPES, "--as-editable", "../shapes", "--no-index"], home, cwd=ws / "app")
    assert done.code == 0, done.stderr
    assert '{ editable = "../shapes" }' in (ws / "app" / "kestro-lock.toml").read_text()
    restore_workspace(ws)

    done = run_cli(["sync", "--no-index", "--no-prune"], home, cwd=ws / "app")
    assert done.code == 1
    assert "nothing to do" not in done.stderr
    # The path as the lock names it, where that leads, and what to run.
    assert f'project `{SHAPES}` is locked with `editable = "../shapes"`, but `{tmp_path / "shapes"}`' in done.stderr
    assert "is not a project directory" in done.stderr
    assert "`kestro lock`" in done.stderr
    assert "shapes" not in env_entries(ws)

    # Locked again from the workspace, the same sync records the member.
    assert run_cli(["lock", "--no-index"], home, cwd=ws / "app").code == 0
    assert '{ editable = "shapes" }' in (ws / "app" / "kestro-lock.toml").read_text()
    done = run_cli(["sync", "--no-index", "--no-prune"], home, cwd=ws / "app")
    assert done.code == 0, done.stderr
    shapes = env_entries(ws)["shapes"]
    assert (shapes["path"], shapes["editable"], shapes["workspace"]) == ("shapes", True, True)
    done = run_cli(["sources"], home, cwd=ws / "app")
    assert done.code == 0, done.stderr
    assert str(ws / "shapes" / "shapes.sysml") in done.stdout


@pytest.mark.parametrize("kind", ["editable", "src_path"])
def test_the_python_sync_refuses_a_local_source_that_is_not_there(km, registered, tmp_path, kind):
    ws = workspace(tmp_path)
    write_project(ws / "app", info_record("app", "0.0.1", [{"resource": SHAPES}]))
    (ws / "app" / "kestro.toml").write_text(
        f'[[project]]\nidentifiers = ["{SHAPES}"]\nsources = [{{ {kind} = "../shapes" }}]\n')
    hide_workspace(ws)
    lock_text, _ = km.do_lock_py(str(ws / "app"), WITH_CONFIG, None, [], True)
    assert f'{kind} = "../shapes"' in lock_text
    restore_workspace(ws)
    with pytest.raises(Exception) as raised:
        km.do_sync_py(str(ws / "app"), None, NO_CONFIG, None, [], True)
    assert f'`{kind} = "../shapes"`, but `{tmp_path / "shapes"}` is not a project directory' in str(raised.value)
    assert env_entries(ws) == {}


# --- a member's `dir` usage of another member -----------------------------

@pytest.mark.parametrize("shapes_synced", [False, True], ids=["shapes-never-synced", "shapes-synced"])
def test_a_members_dir_usage_of_another_member_is_that_member(home, tmp_path, shapes_synced):
    ws = workspace(tmp_path)
    if shapes_synced:
        assert run_cli(["sync", "--no-index"], home, cwd=ws / "shapes").code == 0
    done = run_cli(["experimental", "add", "--dir", "../shapes", "--no-index", "--no-prune"], home, cwd=ws / "app")
    assert done.code == 0, done.stderr
    # No copy: the member is the usage, where it lies.
    assert not (ws / ".kestro" / "lib").exists() or not any((ws / ".kestro" / "lib").iterdir())
    shapes = env_entries(ws)["shapes"]
    assert (shapes["path"], shapes["editable"], shapes["workspace"]) == ("shapes", True, True)
    done = run_cli(["sources"], home, cwd=ws / "app")
    assert done.code == 0, done.stderr
    assert str(ws / "shapes" / "shapes.sysml") in done.stdout


def test_the_python_sync_uses_a_member_reached_as_a_directory(km, registered, home, tmp_path):
    ws = workspace(tmp_path)
    assert run_cli(["sync", "--no-index"], home, cwd=ws / "shapes").code == 0
    write_project(ws / "app", info_record("app", "0.0.1", [{"dir": "shapes", "publisher": "acme", "name": "shapes"}]))
    lock_text, _ = km.do_lock_py(str(ws / "app"), NO_CONFIG, None, [], True)
    assert 'src_path = "shapes"' in lock_text
    outcome, entries = km.do_sync_py(str(ws / "app"), None, NO_CONFIG, None, [], True)
    by_name = {e["name"]: e for e in entries}
    assert (by_name["shapes"]["path"], by_name["shapes"]["workspace"]) == ("shapes", True)
    assert not (ws / ".kestro" / "lib").exists() or not any((ws / ".kestro" / "lib").iterdir())


# --- one member however it is spelled --------------------------------------

@pytest.mark.parametrize("spelling", ["app", "./app", "app/", "./app/"])
def test_a_members_workspace_flag_does_not_depend_on_its_spelling(km, registered, home, tmp_path, spelling):
    ws = workspace(tmp_path, app_path=spelling, shapes_path=spelling.replace("app", "shapes"))
    done = run_cli(["sync", "--no-index"], home, cwd=ws / "app")
    assert done.code == 0, done.stderr
    app = env_entries(ws)["app"]
    assert (app["editable"], app["workspace"], app["identifiers"]) == (True, True, ["pkg:kestro/acme/app"])
    km.do_lock_py(str(ws / "shapes"), NO_CONFIG, None, [], True)
    _, entries = km.do_sync_py(str(ws / "shapes"), None, NO_CONFIG, None, [], True)
    shapes = {e["name"]: e for e in entries}["shapes"]
    assert (shapes["workspace"], shapes["identifiers"]) == (True, [SHAPES])


# --- a failed add leaves nothing behind ------------------------------------

def files_of(project):
    return {name: (project / name).read_bytes() if (project / name).exists() else None
            for name in ["kestro.toml", "kestro-lock.toml", ".project.json"]}


def test_a_failed_add_leaves_the_configuration_and_the_lock_as_they_were(home, tmp_path):
    units = write_project(tmp_path / "units", info_record("units", "1.0.0"), meta("Units"),
                          {"units.sysml": "package Units;\n"})
    app = write_project(tmp_path / "app", info_record("app", "0.0.1"), META)
    assert run_cli(["add", "pkg:kestro/acme/units", "--as-local-src", str(units), "--no-index"], home, cwd=app).code == 0
    before = files_of(app)
    assert all(before.values())

    # A source that is not there: named, before anything is written.
    done = run_cli(["add", SHAPES, "--as-local-src", "../missing", "--no-index"], home, cwd=app)
    assert done.code == 1
    assert str(app / "../missing") in done.stderr
    assert files_of(app) == before

    # A sync that fails after the lock was written: the environment cannot
    # be made where a file stands.
    write_project(tmp_path / "shapes", info_record("shapes", "0.3.0"), meta("Shapes"))
    shutil.rmtree(app / ".kestro")
    (app / ".kestro").write_text("not a directory\n")
    done = run_cli(["add", SHAPES, "--as-local-src", "../shapes", "--no-index"], home, cwd=app)
    assert done.code == 1
    assert files_of(app) == before

