"""`kestro lock`/`kestro sync` through `_run_cli` and `do_lock_py`/
`do_sync_py` are two front ends of the same commands: on one workspace
member they write the same lock file, byte for byte, and the same
environment. The member is named in `.workspace.json` in the ways a user
writes it, so both must find it (its identifiers go into the lock).

So are `kestro add`/`remove` with `--no-lock` and `do_add_py`/
`do_remove_py`: each edit leaves `.project.json` with the same bytes.

So are `kestro sources`/`env sources`/`print-root`/`info --iri` and
`do_sources_project_py`/`do_sources_env_py`/`do_root_py`/`do_info_py`:
where both are asked the same, they answer the same paths, the same
failure text and the same records. `do_info_py` asks the indexes the call
names alone, where `kestro info` asks the configured overrides and the
environment first. `kestro info --path` and `do_info_py_path` read the same
fields from a directory and fail for the same missing record.

So are `kestro env`/`env uninstall` and `do_env_py_local_dir`/the commands
layer's uninstall entry (reached through the testing module, the public
module offering no uninstall): each leaves the same environment, refuses
alike and warns alike where there is nothing to uninstall from."""
import json
import pathlib
import shutil
import tomllib

import _kestro_py_testing
import pytest
from cli_runner import CliResult, run_cli
from index_server import Index

from project_files import META, info_record, meta, write_project
from test_do_sync import snapshot

NO_INDEX = {"use_config": False, "no_index": True}
APP_IRI = "pkg:kestro/acme/app"


@pytest.fixture(params=["app", "./tools/../app/", "absolute"])
def member(request, tmp_path):
    """A workspace `ws` whose member `app` uses its sibling `lib` (a source
    directory with one file); `app`'s entry names it as the parameter
    says. Returns the member's directory."""
    root = tmp_path / "ws"
    write_project(root / "lib", {"name": "lib", "publisher": "acme", "version": "1.0.0"}, meta("Lib"))
    (root / "lib" / "lib.sysml").write_text("package Lib;\n")
    usage = [{"dir": "lib", "publisher": "acme", "name": "lib"}]
    app = root / "app"
    write_project(app, {"name": "app", "publisher": "acme", "version": "0.1.0", "usage": usage}, meta("App"))
    path = str(app) if request.param == "absolute" else request.param
    (root / ".workspace.json").write_text(json.dumps({"projects": [
        {"path": path, "iris": [APP_IRI]},
        {"path": "lib", "iris": ["pkg:kestro/acme/lib"]},
    ]}))
    return app


def tree(directory):
    """Every file below `directory` with its bytes (modification times left out)."""
    return {path: content for path, (content, _) in snapshot(directory).items()}


def test_both_front_ends_lock_a_member_to_the_same_bytes(km, registered, home, member):
    lock_file = member / "kestro-lock.toml"
    done = run_cli(["lock", "--no-index"], home, cwd=member)
    assert (done.code, done.stderr) == (0, "")
    by_cli = lock_file.read_bytes()
    lock_file.unlink()

    text, projects = km.do_lock_py(str(member), NO_INDEX, None, [], True)
    assert lock_file.read_bytes() == by_cli
    assert text.encode("utf-8") == by_cli
    assert [p["identifiers"] for p in projects if p["name"] == "app"] == [[APP_IRI]]


def test_both_front_ends_sync_a_member_to_the_same_environment(km, registered, home, member):
    km.do_lock_py(str(member), NO_INDEX, None, [], True)
    environment = member.parent / ".kestro"
    done = run_cli(["sync", "--no-index"], home, cwd=member)
    assert done.code == 0, done.stderr
    by_cli = tree(environment)
    # `lib` is a member of the workspace too: used where it lies, not copied.
    entries = {e["name"]: e for e in tomllib.loads(by_cli[str(environment / "env.toml")].decode())["project"]}
    assert (entries["lib"]["path"], entries["lib"]["editable"], entries["lib"]["workspace"]) == ("lib", True, True)
    assert not any(path.endswith("lib.sysml") for path in by_cli)

    shutil.rmtree(environment)
    km.do_sync_py(str(member), None, NO_INDEX, None, [], False)
    assert tree(environment) == by_cli


# Sources, print-root and info


def sourced(root, files, usage=()):
    """A project listing `files` in its checksum, each written."""
    checksum = {f: {"value": "", "algorithm": "NONE"} for f in files}
    write_project(root, {"name": root.name, "publisher": "acme", "version": "1.0.0", "usage": list(usage)},
                  meta(checksum=checksum))
    for f in files:
        (root / f).write_text("package P;")
    return root


@pytest.fixture
def installed(km, tmp_path):
    """`app` using `urn:kestro:dep`, which is installed in the environment
    `app/.kestro`; returns (app, environment path)."""
    dep = sourced(tmp_path / "dep", ["d.sysml", "e.sysml"])
    app = sourced(tmp_path / "app", ["a.sysml", "b.sysml"], usage=[{"resource": "urn:kestro:dep"}])
    env = str(app / ".kestro")
    km.do_env_py_local_dir(env)
    km.do_env_install_path_py(env, "urn:kestro:dep", str(dep))
    return app, env


def printed(done):
    assert (done.code, done.stderr) == (0, ""), done.stderr
    return done.stdout.splitlines()


def cli_failure(done):
    """The message of a failed run, without its prefix and the note."""
    assert done.code == 1 and done.stdout == "", done
    return done.stderr.split("\n\nnote:", 1)[0].removeprefix("error: ")


@pytest.mark.parametrize("flags,no_own,mode", [
    ([], False, "DEPS"),
    (["--only-deps"], True, "DEPS"),
    (["--deps", "none"], False, "NONE"),
    (["--deps", "deps-std"], False, "DEPS_STD"),
])
def test_both_front_ends_list_the_same_sources(km, home, installed, flags, no_own, mode):
    app, env = installed
    deps = ["--deps", "deps"] if "--deps" not in flags else []
    by_cli = printed(run_cli(["sources", *deps, *flags], home, cwd=app))
    assert by_cli and all(line.endswith(".sysml") for line in by_cli)
    assert km.do_sources_project_py(str(app), no_own, mode, env) == by_cli


@pytest.mark.parametrize("args,version,mode", [
    ([], None, "NONE"),
    (["1"], "1", "NONE"),
    (["--deps", "deps"], None, "DEPS"),
])
def test_both_front_ends_list_the_same_installed_sources(km, home, installed, args, version, mode):
    app, env = installed
    deps = ["--deps", "none"] if "--deps" not in args else []
    by_cli = printed(run_cli(["env", "sources", "urn:kestro:dep", *args, *deps], home, cwd=app))
    assert sorted(line.rsplit("/", 1)[1] for line in by_cli) == ["d.sysml", "e.sysml"]
    assert km.do_sources_env_py(env, "urn:kestro:dep", version, False, mode) == by_cli


@pytest.mark.parametrize("iri,version", [("urn:kestro:dep", "2"), ("urn:kestro:other", None)])
def test_both_front_ends_miss_an_installed_project_alike(km, home, installed, iri, version):
    app, env = installed
    message = cli_failure(run_cli(["env", "sources", iri, *([version] if version else [])], home, cwd=app))
    with pytest.raises(RuntimeError) as caught:
        km.do_sources_env_py(env, iri, version, False, "NONE")
    assert str(caught.value) == message


def test_both_front_ends_fail_a_project_without_information_alike(km, home, installed, tmp_path):
    app, env = installed
    only_meta = write_project(tmp_path / "m", meta_record=META)
    message = cli_failure(run_cli(["sources", "--deps", "deps"], home, cwd=only_meta))
    with pytest.raises(RuntimeError) as caught:
        km.do_sources_project_py(str(only_meta), True, "DEPS", env)
    assert str(caught.value) == message


def test_both_front_ends_find_the_same_root(km, home, tmp_path):
    outer = write_project(tmp_path / "outer", meta_record=META)
    inner = write_project(outer / "sub" / "inner", meta_record=META)
    (outer / "sub" / "deep").mkdir()
    link = tmp_path / "link"
    link.symlink_to(outer)
    for start in (outer / "sub" / "deep", inner, link / "sub"):
        [by_cli] = printed(run_cli(["print-root"], home, cwd=start))
        assert km.do_root_py(str(start)) == by_cli


# Each edit as the command line's words and as the Python call: added with
# a bare version (stored as its caret requirement), merged with another
# constraint, a shorthand added, each removed.
USAGE_EDITS = [
    (["add", "pkg:kestro/acme/lib", "1.2"], ("add", "pkg:kestro/acme/lib", "1.2")),
    (["add", "pkg:kestro/acme/lib", "<2"], ("add", "pkg:kestro/acme/lib", "<2")),
    (["add", "acme/other"], ("add", "acme/other", None)),
    (["remove", "pkg:kestro/acme/lib"], ("remove", "pkg:kestro/acme/lib")),
    (["remove", "pkg:kestro/acme/other"], ("remove", "pkg:kestro/acme/other")),
]


def test_both_front_ends_edit_usages_to_the_same_bytes(km, registered, home, tmp_path):
    by_cli = write_project(tmp_path / "cli", info_record("app", "0.1.0", [{"resource": "urn:kestro:kept"}]), META)
    by_py = write_project(tmp_path / "py", info_record("app", "0.1.0", [{"resource": "urn:kestro:kept"}]), META)
    for words, (call, *args) in USAGE_EDITS:
        done = run_cli([*words, "--no-lock"], home, cwd=by_cli)
        assert done.code == 0, done.stderr
        if call == "add":
            km.do_add_py(str(by_py), *args)
        else:
            km.do_remove_py(str(by_py), *args)
        after = (by_cli / ".project.json").read_bytes()
        assert (by_py / ".project.json").read_bytes() == after, words
    assert json.loads(after)["usage"] == [{"resource": "urn:kestro:kept"}]
    assert not (by_cli / "kestro-lock.toml").exists() and not (by_py / "kestro-lock.toml").exists()


@pytest.fixture
def index():
    served = Index()
    served.publish("acme", "idx", {"1.0.0": [], "0.9.0": []})
    yield served
    served.close()


FIELDS = ["name", "publisher", "version", "description", "topic"]


def test_both_front_ends_read_the_same_records_from_an_index(km, registered, home, tmp_path, index):
    iri = "pkg:kestro/acme/idx"
    options = {"use_config": False, "index": [index.url], "default_index": [index.url]}
    info, _ = km.do_info_py(iri, options, None)
    for field in FIELDS:
        done = run_cli(["info", "--index", index.url, "--default-index", index.url, "--iri", iri, field], home,
                       cwd=tmp_path)
        value = info.get(field)
        expected = [] if value is None else value if isinstance(value, list) else [value]
        assert printed(done) == expected, field
    assert info["version"] == "1.0.0"


def test_only_the_command_line_asks_the_configured_overrides(km, registered, home, tmp_path, index, monkeypatch):
    iri = "pkg:kestro/acme/idx"
    write_project(tmp_path / "local", {"name": "idx", "publisher": "acme", "version": "2.0.0"}, META)
    (tmp_path / "kestro.toml").write_text(
        f'[[project]]\nidentifiers = ["{iri}"]\nsources = [{{ src_path = "local" }}]\n')
    done = run_cli(["info", "--default-index", index.url, "--iri", iri, "version"], home, cwd=tmp_path)
    assert printed(done) == ["2.0.0"]
    monkeypatch.chdir(tmp_path)
    info, _ = km.do_info_py(iri, {"use_config": True, "default_index": [index.url]}, None)
    assert info["version"] == "1.0.0"


# Info by path


@pytest.mark.parametrize("records,failure", [
    ((info_record("app", "0.3.0", [{"resource": "urn:kestro:dep"}], topic=["a", "b"]), META), None),
    ((info_record("app", "0.3.0"), None), "project has .project.json but not .meta.json"),
    ((None, META), "project has .meta.json but not .project.json"),
    ((None, None), "project is missing"),
])
def test_both_front_ends_read_a_project_by_path_alike(km, home, tmp_path, records, failure):
    project = write_project(tmp_path / "p", *records)
    if failure is not None:
        message = cli_failure(run_cli(["info", "--path", str(project)], home, cwd=tmp_path))
        assert message == f"invalid project with IRI `{project}`\n  caused by: {failure}"
        with pytest.raises(RuntimeError, match=f"^{failure}$"):
            km.do_info_py_path(str(project))
        return
    info, _ = km.do_info_py_path(str(project))
    for field in FIELDS:
        value = info.get(field)
        expected = [] if value is None else value if isinstance(value, list) else [value]
        assert printed(run_cli(["info", "--path", str(project), field], home, cwd=tmp_path)) == expected, field
    usages = printed(run_cli(["info", "--path", str(project), "usage"], home, cwd=tmp_path))
    assert usages == [f"IRI `{u['resource']}`" for u in info["usage"]]


# Environments


def test_both_front_ends_create_the_same_environment(km, home, tmp_path):
    by_cli = write_project(tmp_path / "cli", info_record("app", "0.1.0"), META)
    by_py = write_project(tmp_path / "py", info_record("app", "0.1.0"), META)
    done = run_cli(["env"], home, cwd=by_cli)
    assert done.code == 0, done.stderr
    km.do_env_py_local_dir(str(by_py / ".kestro"))
    assert {p.relative_to(by_cli) for p in by_cli.rglob("*")} == {p.relative_to(by_py) for p in by_py.rglob("*")}
    assert (by_cli / ".kestro" / "env.toml").read_bytes() == (by_py / ".kestro" / "env.toml").read_bytes()

    message = cli_failure(run_cli(["env"], home, cwd=by_cli))
    with pytest.raises(FileExistsError) as caught:
        km.do_env_py_local_dir(str(by_cli / ".kestro"))
    assert message == str(caught.value)
    assert message.startswith("refusing to overwrite `") and ".kestro`" in message


def installed_twice(km, app):
    """`urn:kestro:dep` in versions 1.0.0 and 2.0.0 and `urn:kestro:keep`
    installed into `app/.kestro`; returns the environment's path."""
    env = str(app / ".kestro")
    km.do_env_py_local_dir(env)
    for iri, version in (("urn:kestro:dep", "1.0.0"), ("urn:kestro:dep", "2.0.0"), ("urn:kestro:keep", "1.0.0")):
        source = write_project(app.parent / f"src-{iri.rsplit(':', 1)[1]}-{version}",
                               info_record(iri.rsplit(":", 1)[1], version), META, {"x.sysml": "package X;"})
        km.do_env_install_path_py(env, iri, str(source))
    return env


def environment_state(km, env):
    """The environment's entries and every path below it."""
    paths = sorted(p.relative_to(env).as_posix() for p in pathlib.Path(env).rglob("*"))
    return km.do_env_projects_py(env), paths


@pytest.mark.parametrize("args,left", [
    (["urn:kestro:dep", "1.0.0"], ["2.0.0"]),
    (["urn:kestro:dep"], []),
])
def test_both_front_ends_uninstall_to_the_same_environment(km, home, tmp_path, args, left):
    by_cli = write_project(tmp_path / "cli" / "app", info_record("app", "0.1.0"), META)
    by_py = write_project(tmp_path / "py" / "app", info_record("app", "0.1.0"), META)
    env_cli, env_py = installed_twice(km, by_cli), installed_twice(km, by_py)
    done = run_cli(["env", "uninstall", *args], home, cwd=by_cli)
    assert done.code == 0, done.stderr
    _kestro_py_testing.do_env_uninstall_py(env_py, args[0], args[1] if len(args) > 1 else None)
    entries, paths = environment_state(km, env_py)
    assert (entries, paths) == environment_state(km, env_cli)
    assert [e["version"] for e in entries if e["name"] == "dep"] == left
    assert [e["name"] for e in entries if e["name"] != "dep"] == ["keep"]


@pytest.mark.parametrize("args", [["urn:kestro:absent"], ["urn:kestro:dep", "3.0.0"]])
def test_both_front_ends_fail_to_uninstall_alike(km, home, tmp_path, args):
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    env = installed_twice(km, app)
    before = environment_state(km, env)
    done = run_cli(["env", "uninstall", *args], home, cwd=app)
    status, failure = done.stderr.split("\n", 1)
    assert status == f"Uninstalling `{args[0]}`"
    with pytest.raises(RuntimeError) as caught:
        _kestro_py_testing.do_env_uninstall_py(env, args[0], args[1] if len(args) > 1 else None)
    assert cli_failure(CliResult(done.code, done.stdout, failure)) == str(caught.value)
    assert environment_state(km, env) == before


@pytest.mark.parametrize("made", ["nothing", "directory"])
def test_both_front_ends_warn_when_there_is_nothing_to_uninstall_from(km, home, tmp_path, caplog, made):
    project = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    if made == "directory":
        (project / ".kestro").mkdir()
    done = run_cli(["env", "uninstall", "urn:kestro:dep"], home, cwd=project)
    assert (done.code, done.stderr) == (0, "warning: no environment to uninstall from\n")
    with caplog.at_level("WARNING"):
        _kestro_py_testing.do_env_uninstall_py(str(project / ".kestro"), "urn:kestro:dep", None)
    assert [r.getMessage() for r in caplog.records if r.levelname == "WARNING"] == [
        "no environment to uninstall from"]
    assert sorted(p.name for p in project.iterdir()) == sorted(
        [".project.json", ".meta.json", *([".kestro"] if made == "directory" else [])])
