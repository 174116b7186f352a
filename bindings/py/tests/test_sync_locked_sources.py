"""The project at a local source of the lock is the locked one, through the
command line (`_run_cli`) and the Python functions.

`app` (acme) uses `lib` (acme, 1.0.0) from `../lib`, as an editable source
(used where it lies) or a copied one (`src_path`). Once synced, `../lib` is
changed: another project standing there (another publisher, another name)
stops `sync` naming both and the lock as the remedy, and `sources` refuses
to list its files, naming `sync`; an editable project that moved on in version and files
is still the locked one, while a copied one with other content is not, since
the environment's copy no longer stands for it."""
import tomllib

import pytest
from cli_runner import run_cli
from project_files import META, info_record, meta, write_project

LIB = "pkg:kestro/acme/lib"
KINDS = {"editable": "--as-editable", "src_path": "--as-local-src"}


def synced_app(home, tmp_path, kind):
    write_project(tmp_path / "lib", info_record("lib", "1.0.0"), meta("Lib"), {"lib.sysml": "package Lib;\n"})
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    done = run_cli(["add", LIB, KINDS[kind], "../lib", "--no-index"], home, cwd=app)
    assert done.code == 0, done.stderr
    return app


def replace_lib(tmp_path, change):
    """`../lib` as `change` leaves it (see CHANGES)."""
    lib = tmp_path / "lib"
    if change == "another publisher":
        write_project(lib, info_record("lib", "1.0.0", publisher="other"))
    elif change == "another name":
        write_project(lib, info_record("shapes", "1.0.0"))
    elif change == "moved on":
        write_project(lib, info_record("lib", "1.1.0"), meta("Lib", "More"), {"more.sysml": "package More;\n"})
    else:
        # The same version with another index: other content by the
        # checksum of its records.
        assert change == "edited"
        write_project(lib, None, meta("Lib", "Wheel"), {"wheel.sysml": "package Wheel;\n"})


# (kind, change, what sync's refusal shows; None where sync keeps the env)
CASES = [
    ("editable", "another publisher", ["holds another project:", "  locked: name `lib`, publisher `acme`",
                                       "  there:  name `lib`, publisher `other`"]),
    ("src_path", "another publisher", ["holds another project:", "  locked: name `lib`, publisher `acme`",
                                       "  there:  name `lib`, publisher `other`"]),
    ("editable", "another name", ["holds another project:", "  there:  name `shapes`, publisher `acme`"]),
    ("src_path", "another name", ["holds another project:", "  there:  name `shapes`, publisher `acme`"]),
    ("src_path", "edited", ["has changed since it was locked:", "  locked: checksum `", "  there:  checksum `"]),
    ("editable", "moved on", None),
    ("editable", "edited", None),
]
IDS = [f"{kind}-{change.replace(' ', '-')}" for kind, change, _ in CASES]


@pytest.mark.parametrize("kind,change,refusal", CASES, ids=IDS)
def test_the_command_line_syncs_only_the_locked_project(home, tmp_path, kind, change, refusal):
    app = synced_app(home, tmp_path, kind)
    env_before = (app / ".kestro" / "env.toml").read_bytes()
    replace_lib(tmp_path, change)
    done = run_cli(["sync", "--no-index"], home, cwd=app)
    if refusal is None:
        assert done.code == 0, done.stderr
        assert "nothing to do: env is already up to date" in done.stderr
        return
    assert done.code == 1
    assert "nothing to do" not in done.stderr
    path = tmp_path / "lib"
    assert f'error: project `{LIB}` is locked with `{kind} = "../lib"`, but ' in done.stderr
    assert f"`{path}`" in done.stderr
    for line in refusal:
        assert line in done.stderr, done.stderr
    assert "\nhint: " in done.stderr and "run `kestro lock`" in done.stderr
    assert (app / ".kestro" / "env.toml").read_bytes() == env_before


@pytest.mark.parametrize("change", ["another publisher", "another name"])
def test_sources_refuses_another_project_at_an_editable_path(home, tmp_path, change):
    app = synced_app(home, tmp_path, "editable")
    listed = run_cli(["sources"], home, cwd=app)
    assert listed.code == 0 and str(tmp_path / "lib" / "lib.sysml") in listed.stdout
    replace_lib(tmp_path, change)
    (tmp_path / "lib" / "other.sysml").write_text("package Other;\n")
    listed = run_cli(["sources"], home, cwd=app)
    assert listed.code == 1
    assert "other.sysml" not in listed.stdout
    assert f"`{LIB}`" in listed.stderr and "hint: run `kestro sync`" in listed.stderr
    # The step it names says what is wrong and what mends it.
    synced = run_cli(["sync", "--no-index"], home, cwd=app)
    assert synced.code == 1 and "holds another project:" in synced.stderr and "`kestro lock`" in synced.stderr


@pytest.mark.parametrize("kind", KINDS)
def test_the_python_sync_refuses_another_project(km, registered, home, tmp_path, kind):
    app = synced_app(home, tmp_path, kind)
    replace_lib(tmp_path, "another publisher")
    with pytest.raises(Exception) as raised:
        km.do_sync_py(str(app), None, {"use_config": True, "no_index": True}, None, [], True)
    text = str(raised.value)
    assert f'is locked with `{kind} = "../lib"`, but `{tmp_path / "lib"}` holds another project:' in text
    assert "there:  name `lib`, publisher `other`" in text
    entries = tomllib.loads((app / ".kestro" / "env.toml").read_text())["project"]
    assert {e["name"] for e in entries} == {"app", "lib"}
