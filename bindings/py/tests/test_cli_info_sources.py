"""`kestro info`, `kestro sources`, `kestro env sources` and `kestro
print-root` through `_run_cli`: what reaches standard output byte for byte,
the errors, which files an edit rewrites, and that a remote project is only
read. Every invocation runs in a process of its own (cli_runner)."""

import json
import os
import zipfile

import pytest
from cli_runner import run_cli, run_python_code
from index_server import Index
from project_files import META, meta, write_project

NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"
STD = "https://www.omg.org/spec/SysML/20250201/Systems-Library.kpar"
ALL_IGNORED = (
    "All usages are ignored. Standard library usages are not\n"
    "shown by default, unless `--include-std` is passed\n"
)
SOME_IGNORED = ALL_IGNORED.replace("All", "Some", 1)


def record(name="app", version="0.1.0", **extra):
    return {"name": name, "publisher": "acme", "version": version, **extra}


def failed(done, message):
    """The run failed with exactly `message` and printed no data."""
    assert (done.code, done.stdout, done.stderr) == (1, "", "error: " + message + "\n" + NOTE)


@pytest.fixture
def app(tmp_path):
    """`app` (acme, 0.1.0) with an empty index and a subdirectory."""
    root = write_project(tmp_path / "app", record(), META)
    (root / "sub").mkdir()
    return root


def info(home, cwd, *args):
    return run_cli(["info", "--no-index", *args], home, cwd=cwd)


# The description


def test_info_outside_a_project_asks_for_a_locator(home, tmp_path):
    failed(run_cli(["info"], home, cwd=tmp_path),
           "run outside of an active project, did you mean to use `--path` or `--iri`?")


@pytest.mark.parametrize(
    "info_record,meta,cause",
    [
        (None, META, "project has .meta.json but not .project.json"),
        (record(), None, "project has .project.json but not .meta.json"),
        (None, None, "project is missing"),
    ],
    ids=["only-meta", "only-info", "neither"],
)
def test_info_of_a_project_lacking_a_record_prints_nothing(home, tmp_path, info_record, meta, cause):
    root = write_project(tmp_path / "p", info_record, meta)
    failed(info(home, tmp_path, "--path", "p"), f"invalid project with IRI `p`\n  caused by: {cause}")
    if info_record is None and meta is not None:
        # The same directory found as the current project: named by its root.
        failed(info(home, root), f"invalid project with IRI `{root}`\n  caused by: {cause}")


@pytest.mark.parametrize(
    "config,args,message",
    [
        ("", ["--index", "::bad"], "index URL `::bad` is relative;\nindex locations must be absolute HTTP(S) URLs"),
        ('[[project]]\nidentifiers = ["not an iri"]\nsources = [{ src_path = "x" }]\n', ["--no-index"],
         "no scheme found in an absolute IRI"),
    ],
    ids=["index", "override"],
)
def test_info_checks_indexes_and_overrides_before_any_road(home, app, tmp_path, config, args, message):
    (tmp_path / "kestro.toml").write_text(config)
    failed(run_cli(["info", *args, "--path", "app"], home, cwd=tmp_path), message)


def test_info_of_a_path_that_is_neither_file_nor_directory(home, tmp_path):
    os.mkfifo(tmp_path / "fifo")
    failed(info(home, tmp_path, "--path", "fifo"), "unable to find project with IRI `fifo`")
    done = info(home, tmp_path, "--path", "absent")
    assert (done.code, done.stdout) == (1, "")
    assert done.stderr.startswith("error: failed to get metadata for\n  `absent`:\n  No such file or directory")


FULL = record(
    description="Vehicle parts",
    license="MIT",
    website="https://example.org/app",
    maintainer=["Ann", "Bo"],
    topic=["cars"],
)
HEAD = (
    "Name: app\nPublisher: acme\nDescription: Vehicle parts\nVersion: 0.1.0\nLicense: MIT\n"
    "Website: https://example.org/app\nMaintainer(s): Ann, Bo\nTopics: cars\n"
)


@pytest.mark.parametrize(
    "usage,flags,tail",
    [
        ([], [], "No usages.\n"),
        ([], ["--include-std"], "No usages.\n"),
        ([{"resource": STD}], [], ALL_IGNORED),
        ([{"resource": STD}], ["--include-std"], f"Usages:\n    IRI `{STD}`\n"),
        (
            [
                {"resource": STD},
                {"resource": "pkg:kestro/acme/parts", "versionConstraint": "^1.0"},
                {"dir": "../lib", "publisher": "acme", "name": "lib"},
                {"kparPath": "lib.kpar", "publisher": "acme", "name": "kit"},
                {"what": 1},
            ],
            [],
            "Usages:\n    IRI `pkg:kestro/acme/parts` (^1.0)\n    `acme/lib` from `../lib`\n"
            "    `acme/kit` in `lib.kpar`\n    unrecognized usage with `what`\n" + SOME_IGNORED,
        ),
    ],
    ids=["none", "none-include-std", "all-ignored", "std-shown", "some-ignored"],
)
def test_info_describes_the_project(home, app, usage, flags, tail):
    write_project(app, {**FULL, "usage": usage})
    done = info(home, app / "sub", *flags)
    assert (done.code, done.stderr) == (0, "")
    # The ignored notes end with their own line feed and nothing follows.
    assert done.stdout == HEAD + tail


def test_info_labels_take_the_status_style_where_stdout_takes_styles(home, app):
    done = run_cli(["info", "--no-index"], home, cwd=app, env={"CLICOLOR_FORCE": "1", "NO_COLOR": None})
    bold_green, reset = "\x1b[1m\x1b[32m", "\x1b[0m"
    assert done.stdout.startswith(f"{bold_green}Name:{reset} app\n{bold_green}Publisher:{reset} acme\n")
    assert done.stdout.endswith("No usages.\n")


def test_info_no_normalise_changes_nothing(home, app):
    plain = info(home, app)
    assert info(home, app, "--no-normalise").stdout == plain.stdout == "Name: app\nPublisher: acme\nVersion: 0.1.0\nNo usages.\n"


# Field subcommands


def test_maintainers_added_numbered_and_removed(home, app):
    assert info(home, app, "maintainer", "--add", "a").code == 0
    assert info(home, app, "maintainer", "--add", "b").code == 0
    done = info(home, app, "maintainer", "--numbered")
    assert (done.code, done.stdout, done.stderr) == (0, "1: a\n2: b\n", "")
    assert info(home, app, "maintainer", "--remove", "1").code == 0
    assert info(home, app, "maintainer").stdout == "b\n"
    assert json.loads((app / ".project.json").read_text())["maintainer"] == ["b"]


@pytest.mark.parametrize(
    "topics,index,message",
    [
        (["x", "y"], "3", "trying to remove topic 3, but project has only 2"),
        ([], "1", "trying to remove topic 1, but project has none"),
        ([], "0", "0 is an invalid index, topics are indexed from 1"),
    ],
    ids=["beyond", "none", "zero"],
)
def test_a_failed_removal_leaves_the_file_as_it_was(home, app, topics, index, message):
    write_project(app, record(topic=topics))
    before = (app / ".project.json").read_bytes()
    failed(info(home, app, "topic", "--remove", index), message)
    assert (app / ".project.json").read_bytes() == before


def test_version_is_checked_for_the_current_project_only(home, app, tmp_path):
    failed(info(home, app, "version", "--set", "1.0"),
           "failed to parse `1.0` as a Semantic Version: unexpected end of input after minor version number")
    assert json.loads((app / ".project.json").read_text())["version"] == "0.1.0"
    assert info(home, app, "version", "--set", "1.0", "--no-semver").code == 0
    assert info(home, app, "version").stdout == "1.0\n"
    # A path edit stores the text as typed.
    assert info(home, tmp_path, "--path", "app", "version", "--set", "2.0").code == 0
    assert info(home, app, "version").stdout == "2.0\n"


def test_an_edit_rewrites_only_its_own_file(home, app):
    (app / ".project.json").write_text(json.dumps({**record(), "unknown": 1}))
    meta_before = (app / ".meta.json").read_bytes()
    done = info(home, app, "description", "--set", "parts")
    assert (done.code, done.stdout) == (0, "")
    # A member the record has no field for is kept with its value.
    assert json.loads((app / ".project.json").read_text()) == {**record(), "unknown": 1, "description": "parts"}
    assert (app / ".meta.json").read_bytes() == meta_before

    assert info(home, app, "includes-derived", "--set", "true").code == 0
    assert info(home, app, "includes-derived").stdout == "true\n"
    assert info(home, app, "metamodel", "--set", "kerml").code == 0
    assert info(home, app, "metamodel").stdout == "https://www.omg.org/spec/KerML/20250201\n"


def test_license_set_logs_the_note(home, app):
    done = info(home, app, "license", "--set", "MIT")
    assert done.code == 0
    assert done.stderr.startswith("Note: every license/exception should have its corresponding\n")
    assert info(home, app, "licence").stdout == "MIT\n"
    assert info(home, app, "-q", "license", "--clear").stderr == ""
    assert info(home, app, "license").stdout == ""


def test_meta_fields_in_file_order(home, app):
    write_project(app, meta_record={
        "index": {"B": "b.sysml", "A": "a.sysml"},
        "created": "2025-01-01T00:00:00Z",
        "checksum": {"b.sysml": {"value": "00ff", "algorithm": "SHA256"}},
    })
    assert info(home, app, "index", "--numbered").stdout == "1: `B` in `b.sysml`\n2: `A` in `a.sysml`\n"
    assert info(home, app, "checksum").stdout == "SHA256(b.sysml) = 00ff\n"
    assert info(home, app, "created").stdout == "2025-01-01T00:00:00Z\n"
    assert info(home, app, "includes-implied").stdout == ""


@pytest.fixture
def kpar(tmp_path):
    path = tmp_path / "app-0.1.0.kpar"
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(".project.json", json.dumps(record(maintainer=["Ann"])))
        archive.writestr(".meta.json", json.dumps(META))
    return path


def test_a_kpar_archive_is_only_read(home, tmp_path, kpar):
    assert info(home, tmp_path, "--path", kpar.name, "maintainer").stdout == "Ann\n"
    assert info(home, tmp_path, "-a", kpar.name).stdout.startswith("Name: app\n")
    before = kpar.read_bytes()
    for args, op in [(["--set", "Bo"], "set"), (["--clear"], "clear"), (["--add", "Bo"], "add"),
                     (["--remove", "1"], "remove")]:
        failed(info(home, tmp_path, "--path", kpar.name, "maintainer", *args),
               f"`{op}` cannot be used with kpar archives")
    assert kpar.read_bytes() == before


@pytest.fixture
def served():
    """`lib` as a source tree on a loopback HTTP server."""
    server = Index()
    server.documents["/src/lib/.project.json"] = json.dumps(record("lib", "1.0.0", topic=["t"]))
    server.documents["/src/lib/.meta.json"] = json.dumps(META)
    yield server
    server.close()


def test_a_remote_project_is_read_and_an_edit_sends_no_request(home, tmp_path, served):
    url = served.base + "/src/lib/"
    index = ["--index", served.url]
    for op in (["--set", "x"], ["--clear"], ["--add", "x"], ["--remove", "1"]):
        done = run_cli(["info", *index, "--iri", url, "topic", *op], home, cwd=tmp_path)
        failed(done, f"`{op[0][2:]}` cannot be used with remote projects")
    assert served.requests == []

    done = run_cli(["info", "--no-index", "-a", url, "topic"], home, cwd=tmp_path)
    assert (done.code, done.stdout) == (0, "t\n"), done.stderr
    done = run_cli(["info", "--no-index", "--iri", url], home, cwd=tmp_path)
    assert done.stdout == "Name: lib\nPublisher: acme\nVersion: 1.0.0\nTopics: t\nNo usages.\n"


# Sources


def sourced(root, files, index=None, usage=()):
    write_project(
        root,
        record(root.name, "1.0.0", usage=list(usage)),
        meta(index=index or {}, checksum={f: {"value": "", "algorithm": "NONE"} for f in files}),
    )
    for f in list(files) + list((index or {}).values()):
        (root / f).write_text("package P;")
    return root


def test_sources_prints_each_file_once(home, tmp_path):
    root = sourced(tmp_path / "app", ["a.sysml"], {"A": "a.sysml", "B": "b.sysml"}, [{"resource": STD}])
    done = run_cli(["sources"], home, cwd=root)
    assert (done.code, done.stderr) == (0, "")
    assert done.stdout == f"{root}/a.sysml\n{root}/b.sysml\n"
    # The project's records are read and validated even when nothing is printed.
    done = run_cli(["sources", "--only-deps", "--deps", "none"], home, cwd=root)
    assert (done.code, done.stdout, done.stderr) == (0, "", "")


def test_sources_go_on_when_the_reader_went_away(home, tmp_path):
    root = sourced(tmp_path / "app", [f"f{i}.sysml" for i in range(50)])
    # Standard output is a pipe whose reading end is closed before the run.
    done = run_python_code("""
        import os, sys
        import _kestro_core
        read, write = os.pipe()
        os.close(read)
        os.dup2(write, 1)
        code = _kestro_core._run_cli(["kestro", "sources"])
        sys.stderr.write(f"code={code}")
    """, home, cwd=root)
    assert done.stderr == "code=0"


def test_sources_without_a_project_or_its_information(home, tmp_path):
    failed(run_cli(["sources"], home, cwd=tmp_path), "unable to find interchange project in current directory")
    only_meta = write_project(tmp_path / "m", meta_record=META)
    failed(run_cli(["sources", "--only-deps", "--deps", "none"], home, cwd=only_meta),
           "project is missing project information")


def test_sources_of_installed_dependencies(home, tmp_path):
    import _kestro_core

    dep = sourced(tmp_path / "dep", ["d.sysml"])
    root = sourced(tmp_path / "app", ["a.sysml"], usage=[{"resource": "urn:kestro:dep"}, {"resource": STD}])
    env = root / ".kestro"
    _kestro_core.do_env_py_local_dir(str(env))
    _kestro_core.do_env_install_path_py(str(env), "urn:kestro:dep", str(dep))
    [installed] = [p for p in (env / "lib").iterdir() if p.is_dir()]

    done = run_cli(["sources"], home, cwd=root)
    assert (done.code, done.stderr) == (0, "")
    assert done.stdout == f"{root}/a.sysml\n{installed}/d.sysml\n"
    assert run_cli(["sources", "--only-deps"], home, cwd=root).stdout == f"{installed}/d.sysml\n"
    done = run_cli(["env", "sources", "urn:kestro:dep"], home, cwd=root)
    assert (done.code, done.stdout) == (0, f"{installed}/d.sysml\n")
    failed(run_cli(["env", "sources", "urn:kestro:dep", "2"], home, cwd=root),
           "unable to find project `urn:kestro:dep` (^2) in local environment")
    failed(run_cli(["env", "sources", "urn:kestro:other"], home, cwd=root),
           "unable to find project `urn:kestro:other` in local environment")
    # The standard library is not installed: asked from the environment, the solve fails.
    done = run_cli(["sources", "--deps", "deps-std"], home, cwd=root)
    assert done.code == 1 and done.stdout == f"{root}/a.sysml\n"


def test_env_sources_without_an_environment(home, tmp_path):
    failed(run_cli(["env", "sources", "urn:kestro:dep"], home, cwd=tmp_path), "unable to identify local environment")


# print-root


@pytest.mark.parametrize("flags", [[], ["-q"]], ids=["plain", "quiet"])
def test_print_root_from_a_subdirectory(home, app, flags):
    deep = app / "sub" / "deeper"
    deep.mkdir()
    done = run_cli([*flags, "print-root"], home, cwd=deep)
    assert (done.code, done.stdout, done.stderr) == (0, f"{app.resolve()}\n", "")


def test_print_root_resolves_links_and_prefers_the_inner_project(home, app, tmp_path):
    inner = write_project(app / "sub" / "inner", meta_record=META)
    link = tmp_path / "link"
    link.symlink_to(app)
    assert run_cli(["print-root"], home, cwd=link / "sub").stdout == f"{app.resolve()}\n"
    assert run_cli(["print-root"], home, cwd=inner).stdout == f"{inner.resolve()}\n"


def test_print_root_outside_a_project(home, tmp_path):
    (tmp_path / ".workspace.json").write_text(json.dumps({"projects": []}))
    failed(run_cli(["print-root"], home, cwd=tmp_path), "not inside a project")
