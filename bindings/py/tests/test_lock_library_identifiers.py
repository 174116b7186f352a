"""One library reached under two identifiers: the Quantities and Units
library of a release's archives, which the built-in standard-library table
knows under one IRI, the release's Geometry library uses under a second and
its Analysis library under a third. Locked from a loopback package index
holding a small stand-in of those archives (the built-in records, with the
release's usages), through `_run_cli` and `do_lock_py`."""
import json
import re
import tomllib
import zipfile
from pathlib import Path

import pytest

from cli_runner import run_cli
from index_server import Index
from project_files import info_record, write_project

STDLIB = Path(__file__).resolve().parents[3] / "core" / "data" / "stdlib"
OMG = "https://www.omg.org/spec/"
BUILT_IN_QU = OMG + "SysML/20250201/Quantities-and-Units-Domain-Library.kpar"
SYSML_QU = OMG + "SysML/20250201/Quantities-and-Units-Library.kpar"
KERML_QU = OMG + "KerML/20250201/Quantities-and-Units-Library.kpar"
GEOMETRY = OMG + "SysML/20250201/Geometry-Library.kpar"
ANALYSIS = OMG + "SysML/20250201/Analysis-Library.kpar"
BUILT_IN = " (the built-in standard library's identifier, named by this project)"


def write_release_kpar(path, stem, qu_usage=None):
    """The built-in records of `stem` as a KPAR, the Quantities and Units
    usage naming `qu_usage`, one small file per indexed path."""
    info = json.loads((STDLIB / f"{stem}.project.json").read_text())
    record = json.loads((STDLIB / f"{stem}.meta.json").read_text())
    record.pop("checksum")
    for usage in info["usage"]:
        if usage["resource"] == BUILT_IN_QU:
            usage["resource"] = qu_usage
    with zipfile.ZipFile(path, "w") as kpar:
        kpar.writestr(".project.json", json.dumps(info))
        kpar.writestr(".meta.json", json.dumps(record))
        for file in set(record["index"].values()):
            kpar.writestr(file, f"standard library package {file.split('.')[0]};\n")


@pytest.fixture(scope="module")
def index(tmp_path_factory):
    """An index made by `kestro index` of the stand-in archives: the
    Quantities and Units library under the release's two IRIs, Geometry and
    Analysis under IRIs of their own."""
    where = tmp_path_factory.mktemp("release")
    home = where / "home"
    home.mkdir()
    archives = {
        SYSML_QU: ("SysML-Quantities-and-Units-Domain-Library", None),
        KERML_QU: ("SysML-Quantities-and-Units-Domain-Library", None),
        GEOMETRY: ("SysML-Geometry-Domain-Library", SYSML_QU),
        ANALYSIS: ("SysML-Analysis-Domain-Library", KERML_QU),
    }
    assert run_cli(["index", "init", "--index-root", "idx"], home, cwd=where).code == 0
    for iri, (stem, qu_usage) in archives.items():
        kpar = where / f"{stem}-{len(iri)}.kpar"
        write_release_kpar(kpar, stem, qu_usage)
        done = run_cli(["index", "add", "--kpar-path", str(kpar), "--index-root", "idx", iri], home, cwd=where)
        assert done.code == 0, done.stderr
    served = Index()
    for file in (where / "idx").rglob("*"):
        if file.is_file():
            served.documents["/idx/" + file.relative_to(where / "idx").as_posix()] = file.read_bytes()
    yield served
    served.close()


def app_using(root, index, usages):
    write_project(root, info_record("app", "0.1.0", [{"resource": u} for u in usages]),
                  {"index": {}, "created": "2025-01-01T00:00:00Z"})
    (root / "kestro.toml").write_text(f'[[index]]\nurl = "{index.url}"\ndefault = true\n')
    return root


HEAD = "error: symbol name `ISQ` is exported more than once in lockfile:\nproject 1:\n"
HINT = "\nhint: the two entries are one library reached under 2 identifiers, and a lock holds a project under one: "


def test_the_project_naming_the_built_in_identifier_is_told_the_release_s(home, tmp_path, index):
    app = app_using(tmp_path / "app", index, [GEOMETRY, BUILT_IN_QU])
    done = run_cli(["lock"], home, cwd=app)
    assert done.code == 1
    # Both entries as lock tables, as for any two projects, then the way to
    # one identifier as a hint.
    assert done.stderr.startswith(HEAD)
    assert "\nproject 2:\n" in done.stderr
    assert (HINT + f"`{BUILT_IN_QU}`{BUILT_IN}, `{SYSML_QU}`\n"
            f"hint: to lock it once, name it `{SYSML_QU}` in this project too, in place of `{BUILT_IN_QU}`; the index "
            "it came from serves it under that identifier\n") in done.stderr
    assert "[[project]]" not in done.stderr
    assert not (app / "kestro-lock.toml").exists()

    # As told: the release's identifier in the project, nothing else. The
    # lock holds the library once, from the index, and a sync reads it.
    app_using(app, index, [GEOMETRY, SYSML_QU])
    done = run_cli(["lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    lock = tomllib.loads((app / "kestro-lock.toml").read_text())["project"]
    [locked] = [p for p in lock if p["name"] == "SysML Quantities and Units Library"]
    assert locked["identifiers"] == [SYSML_QU]
    assert [s["index_kpar"].startswith(index.url) for s in locked["sources"]] == [True]
    done = run_cli(["sync"], home, cwd=app)
    assert done.code == 0, done.stderr


def test_two_releases_naming_it_differently_cannot_be_locked_together(home, tmp_path, index):
    app = app_using(tmp_path / "app", index, [GEOMETRY, ANALYSIS])
    done = run_cli(["lock"], home, cwd=app)
    assert done.code == 1
    assert done.stderr.startswith(HEAD)
    hints = done.stderr[done.stderr.index(HINT) + 1:].splitlines()
    assert sorted(hints[0].removeprefix(HINT[1:]).split(", ")) == sorted([f"`{SYSML_QU}`", f"`{KERML_QU}`"])
    assert hints[1] == ("hint: the projects that bring it name it differently in their own usages, so they cannot be "
                        "locked together unless one of them is rebuilt to name it as the other does")
    assert "[[project]]" not in done.stderr


def test_the_python_function_raises_the_entries_with_the_advice_as_a_note(tmp_path, index, registered):
    import _kestro_core

    app = app_using(tmp_path / "app", index, [GEOMETRY, BUILT_IN_QU])
    with pytest.raises(registered["project"]) as raised:
        _kestro_core.do_lock_py(str(app), {"use_config": True}, None, [], False)
    text = str(raised.value)
    assert text.startswith(HEAD.removeprefix("error: ")) and "\nproject 2:\n" in text
    assert "hint:" not in text and "reached under" not in text
    assert raised.value.__notes__ == [HINT[1:] + f"`{BUILT_IN_QU}`{BUILT_IN}, `{SYSML_QU}`",
                                      f"hint: to lock it once, name it `{SYSML_QU}` in this project too, in place of "
                                      f"`{BUILT_IN_QU}`; the index it came from serves it under that identifier"]
