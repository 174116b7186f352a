"""A workspace member's paths as the workspace root sees them, through the
command line (`_run_cli`) and the Python functions: a sibling configured in
a member, a nested member, the root itself, an editable sibling outside the
workspace and a path through a symbolic link. The lock names each from the
workspace root, and the environment's entries lead to the directories meant.

The workspace `ws` lists the root, `app` and `apps/nested` as members; the
project `lib` (acme, 1.0.0) is copied to `ws/lib`, beside the workspace
(`other`) and to `far/lib`, which `ws/links/far` (a link to `far/sub`)
reaches only by climbing out of the link's target."""
import json
import os
import tomllib

import pytest
from cli_runner import run_cli
from project_files import META, info_record, meta, write_project

LIB = "pkg:kestro/acme/lib"
WITH_CONFIG = {"use_config": True, "no_index": True}
# The members of `ws` and their project names.
MEMBERS = {".": "root", "app": "app", "apps/nested": "nested"}


def layout(tmp_path):
    ws = tmp_path / "ws"
    for path, name in MEMBERS.items():
        write_project(ws / path, info_record(name, "0.1.0"), META)
    (ws / ".workspace.json").write_text(json.dumps({"projects": [
        {"path": path, "iris": [f"pkg:kestro/acme/{name}"]} for path, name in MEMBERS.items()
    ]}))
    for where in [ws / "lib", tmp_path / "other", tmp_path / "far" / "lib"]:
        write_project(where, info_record("lib", "1.0.0"), meta("Lib"), {"lib.sysml": "package Lib;\n"})
    (tmp_path / "far" / "sub").mkdir()
    (ws / "links").mkdir()
    (ws / "links" / "far").symlink_to(tmp_path / "far" / "sub", target_is_directory=True)
    return ws


# member (from the workspace root), source kind, path as typed in the
# member, the lock's text of that path, where that text leads (from the
# test's directory), and the `dir` `experimental add --dir` records for the
# same typed path (the typed path resolved first, so the link is gone).
CASES = [
    pytest.param("app", "src_path", "../lib", "lib", "ws/lib", "lib", id="member"),
    pytest.param("apps/nested", "editable", "../../lib", "lib", "ws/lib", "lib", id="nested-member"),
    pytest.param(".", "editable", "lib", "lib", "ws/lib", "lib", id="root"),
    pytest.param("app", "editable", "../../other", "../other", "other", "../other", id="editable-sibling-outside"),
    # The `..` after the link climbs out of its target: taken lexically it
    # would name `ws/lib`, another project.
    pytest.param("app", "editable", "../links/far/../lib", "links/far/../lib", "far/lib", "../far/lib", id="link"),
]


def env_entries(ws):
    return tomllib.loads((ws / ".kestro" / "env.toml").read_text()).get("project", [])


def installed_dirs(ws):
    return [p.parent for p in (ws / ".kestro" / "lib").rglob(".project.json")]


def check_member_paths(tmp_path, ws, member, kind, locked_text, leads_to, lock_text, entries):
    """The lock names the sibling from the root; the environment holds it
    (installed, or an editable entry leading to it) and the member's own
    entry leads to the member."""
    [lib] = [p for p in tomllib.loads(lock_text)["project"] if p["name"] == "lib"]
    assert [s[kind] for s in lib["sources"]] == [locked_text]
    by_name = {e["name"]: e for e in entries}
    if kind == "editable":
        entry = by_name["lib"]
        assert (entry["editable"], entry["path"]) == (True, locked_text)
        assert os.path.realpath(ws / entry["path"]) == os.path.realpath(tmp_path / leads_to)
    else:
        [installed] = installed_dirs(ws)
        assert (installed / "lib.sysml").read_text() == "package Lib;\n"
    own = by_name[MEMBERS[member]]
    assert (own["editable"], own["workspace"], os.path.normpath(own["path"])) == (True, True, os.path.normpath(member))


@pytest.mark.parametrize("member, kind, typed, locked_text, leads_to, _dir", CASES)
def test_the_command_line_names_a_members_paths_from_the_root(home, tmp_path, member, kind, typed, locked_text,
                                                              leads_to, _dir):
    ws = layout(tmp_path)
    option = "--as-editable" if kind == "editable" else "--as-local-src"
    done = run_cli(["add", LIB, option, typed, "--no-index"], home, cwd=ws / member)
    assert done.code == 0, done.stderr
    # The configuration keeps the path as typed, from the member.
    assert tomllib.loads((ws / member / "kestro.toml").read_text())["project"][0]["sources"] == [{kind: typed}]
    lock_text = (ws / member / "kestro-lock.toml").read_text()
    check_member_paths(tmp_path, ws, member, kind, locked_text, leads_to, lock_text, env_entries(ws))


@pytest.mark.parametrize("member, kind, typed, locked_text, leads_to, _dir", CASES)
def test_the_python_functions_name_a_members_paths_from_the_root(km, registered, tmp_path, member, kind, typed,
                                                                 locked_text, leads_to, _dir):
    ws = layout(tmp_path)
    write_project(ws / member, info_record(MEMBERS[member], "0.1.0", [{"resource": LIB}]))
    (ws / member / "kestro.toml").write_text(
        f'[[project]]\nidentifiers = ["{LIB}"]\nsources = [{{ {kind} = "{typed}" }}]\n')
    lock_text, _ = km.do_lock_py(str(ws / member), WITH_CONFIG, None, [], True)
    _, entries = km.do_sync_py(str(ws / member), None, WITH_CONFIG, None, [], False)
    check_member_paths(tmp_path, ws, member, kind, locked_text, leads_to, lock_text, entries)


@pytest.mark.parametrize("member, kind, typed, locked_text, leads_to, dir_text", CASES)
def test_a_path_usage_added_in_a_member_is_recorded_from_the_root(home, tmp_path, member, kind, typed, locked_text,
                                                                  leads_to, dir_text):
    ws = layout(tmp_path)
    done = run_cli(["experimental", "add", "--dir", typed, "--no-index"], home, cwd=ws / member)
    assert done.code == 0, done.stderr
    usage = json.loads((ws / member / ".project.json").read_text())["usage"]
    assert usage == [{"dir": dir_text, "publisher": "acme", "name": "lib"}]
    # The lock reads it from the root and installs the project meant.
    assert os.path.realpath(ws / dir_text) == os.path.realpath(tmp_path / leads_to)
    lock_text = (ws / member / "kestro-lock.toml").read_text()
    check_member_paths(tmp_path, ws, member, "src_path", dir_text, leads_to, lock_text, env_entries(ws))


@pytest.mark.parametrize("member, kind, typed, locked_text, leads_to, dir_text", CASES)
def test_a_source_found_from_a_url_is_configured_from_the_member(home, tmp_path, member, kind, typed, locked_text,
                                                                 leads_to, dir_text):
    ws = layout(tmp_path)
    target = os.path.realpath(tmp_path / leads_to)
    done = run_cli(["add", LIB, "--from-url", f"file://{target}", "--no-index"], home, cwd=ws / member)
    assert done.code == 0, done.stderr
    # The member's configuration is read from the member; the lock names the
    # directory from the root.
    [source] = tomllib.loads((ws / member / "kestro.toml").read_text())["project"][0]["sources"]
    assert source == {"src_path": os.path.relpath(target, os.path.realpath(ws / member))}
    lock_text = (ws / member / "kestro-lock.toml").read_text()
    check_member_paths(tmp_path, ws, member, "src_path", dir_text, leads_to, lock_text, env_entries(ws))
