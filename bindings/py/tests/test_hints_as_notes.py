"""A failure's advice is kept apart from its text: from Python, `str(e)` is
the failure's own wording and the hint is the exception's note; on the
command line the hint is a line of its own after the error. Each case is
reached both ways."""
import hashlib

import pytest
from cli_runner import run_cli
from project_files import META, info_record, write_project
from test_cli_cause_messages import (  # noqa: F401 (fixtures)
    app_with_lock, closed_port, index, lib_archive, lock_text, synced_from_index)

OPTIONS = {"use_config": False, "no_index": True}

NO_SOURCES_HINT = ("hint: run `kestro lock` to record where to get it (with `--include-std` for a standard library), "
                   "then `kestro sync`")
SYNC_FIRST_HINT = "hint: run `kestro sync` to install the project's dependencies into its environment"
INSIDE_ENV_HINT = ("hint: lock with the index the project came from (`kestro lock` without `--no-index`), or add the "
                   "dependency by a path outside `.kestro`")
DEAD_SERVER_HINT = "hint: check that the server is running and the URL is right, then run the command again"


def no_sources(km, tmp_path):
    app = app_with_lock(tmp_path, lock_text(""))
    text = (app / "kestro-lock.toml").read_text()
    return app, ["sync", "--no-index"], lambda: km.do_sync_py(str(app), text, OPTIONS, None, [], False)


def sources_before_sync(km, tmp_path):
    app = app_with_lock(tmp_path, lock_text(""))
    (app / ".kestro").mkdir()
    (app / ".kestro" / "env.toml").write_text('version = "0.1"\n')
    return app, ["sources"], lambda: km.do_sources_project_py(str(app), False, "DEPS", str(app / ".kestro"))


# Each case: how to make it, the class Python raises, the exact text and
# the hint.
CASES = [
    (no_sources, "sync",
     'project with identifiers ["pkg:kestro/acme/lib"] has no known sources in lockfile', NO_SOURCES_HINT),
    (sources_before_sync, None, "", SYNC_FIRST_HINT),
]


@pytest.mark.parametrize("make,slot,text,hint", CASES, ids=[c[0].__name__ for c in CASES])
def test_the_hint_is_a_note_in_python_and_a_line_of_its_own_on_the_command_line(
        km, registered, home, tmp_path, make, slot, text, hint):
    where, args, call = make(km, tmp_path)

    with pytest.raises(Exception) as caught:
        call()
    if slot:
        assert type(caught.value) is registered[slot]
    message = str(caught.value)
    if text:
        assert message == text.format(dir=where)
    assert "hint:" not in message
    assert getattr(caught.value, "__notes__", []) == [hint]

    done = run_cli(args, home, cwd=where)
    assert done.code == 1
    assert f"\n{hint}\n" in done.stderr, done.stderr
    if text:
        assert f"error: {text.format(dir=where)}\n" in done.stderr, done.stderr


def test_a_lock_source_inside_the_environment_hints_as_a_note(km, registered, synced_from_index):
    app = synced_from_index
    with pytest.raises(registered["project"]) as caught:
        km.do_lock_py(str(app), OPTIONS, None, [], True)
    assert str(caught.value) == (
        "the lock source `.kestro/lib/acme-lib_1.0.0` of `pkg:kestro/acme/lib` lies inside the environment "
        "`.kestro`, a copy that only this checkout has: no other machine could sync the lock")
    assert caught.value.__notes__ == [INSIDE_ENV_HINT]


def test_a_hint_deep_in_the_chain_becomes_a_note_and_the_causes_stay(km, registered, tmp_path):
    archive = lib_archive()
    url = f"http://127.0.0.1:{closed_port()}/idx/lib.kpar"
    digest = hashlib.sha256(archive).hexdigest()
    app = app_with_lock(tmp_path, lock_text(
        f'{{ remote_kpar = "{url}", kpar_size = {len(archive)}, kpar_digest = "{digest}" }}'))

    with pytest.raises(registered["sync"]) as caught:
        km.do_sync_py(str(app), (app / "kestro-lock.toml").read_text(), OPTIONS, None, [], False)

    message = str(caught.value)
    assert f"error making an HTTP request:\nConnect {{\n    url: \"{url}\",\n    detail: \"" in message
    assert "hint:" not in message
    assert caught.value.__notes__ == [DEAD_SERVER_HINT]


# The roads of the core tests' table (core/tests/support/error_roads.hpp):
# the hint given at the deepest cause is the one note, however many
# wrappers stand between; the text holds no hint. The file system's and the
# TOML reader's errors have no advice of their own.
ROAD_HINT = "hint: mend the deepest cause, then run the command again"
ROADS = [("sync's read of a project", True), ("sync's install", True), ("clone", True), ("fetch", True),
         ("checkout", True), ("resolution", True), ("lock read", False), ("lock read by an edit", False)]


@pytest.mark.parametrize("road,hinted", ROADS, ids=[r[0] for r in ROADS])
def test_the_deepest_hint_is_the_note_through_every_wrapper(registered, road, hinted):
    import _kestro_py_testing as testing

    with pytest.raises(Exception) as caught:
        testing.raise_error_road(road)
    assert "hint:" not in str(caught.value)
    assert getattr(caught.value, "__notes__", []) == ([ROAD_HINT] if hinted else [])
