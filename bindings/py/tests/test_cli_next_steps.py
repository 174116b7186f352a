"""Failures that name what went wrong and a next step that works, through
`_run_cli`: a command run outside a project (its message alone) or at a
workspace root, an index that does not answer, a damaged archive of the
user's, an editable project whose folder went away, a usage added without
locking, and a new source for a usage already there. Where the advice is a command, the test
takes it and sees it work."""
import json
import shutil

import pytest
from cli_runner import run_cli
from project_files import META, info_record, meta, tree_state, write_project
from test_cli_cause_messages import closed_port, damaged, lib_archive

NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"
NOT_FOUND = "error: unable to find interchange project in current directory\n"
OUTSIDE = [
    (["sources"], NOT_FOUND),
    (["add", "acme/lib"], NOT_FOUND),
    (["include", "a.sysml"], NOT_FOUND),
    (["build"], NOT_FOUND),
    (["lock"], "error: not inside a project - neither current nor any of the parent directories contain a SysML v2 "
     "or KerML project\n"),
]


@pytest.mark.parametrize("args,shown", OUTSIDE, ids=[o[0][0] for o in OUTSIDE])
def test_outside_a_project_each_command_names_what_is_missing(home, tmp_path, args, shown):
    # The message names what is missing; no hint line follows it, only the
    # note on `-v`, and nothing is made in the directory.
    where = tmp_path / "nowhere"
    where.mkdir()
    done = run_cli(args, home, cwd=where)
    assert (done.code, done.stdout, done.stderr) == (1, "", shown + NOTE)
    assert list(where.iterdir()) == []


def test_sync_at_a_workspace_root_locks_it_and_a_member_syncs(home, tmp_path):
    ws = tmp_path / "ws"
    write_project(ws / "app", info_record("app", "0.1.0"), META)
    (ws / ".workspace.json").write_text(json.dumps({"projects": [{"path": "app", "iris": ["pkg:kestro/acme/app"]}]}))

    done = run_cli(["sync", "--no-index"], home, cwd=ws)

    # The root is no project: its lock finds no project record there.
    assert (done.code, done.stderr) == (1, "error: incomplete project <unknown input project>: missing info\n" + NOTE)
    # In a member it works.
    assert run_cli(["sync", "--no-index"], home, cwd=ws / "app").code == 0


@pytest.fixture
def app(tmp_path):
    return write_project(tmp_path / "app", info_record("app", "0.1.0"), META)


def test_add_against_a_dead_index_says_to_check_the_server(home, app):
    before = tree_state(app)
    done = run_cli(["add", "acme/lib", "--default-index", f"http://127.0.0.1:{closed_port()}/idx"], home, cwd=app)
    assert done.code == 1
    assert "\nhint: check that the server is running and the URL is right, then run the command again\n" in done.stderr
    assert tree_state(app) == before


@pytest.mark.parametrize("option", ["--as-local-kpar", "--from-path"])
def test_a_damaged_archive_of_the_user_is_named_as_what_it_is(home, app, option):
    (app.parent / "lib.kpar").write_bytes(damaged(lib_archive(), "lib.sysml"))
    before = tree_state(app)

    done = run_cli(["add", "acme/lib", option, "../lib.kpar", "--no-index"], home, cwd=app)

    assert done.code == 1
    assert f"failed to parse zip archive `{app}/../lib.kpar`: invalid zip archive: " in done.stderr, done.stderr
    assert "failed to write file" not in done.stderr
    # The project's files as they were; the environment made for the sync
    # stays, without the project.
    after = tree_state(app)
    assert {p: s for p, s in after.items() if "/.kestro" not in p} == before
    assert not any("/.kestro/lib/" in p for p in after)


def lib_at(path, name="lib"):
    return write_project(path, info_record(name, "1.0.0"), meta(name.title()), {f"{name}.sysml": f"package {name};\n"})


@pytest.fixture
def vanished(home, app):
    """`app` using acme/lib as an editable project, locked and synced; then
    the folder of acme/lib removed."""
    lib = lib_at(app.parent / "lib")
    assert run_cli(["add", "acme/lib", "--as-editable", "../lib", "--no-index"], home, cwd=app).code == 0
    shutil.rmtree(lib)
    return app, lib


@pytest.mark.parametrize("command,hint", [
    (["sources"], "hint: put the project back there, or point the source of IRI `pkg:kestro/acme/lib` (in "
                  "`kestro.toml`) to where it is now\n"),
    (["lock", "--no-index"], "hint: put the project back there, or point the source of IRI `pkg:kestro/acme/lib` "
                             "(in `kestro.toml`) to where it is now\n"),
    (["sync", "--no-index"], "hint: if the project was moved or removed, put it back at `{lib}`, or point its source "
                             "(in `kestro.toml`) to where it is now and run `kestro lock`\n"),
])
def test_a_vanished_editable_folder_is_named_with_the_way_back(home, vanished, command, hint):
    app, lib = vanished
    before = tree_state(app)

    done = run_cli(command, home, cwd=app)

    assert done.code == 1
    assert str(lib.parent) in done.stderr and "/lib`" in done.stderr, done.stderr
    assert "\n" + hint.format(lib=lib) in done.stderr, done.stderr
    assert "run `kestro sync` to install" not in done.stderr
    assert tree_state(app) == before
    # Put back, every command works again.
    lib_at(lib)
    assert run_cli(command, home, cwd=app).code == 0


def test_a_usage_added_without_locking_is_mended_by_the_advised_steps(home, app):
    lib_at(app.parent / "lib")
    lib_at(app.parent / "two", "two")
    assert run_cli(["add", "acme/lib", "--as-local-src", "../lib", "--no-index"], home, cwd=app).code == 0
    assert run_cli(["add", "acme/two", "--as-local-src", "../two", "--no-lock", "--no-index"], home, cwd=app).code == 0

    done = run_cli(["sources"], home, cwd=app)

    assert done.code == 1
    assert ("\nhint: the project's lock file does not hold all of its usages: run `kestro lock`, then `kestro sync`\n"
            in done.stderr), done.stderr
    assert run_cli(["lock", "--no-index"], home, cwd=app).code == 0
    assert run_cli(["sync", "--no-index"], home, cwd=app).code == 0
    listed = run_cli(["sources"], home, cwd=app)
    assert listed.code == 0 and "two.sysml" in listed.stdout


def test_a_new_source_for_a_usage_already_there_is_refused_when_no_lock_could_take_it(home, app):
    lib_at(app.parent / "lib")
    lib_at(app.parent / "other", "other")
    assert run_cli(["add", "acme/lib", "--as-local-src", "../lib", "--no-index"], home, cwd=app).code == 0
    assert run_cli(["add", "acme/other", "--as-local-src", "../other", "--no-index"], home, cwd=app).code == 0
    before = tree_state(app)

    # The new source holds another project, which no lock can take: refused
    # now, every file as it was, and the next lock still works.
    refused = run_cli(["add", "acme/lib", "--as-local-src", "../other", "--no-index"], home, cwd=app)
    assert refused.code == 1
    assert refused.stderr.count("error: ") == 1, refused.stderr
    assert tree_state(app) == before
    assert run_cli(["lock", "--no-index"], home, cwd=app).code == 0

    # A source that holds the project is recorded, the lock left to the next
    # `lock`, which takes it.
    lib_at(app.parent / "moved")
    moved = run_cli(["add", "acme/lib", "--as-local-src", "../moved", "--no-index"], home, cwd=app)
    assert moved.code == 0, moved.stderr
    assert "../moved" in (app / "kestro.toml").read_text()
    assert run_cli(["lock", "--no-index"], home, cwd=app).code == 0
    assert 'src_path = "../moved"' in (app / "kestro-lock.toml").read_text()
