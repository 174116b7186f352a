"""`do_sync_py` against real parts: a workspace of a directory project and
a KPAR, locked with `do_lock_py` and synced into `.kestro`."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import textwrap
import tomllib
import zipfile

import pytest

from project_files import one_project_lock
from test_do_lock import meta, write_project

NO_INDEX = {"use_config": False, "no_index": True}


@pytest.fixture
def workspace(tmp_path):
    root = tmp_path / "ws"
    write_project(root / "lib", {"name": "lib", "publisher": "acme", "version": "1.0.0"}, meta("Lib"))
    (root / "lib" / "lib.sysml").write_text("package Lib;\n")
    with zipfile.ZipFile(root / "k.kpar", "w") as kpar:
        kpar.writestr(".project.json", json.dumps({"name": "kp", "publisher": "acme", "version": "2.0.0"}))
        kpar.writestr(".meta.json", json.dumps(meta("Kp")))
        kpar.writestr("kp.sysml", "package Kp;\n")
    usages = [
        {"dir": "lib", "publisher": "acme", "name": "lib"},
        {"kparPath": "k.kpar", "publisher": "acme", "name": "kp"},
    ]
    write_project(root, {"name": "app", "publisher": "acme", "version": "1.0.0", "usage": usages}, meta("App"))
    (root / ".workspace.json").write_text(json.dumps({"projects": [
        {"path": ".", "iris": ["pkg:kestro/acme/app"]},
    ]}))
    return root


def snapshot(directory):
    out = {}
    for base, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(base, name)
            out[path] = (open(path, "rb").read(), os.stat(path).st_mtime_ns)
    return out


def test_lock_sync_then_a_second_sync_keeps_everything_untouched(km, registered, workspace):
    km.do_lock_py(str(workspace), NO_INDEX, None, [], True)
    outcome, entries = km.do_sync_py(str(workspace), None, NO_INDEX, None, [], False)
    assert sorted(r["iri"].rsplit("/", 1)[-1] for r in outcome["installed"]) == ["kp", "lib"]
    assert outcome["pruned"] == []
    installed = [e for e in entries if not e["editable"]]
    assert len(installed) == 2
    for entry in installed:
        assert (workspace / ".kestro" / entry["path"] / ".project.json").is_file()
    before = snapshot(workspace / ".kestro")

    again, entries_again = km.do_sync_py(str(workspace), None, NO_INDEX, None, [], False)
    assert again["installed"] == [] and again["pruned"] == []
    assert sorted(r["iri"] for r in again["kept"]) == sorted(r["iri"] for r in outcome["installed"] + outcome["kept"])
    assert entries_again == entries
    assert snapshot(workspace / ".kestro") == before


def test_without_a_lock_file_and_with_lock_text(km, registered, workspace):
    with pytest.raises(registered["project"]) as caught:
        km.do_sync_py(str(workspace), None, NO_INDEX, None, [], False)
    assert str(caught.value).startswith(f"no lockfile at `{workspace / 'kestro-lock.toml'}`; run `lock` first (")
    assert not (workspace / ".kestro").exists()
    text, _ = km.do_lock_py(str(workspace), NO_INDEX, None, [], False)
    outcome, _ = km.do_sync_py(str(workspace), text, NO_INDEX, None, [], True)
    assert len(outcome["installed"]) == 2


def test_a_failing_sync_raises_the_sync_class_with_what_it_did(km, registered, workspace):
    text, _ = km.do_lock_py(str(workspace), NO_INDEX, None, [], False)
    # The directory project changes after locking: its checksum no longer
    # matches; the archive, first in the lock, is installed by then.
    (workspace / "lib" / ".meta.json").write_text(json.dumps(meta("Lib", "More")))
    with pytest.raises(registered["sync"]) as caught:
        km.do_sync_py(str(workspace), text, NO_INDEX, None, [], False)
    assert str(caught.value).startswith("incorrect checksum for project with `")
    # The cause names the project and where it was read from.
    assert str(caught.value).endswith(f": while installing `pkg:kestro/acme/lib` 1.0.0 from `{workspace / 'lib'}`")
    partial = caught.value.kwargs["partial"]
    assert [r["iri"].rsplit("/", 1)[-1] for r in partial["installed"]] == ["kp"]
    assert caught.value.kwargs["wrote"] is True


def test_a_kestro_directory_without_env_toml_is_where_the_environment_starts(km, registered, workspace):
    # As the environment's hold leaves it when a first sync is killed.
    text, _ = km.do_lock_py(str(workspace), NO_INDEX, None, [], False)
    (workspace / ".kestro").mkdir()
    km.do_sync_py(str(workspace), text, NO_INDEX, None, [], False)
    assert (workspace / ".kestro" / "env.toml").is_file()


@pytest.mark.parametrize("kind", ["src_path", "editable"])
def test_a_member_below_the_root_locks_and_installs_its_configured_sibling(km, registered, tmp_path, kind):
    ws = tmp_path / "ws"
    usage = [{"resource": "pkg:kestro/acme/lib"}]
    write_project(ws / "app", {"name": "app", "publisher": "acme", "version": "0.1.0", "usage": usage}, meta())
    write_project(ws / "lib", {"name": "lib", "publisher": "acme", "version": "1.0.0", "usage": []}, meta())
    (ws / "app" / "kestro.toml").write_text(
        f'[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\nsources = [{{ {kind} = "../lib" }}]\n')
    (ws / ".workspace.json").write_text(json.dumps({"projects": [{"path": "app", "iris": ["pkg:kestro/acme/app"]}]}))
    with_config = {**NO_INDEX, "use_config": True}
    text, _ = km.do_lock_py(str(ws / "app"), with_config, None, [], True)
    [lib] = [p for p in tomllib.loads(text)["project"] if p["name"] == "lib"]
    # The lock names the sibling from the workspace root, where the sync reads it.
    assert [s[kind] for s in lib["sources"]] == ["lib"]
    outcome, entries = km.do_sync_py(str(ws / "app"), None, with_config, None, [], False)
    if kind == "src_path":
        assert [r["iri"] for r in outcome["installed"]] == ["pkg:kestro/acme/lib"]
    else:
        # An editable sibling is not installed: the environment's entry names it.
        assert outcome["installed"] == []
        [entry] = [e for e in entries if e["name"] == "lib"]
        assert (entry["editable"], entry["path"]) == (True, "lib")
        assert (ws / entry["path"] / ".project.json").is_file()
    # The member's own entry (editable "." in its lock) names the member
    # from the workspace root, as every editable entry's path is read.
    [own] = [e for e in entries if e["name"] == "app"]
    assert (own["editable"], own["workspace"], own["path"]) == (True, True, "app")


def test_a_locked_archive_holding_its_project_in_a_top_folder_installs(km, registered, tmp_path):
    root = write_project(tmp_path / "ws", {"name": "app", "publisher": "acme", "version": "1.0.0"}, meta())
    archive = root / "k.kpar"
    with zipfile.ZipFile(archive, "w") as kpar:
        kpar.writestr("repo-1/.project.json", json.dumps({"name": "kp", "publisher": "acme", "version": "2.0.0"}))
        kpar.writestr("repo-1/.meta.json", json.dumps(meta(index={"Kp": "src/a.sysml"})))
        kpar.writestr("repo-1/src/a.sysml", "package Kp;\n")
    data = archive.read_bytes()

    def lock_text(size, digest):
        source = f'{{ kpar_path = "k.kpar", kpar_size = {size}, kpar_digest = "{digest}" }}'
        return one_project_lock("kp", "2.0.0", source)

    # The archive's size and digest are checked before anything in it is read.
    other = "0" * 64
    for size, digest, error in [
        (len(data) + 1, other, f"has size {len(data)} bytes but the expected size was {len(data) + 1} bytes"),
        (len(data), other, f"but the expected digest was `{other}`"),
    ]:
        with pytest.raises(registered["sync"]) as caught:
            km.do_sync_py(str(root), lock_text(size, digest), NO_INDEX, None, [], False)
        assert error in str(caught.value)

    outcome, entries = km.do_sync_py(str(root), lock_text(len(data), hashlib.sha256(data).hexdigest()), NO_INDEX,
                                     None, [], False)
    assert [r["iri"] for r in outcome["installed"]] == ["pkg:kestro/acme/kp"]
    [entry] = entries
    assert (root / ".kestro" / entry["path"] / "src" / "a.sysml").read_text() == "package Kp;\n"


def test_sync_install_and_env_writes_flush_nothing(km, tmp_path, workspace):
    """Installing, syncing and writing `env.toml` never wait for stable
    storage: a killed process still leaves the old or the new state (every
    file and tree is renamed into place), and a first sync of many small
    projects is not bound by the disk. Traced in a child process, whose one
    deliberate flush shows that the trace sees them."""
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    km.do_lock_py(str(workspace), NO_INDEX, None, [], True)
    trace = tmp_path / "trace"
    code = textwrap.dedent(f"""
        import os
        import _kestro_core as km
        ws = {str(workspace)!r}
        with open(os.path.join({str(tmp_path)!r}, "flushed"), "wb") as f:
            os.fsync(f.fileno())
        km.do_sync_py(ws, None, {NO_INDEX!r}, None, [], False)
        env = os.path.join(ws, ".kestro")
        km.do_env_install_path_py(env, "urn:kestro:acme/again", os.path.join(ws, "lib"))
        km.do_env_install_path_py(env, "urn:kestro:acme/again", os.path.join(ws, "k.kpar"))
        km.do_env_py_local_dir(os.path.join({str(tmp_path)!r}, "fresh-env"))
    """)
    done = subprocess.run(
        ["strace", "-f", "-qq", "-o", str(trace), "-e", "trace=fsync,fdatasync,sync_file_range,syncfs,sync",
         sys.executable, "-c", code],
        capture_output=True, text=True, env=os.environ.copy(),
    )
    if "PTRACE" in done.stderr or "ptrace" in done.stderr:
        pytest.skip(f"strace cannot trace here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    calls = [line for line in trace.read_text().splitlines() if "(" in line]
    assert len(calls) == 1 and "fsync(" in calls[0], calls
    installed = [e for e in km.do_env_projects_py(str(workspace / ".kestro")) if not e["editable"]]
    assert sorted(e["name"] for e in installed) == ["kp", "kp", "lib", "lib"]


def test_a_shipped_lib_link_leaves_the_folders_it_leads_to_alone(km, registered, workspace, tmp_path):
    """The workspace ships `.kestro/env.toml` and `.kestro/lib -> ../..`,
    which leads beside it, to the user's other projects (named with `_`, as
    installed trees are): the sync neither sweeps them nor installs there;
    it fails naming the link, and they stay byte for byte."""
    km.do_lock_py(str(workspace), NO_INDEX, None, [], True)
    write_project(tmp_path / "proj_one", {"name": "one", "publisher": "acme", "version": "1.0.0"}, meta("One"))
    (tmp_path / "proj_one" / "one.sysml").write_text("package One;\n")
    write_project(tmp_path / "data_1.0", {"name": "data", "publisher": "acme", "version": "1.0"}, meta())
    (workspace / ".kestro").mkdir()
    (workspace / ".kestro" / "env.toml").write_text('version = "0.1"\n')
    (workspace / ".kestro" / "lib").symlink_to("../..")
    siblings = {name: snapshot(tmp_path / name) for name in ("proj_one", "data_1.0")}

    with pytest.raises(registered["sync"]) as caught:
        km.do_sync_py(str(workspace), None, NO_INDEX, None, [], False)
    lib = workspace / ".kestro" / "lib"
    assert f"`: `{lib}` is a symbolic link" in str(caught.value)
    assert {name: snapshot(tmp_path / name) for name in siblings} == siblings
    assert sorted(p.name for p in tmp_path.iterdir()) == ["data_1.0", "proj_one", "ws"]


def test_an_installed_tree_deleted_by_hand_is_installed_again(km, registered, workspace):
    km.do_lock_py(str(workspace), NO_INDEX, None, [], True)
    _, entries = km.do_sync_py(str(workspace), None, NO_INDEX, None, [], False)
    [lib] = [e for e in entries if e["name"] == "lib"]
    tree = workspace / ".kestro" / lib["path"]
    shutil.rmtree(tree)

    outcome, again = km.do_sync_py(str(workspace), None, NO_INDEX, None, [], False)
    assert [r["iri"] for r in outcome["installed"]] == ["pkg:kestro/acme/lib"]
    assert again == entries
    assert (tree / "lib.sysml").read_text() == "package Lib;\n"


@pytest.mark.parametrize("backslash", [True, False], ids=["backslash", "absolute"])
def test_lock_refuses_a_source_path_its_sync_would_refuse(km, registered, tmp_path, backslash):
    app = tmp_path / "app"
    usage = [{"resource": "pkg:kestro/acme/lib"}]
    write_project(app, {"name": "app", "publisher": "acme", "version": "0.1.0", "usage": usage}, meta())
    lib = app / "dep\\lib" if backslash else tmp_path / "lib"
    write_project(lib, {"name": "lib", "publisher": "acme", "version": "1.0.0", "usage": []}, meta())
    written = "dep\\lib" if backslash else str(lib)
    (app / "kestro.toml").write_text(
        f"[[project]]\nidentifiers = [\"pkg:kestro/acme/lib\"]\nsources = [{{ src_path = '{written}' }}]\n")
    (app / "kestro-lock.toml").write_text("# an earlier lock\n")
    with_config = {**NO_INDEX, "use_config": True}
    for write in (True, False):
        with pytest.raises(Exception) as raised:
            km.do_lock_py(str(app), with_config, None, [], write)
        assert "project `lib`" in str(raised.value)
        assert f"path `{written}`" in str(raised.value)
        assert (app / "kestro-lock.toml").read_text() == "# an earlier lock\n"


@pytest.mark.parametrize("spoil", [
    lambda p: (p.unlink(), os.mkfifo(p)),
    lambda p: (p.unlink(), p.mkdir()),
    lambda p: p.write_text("{ not json"),
], ids=["fifo", "directory", "garbage"])
def test_an_installed_tree_whose_meta_does_not_read_is_installed_again(km, registered, workspace, spoil):
    km.do_lock_py(str(workspace), NO_INDEX, None, [], True)
    _, entries = km.do_sync_py(str(workspace), None, NO_INDEX, None, [], False)
    [lib] = [e for e in entries if e["name"] == "lib"]
    record = workspace / ".kestro" / lib["path"] / ".meta.json"
    as_installed = record.read_bytes()
    spoil(record)

    outcome, again = km.do_sync_py(str(workspace), None, NO_INDEX, None, [], False)
    assert [r["iri"] for r in outcome["installed"]] == ["pkg:kestro/acme/lib"]
    assert again == entries
    assert record.read_bytes() == as_installed
