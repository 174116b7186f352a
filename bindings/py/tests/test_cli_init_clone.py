"""`kestro init` and `kestro clone` through `_run_cli`: the project files
init writes and refuses to replace, the checks of its version and licence
texts, the warning about an enclosing project or workspace; what clone
copies from a directory, an archive or a URL, the lock file and environment
it adds, and what it leaves when it fails. Every invocation runs in a
process of its own (cli_runner); no index is asked (`--no-index`)."""

import json
import tomllib
import zipfile

import pytest
from cli_runner import run_cli
from index_server import Index
from project_files import meta, write_project

NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"
META = meta("Units")
UNITS = "package Units;\n"


def creating(name):
    return f"    Creating interchange project `{name}`\n"


def enclosing(kind, root):
    return f"warning: found an existing {kind} in one of target path's parent\n         directories `{root}`"


def info_of(root):
    return json.loads((root / ".project.json").read_text())


# ---------------------------------------------------------------- init


def test_init_in_an_empty_directory_then_again(home, tmp_path):
    fleet = tmp_path / "fleet"
    fleet.mkdir()
    done = run_cli(["init", "--publisher", "acme"], home, cwd=fleet)
    assert (done.code, done.stdout, done.stderr) == (0, "", creating("fleet"))
    assert (fleet / ".project.json").read_text() == (
        '{\n  "name": "fleet",\n  "publisher": "acme",\n  "version": "0.0.1"\n}\n')
    meta = json.loads((fleet / ".meta.json").read_text())
    assert meta["index"] == {} and meta["created"].endswith("Z")
    written = {p: (fleet / p).read_text() for p in (".project.json", ".meta.json")}

    # The status line comes before the write that then fails; nothing changes.
    again = run_cli(["init", "--publisher", "other", "--name", "x"], home, cwd=fleet)
    assert again.code == 1
    assert again.stderr.endswith(creating("x") + "error: `.project.json` already exists\n" + NOTE)
    assert {p: (fleet / p).read_text() for p in written} == written


@pytest.mark.parametrize(
    "args,error,expected",
    [
        (["--version", "1.0"], "error: failed to parse `1.0` as a Semantic Version: ", None),
        (["--version", "1.0", "--no-semver"], None, {"version": "1.0"}),
        (["--version", "2.1.0-rc.1"], None, {"version": "2.1.0-rc.1"}),
        (["--license", "MIT OR Apache-2.0"], None, {"license": "MIT OR Apache-2.0"}),
        (["--license", "my licence"],
         "error: failed to parse `my licence` as an SPDX license expression:\n", None),
        (["--license", "my licence", "--no-spdx"], None, {"license": "my licence"}),
        (["--name", "cars"], None, {"name": "cars"}),
    ],
    ids=["short-version", "short-version-no-semver", "pre-release", "spdx", "not-spdx", "not-spdx-allowed",
         "name"],
)
def test_init_checks_version_and_licence(home, tmp_path, args, error, expected):
    fleet = tmp_path / "fleet"
    fleet.mkdir()
    done = run_cli(["init", "--publisher", "acme", *args], home, cwd=fleet)
    if error:
        assert done.code == 1
        assert done.stderr.startswith(error)
        assert not (fleet / ".project.json").exists() and not (fleet / ".meta.json").exists()
        return
    assert done.code == 0, done.stderr
    info = info_of(fleet)
    assert info == {"name": "fleet", "publisher": "acme", "version": "0.0.1", **expected}
    assert list(info) == [k for k in ("name", "publisher", "version", "license") if k in info]


def test_init_creates_nested_path_named_after_the_innermost(home, tmp_path):
    done = run_cli(["init", "a/b", "--publisher", "acme"], home, cwd=tmp_path)
    assert (done.code, done.stderr) == (0, creating("b"))
    assert info_of(tmp_path / "a" / "b")["name"] == "b"
    # A failing check after the directory was made leaves it, empty.
    failed = run_cli(["init", "c/d", "--publisher", "acme", "--version", "1"], home, cwd=tmp_path)
    assert failed.code == 1
    assert list((tmp_path / "c" / "d").iterdir()) == []


def test_init_at_the_root_directory_needs_a_name(home, tmp_path):
    done = run_cli(["init", "/", "--publisher", "acme"], home, cwd=tmp_path)
    assert done.code == 1
    assert "error: invalid directory: path `/` is not a directory\n" in done.stderr


@pytest.fixture
def outer(tmp_path):
    """A project `outer` with an empty subdirectory `sub`, beside `away`."""
    root = write_project(tmp_path / "outer", {"name": "outer", "publisher": "acme", "version": "1.0.0"},
                         meta())
    (root / "sub").mkdir()
    (tmp_path / "away").mkdir()
    return root


@pytest.mark.parametrize(
    "cwd,path,found",
    [
        # Relative: what start-up found from the current directory.
        ("outer", "inner", "{outer}"),
        # Absolute: searched from the target upwards.
        ("away", "{outer}/inner", "{outer}"),
        # `..`: searched from the target too, the directory named as reached.
        ("outer/sub", "../inner", ".."),
    ],
    ids=["relative", "absolute", "dot-dot"],
)
def test_init_inside_a_project_warns_and_creates(home, outer, cwd, path, found):
    done = run_cli(["init", path.format(outer=outer), "--publisher", "acme"], home, cwd=outer.parent / cwd)
    assert done.code == 0
    assert done.stderr == enclosing("project", found.format(outer=outer)) + "\n" + creating("inner")
    assert info_of(outer / "inner")["name"] == "inner"


def test_init_outside_relative_path_from_away_does_not_warn(home, outer):
    done = run_cli(["init", "../outer-sibling", "--publisher", "acme"], home, cwd=outer.parent / "away")
    assert (done.code, done.stderr) == (0, creating("outer-sibling"))


@pytest.mark.parametrize(
    "cwd,path,found",
    [
        # `.` and `..` are applied to the target's name first: a project the
        # path only passes through does not enclose it.
        ("", "outer/../e2", None),
        ("", "./e2", None),
        ("away", "../outer/../e2", None),
        ("outer/sub", "../../e2", None),
        ("away", "{outer}/../e2", None),
        ("", "outer/sub/../inner", "outer"),
        ("away", "../outer/./inner", "../outer"),
        ("away", "{outer}/sub/../inner", "{outer}"),
    ],
)
def test_init_warns_about_the_project_the_resolved_target_is_in(home, outer, cwd, path, found):
    name = path.rsplit("/", 1)[1]
    done = run_cli(["init", path.format(outer=outer), "--publisher", "acme"], home, cwd=outer.parent / cwd)
    assert done.code == 0, done.stderr
    warning = enclosing("project", found.format(outer=outer)) + "\n" if found else ""
    assert done.stderr == warning + creating(name)


def test_init_inside_a_workspace_warns(home, tmp_path):
    ws = tmp_path / "ws"
    ws.mkdir()
    (ws / ".workspace.json").write_text(json.dumps({"projects": []}))
    done = run_cli(["init", "member", "--publisher", "acme"], home, cwd=ws)
    assert done.code == 0
    assert done.stderr == (enclosing("workspace", ws) + ";\nyou may want to add this project to the workspace\n"
                           + creating("member"))


# ---------------------------------------------------------------- clone


@pytest.fixture
def units(tmp_path):
    """`units` (acme, 1.0.0) with one source file, a README and a licence text."""
    root = write_project(tmp_path / "units",
                         {"name": "units", "publisher": "acme", "version": "1.0.0", "license": "MIT"}, META)
    (root / "units.sysml").write_text(UNITS)
    (root / "README.md").write_text("# units\n")
    (root / "LICENSES").mkdir()
    (root / "LICENSES" / "MIT.txt").write_text("MIT\n")
    (root / "notes.txt").write_text("not part of the project\n")
    return root


def assert_copied(out):
    assert info_of(out)["name"] == "units"
    assert (out / "units.sysml").read_text() == UNITS
    assert (out / "README.md").read_text() == "# units\n"
    assert (out / "LICENSES" / "MIT.txt").read_text() == "MIT\n"
    assert not (out / "notes.txt").exists()


def cloning(source, out):
    return f"     Cloning project from `{source}` to\n             `{out}`\n      Cloned `units` 1.0.0\n"


@pytest.mark.parametrize("locator", [["--path", "units"], ["-s", "units"], ["units"]],
                         ids=["path", "short", "positional"])
def test_clone_path_copies_locks_and_syncs(home, tmp_path, units, locator):
    done = run_cli(["clone", *locator, "-t", "out", "--no-index"], home, cwd=tmp_path)
    out = tmp_path / "out"
    assert done.code == 0, done.stderr
    assert done.stderr.startswith(cloning(units, out))
    assert_copied(out)
    lock = tomllib.loads((out / "kestro-lock.toml").read_text())
    [entry] = lock["project"]
    assert (entry["name"], entry["version"], entry["sources"]) == ("units", "1.0.0", [{"editable": "."}])
    # A path gives the copy no identifier.
    assert entry.get("identifiers", []) == []
    env = tomllib.loads((out / ".kestro" / "env.toml").read_text())
    assert [(p["name"], p["path"], p.get("editable")) for p in env["project"]] == [("units", ".", True)]


def test_clone_no_deps_copies_only(home, tmp_path, units):
    done = run_cli(["clone", "--path", "units", "-t", "deep/er/out", "--no-deps"], home, cwd=tmp_path)
    out = tmp_path / "deep" / "er" / "out"
    assert (done.code, done.stderr) == (0, cloning(units, out))
    assert_copied(out)
    assert not (out / "kestro-lock.toml").exists()
    assert not (out / ".kestro").exists()


def test_clone_archive(home, tmp_path, units):
    kpar = tmp_path / "units.kpar"
    with zipfile.ZipFile(kpar, "w") as archive:
        for name in (".project.json", ".meta.json", "units.sysml", "README.md", "LICENSES/MIT.txt"):
            archive.write(units / name, name)
    done = run_cli(["clone", "--path", str(kpar), "-t", "out", "--no-deps"], home, cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert_copied(tmp_path / "out")


# The target a failed clone made is not left behind.
GONE = "gone"


@pytest.mark.parametrize(
    "setup,args,error,left",
    [
        # Phase 1: nothing is removed.
        (lambda out: (out.mkdir(), (out / "keep").write_text("x")), ["--path", "units"],
         "target directory not empty: `{out}`", ["keep"]),
        (lambda out: out.write_text("x"), ["--path", "units"], "target path `{out}` is not a directory", None),
        # Phase 2: the target is emptied; a directory that was there stays,
        # one the clone made goes.
        (lambda out: None, ["--path", "units", "-V", "1.0"],
         "given version 1.0 does not match project version 1.0.0", GONE),
        (lambda out: out.mkdir(), ["--path", "nowhere"],
         "failed to canonicalize path\n  `nowhere`:\n  No such file or directory (os error 2)", []),
        (lambda out: None, ["--path", "nowhere", "-q"],
         "incomplete project: missing `.project.json` and `.meta.json`", GONE),
    ],
    ids=["not-empty", "a-file", "version-text", "missing-source", "missing-source-quiet"],
)
def test_clone_failures(home, tmp_path, units, setup, args, error, left):
    out = tmp_path / "out"
    setup(out)
    done = run_cli(["clone", *args, "-t", "out", "--no-index"], home, cwd=tmp_path)
    assert done.code == 1
    assert done.stderr.endswith("error: " + error.format(out=out) + "\n" + NOTE), done.stderr
    if left is GONE:
        assert not out.exists()
    elif left is not None:
        assert sorted(p.name for p in out.iterdir()) == left


def test_clone_into_the_current_directory_when_not_empty(home, tmp_path, units):
    done = run_cli(["clone", "--path", str(units), "--no-index"], home, cwd=units.parent)
    assert done.code == 1
    assert done.stderr == f"error: target directory not empty: `{units.parent}`\n" + NOTE


def test_clone_inside_a_project_warns(home, tmp_path, units):
    done = run_cli(["clone", "--path", ".", "-t", "copy", "--no-deps"], home, cwd=units)
    assert done.code == 0, done.stderr
    assert done.stderr == enclosing("project", units) + "\n" + cloning(units, units / "copy")
    assert_copied(units / "copy")


@pytest.fixture
def served_units(units):
    """`units` as a source tree on a loopback HTTP server."""
    server = Index()
    for name in (".project.json", ".meta.json", "units.sysml", "README.md", "LICENSES/MIT.txt"):
        server.documents["/src/units/" + name] = (units / name).read_text()
    yield server
    server.close()


def test_clone_by_iri(home, tmp_path, served_units):
    url = served_units.base + "/src/units/"
    done = run_cli(["clone", url, "-t", "out", "--no-index"], home, cwd=tmp_path)
    out = tmp_path / "out"
    assert done.code == 0, done.stderr
    assert done.stderr.startswith(
        f"     Cloning project with IRI `{url}` to\n             `{out}`\n      Cloned `units` 1.0.0\n")
    assert_copied(out)
    [entry] = tomllib.loads((out / "kestro-lock.toml").read_text())["project"]
    # The IRI it was cloned by names the copy in its lock.
    assert entry["identifiers"] == [url]
    assert (out / ".kestro" / "env.toml").is_file()


def test_clone_by_iri_with_other_version(home, tmp_path, served_units):
    url = served_units.base + "/src/units/"
    done = run_cli(["clone", "--iri", url, "-t", "out", "-V", "2.0.0", "--no-index"], home, cwd=tmp_path)
    assert done.code == 1
    assert done.stderr.endswith(
        f"error: unable to find interchange project `IRI `{url}`` version 2.0.0\n" + NOTE)
    # The folder the clone made for the copy is gone.
    assert not (tmp_path / "out").exists()


STD_NOTE = (
    "note: SysMLv2/KerML standard library packages will not be installed during sync,\n"
    "      since they should be provided by the tooling. If you want to install them,\n"
    "      run `kestro sync --include-std`\n"
)


def test_clone_of_a_project_using_a_standard_library(home, tmp_path, units):
    std = "https://www.omg.org/spec/KerML/20250201/Function-Library.kpar"
    info = info_of(units)
    info["usage"] = [{"resource": std}]
    (units / ".project.json").write_text(json.dumps(info))
    done = run_cli(["clone", "--path", "units", "-t", "out", "--no-index"], home, cwd=tmp_path)
    out = tmp_path / "out"
    assert done.code == 0, done.stderr
    assert STD_NOTE in done.stderr
    lock = tomllib.loads((out / "kestro-lock.toml").read_text())
    assert std in [i for p in lock["project"] for i in p.get("identifiers", [])]
    # Locked from memory, never installed.
    env = tomllib.loads((out / ".kestro" / "env.toml").read_text())
    assert [p["name"] for p in env["project"]] == ["units"]
    assert not (out / ".kestro" / "lib").exists() or not any((out / ".kestro" / "lib").iterdir())
    # Quiet: no note.
    again = run_cli(["clone", "--path", "units", "-t", "out2", "--no-index", "-q"], home, cwd=tmp_path)
    assert (again.code, again.stderr) == (0, "")
