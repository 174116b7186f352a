"""`kestro add`, `remove` and the `experimental` pair through `_run_cli`:
the edit of `.project.json`, the source recorded in or dropped from
`kestro.toml`, the lock file and the environment kept in step. Every
invocation runs in a process of its own (cli_runner); `app` (acme, 0.1.0)
sits beside `lib` (acme, 1.0.0)."""

import json
import tomllib
import zipfile

import _kestro_core
import pytest
from cli_runner import run_cli
from index_server import Index
from project_files import META, info_record, meta, write_project

NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"
LIB = "pkg:kestro/acme/lib"
ENTRY = (
    "[[project]]\n"
    "identifiers = [\n"
    '    "pkg:kestro/acme/lib",\n'
    "]\n"
    "sources = [\n"
    '    { src_path = "../lib" },\n'
    "]\n"
)


@pytest.fixture
def app(tmp_path):
    """`app` with a subdirectory, beside `lib` (which exports one name)."""
    write_project(tmp_path / "lib", info_record("lib", "1.0.0"), meta("Lib"))
    (tmp_path / "lib" / "lib.sysml").write_text("package Lib;\n")
    root = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    (root / "sub").mkdir()
    return root


def usages(root):
    return json.loads((root / ".project.json").read_text()).get("usage", [])


def lock_of(root):
    return tomllib.loads((root / "kestro-lock.toml").read_text())


def locked(root):
    return {p["name"]: p for p in lock_of(root)["project"]}


def env_entries(root):
    return tomllib.loads((root / ".kestro" / "env.toml").read_text()).get("project", [])


def installed_names(root):
    lib_dir = root / ".kestro" / "lib"
    if not lib_dir.exists():
        return []
    return sorted(json.loads(p.read_text())["name"] for p in lib_dir.rglob(".project.json"))


def add_lib(home, app, *extra):
    return run_cli(["add", LIB, "--as-local-src", "../lib", "--no-index", *extra], home, cwd=app)


# add


def test_add_without_lock_records_the_source_and_the_usage_only(home, app):
    done = add_lib(home, app, "--no-lock")
    assert done.code == 0, done.stderr
    config = app / "kestro.toml"
    assert config.read_text() == ENTRY
    assert done.stderr.splitlines() == [
        f"    Creating configuration file at `{config}`",
        f"      Adding source for `{LIB}` to configuration file at `{config}`",
        f"      Adding usage: IRI `{LIB}`",
    ]
    assert usages(app) == [{"resource": LIB}]
    assert not (app / "kestro-lock.toml").exists() and not (app / ".kestro").exists()


def test_add_locks_and_installs_the_library(home, app):
    done = add_lib(home, app)
    assert done.code == 0, done.stderr
    assert done.stdout == ""
    projects = locked(app)
    assert set(projects) == {"app", "lib"}
    assert projects["app"]["sources"] == [{"editable": "."}]
    assert projects["app"]["usages"] == [LIB]
    assert projects["lib"]["sources"][0]["src_path"] == "../lib"
    assert installed_names(app) == ["lib"]
    entries = {e["name"]: e for e in env_entries(app)}
    assert entries["app"]["editable"] is True and entries["app"]["path"] == "."
    assert entries["lib"]["path"].startswith("lib")
    assert "    Creating env\n" in done.stderr and "Syncing env" in done.stderr


def test_add_from_a_subdirectory_writes_the_lock_into_the_project_root(home, app):
    done = run_cli(["add", LIB, "--as-local-src", "../../lib", "--no-index", "--no-sync"], home, cwd=app / "sub")
    assert done.code == 0, done.stderr
    # Typed relative to the subdirectory, recorded relative to the root.
    assert tomllib.loads((app / "kestro.toml").read_text())["project"][0]["sources"] == [{"src_path": "../lib"}]
    assert set(locked(app)) == {"app", "lib"}
    assert not (app / "sub" / "kestro-lock.toml").exists()
    assert not (app / ".kestro").exists()


def test_an_unsatisfiable_constraint_restores_the_project_file_byte_for_byte(home, app):
    # Spacing and key order the writer would not reproduce.
    original = b'{"name":"app",  "publisher":"acme","version":"0.1.0", "usage":[]}'
    (app / ".project.json").write_bytes(original)
    done = run_cli(["add", LIB, ">=2", "--as-local-src", "../lib", "--no-index"], home, cwd=app)
    assert done.code == 1
    assert done.stderr.startswith("    Creating configuration file at")
    assert "error: " in done.stderr
    assert (app / ".project.json").read_bytes() == original
    assert not (app / "kestro-lock.toml").exists() and not (app / ".kestro").exists()
    # The configuration file the add made goes with the usage.
    assert not (app / "kestro.toml").exists()


def test_a_sync_failure_restores_the_lock_and_the_project_file(home, app):
    original = (app / ".project.json").read_bytes()
    assert run_cli(["env"], home, cwd=app).code == 0
    # Installs go below `.kestro/lib`, which cannot be made.
    (app / ".kestro" / "lib").write_text("in the way")
    done = add_lib(home, app)
    assert done.code == 1
    assert (app / ".project.json").read_bytes() == original
    # The lock written before the sync failed goes, and so does the source.
    assert not (app / "kestro-lock.toml").exists() and not (app / "kestro.toml").exists()


def test_no_config_warns_and_the_lock_still_uses_the_source(home, app):
    done = run_cli(["--no-config", "add", LIB, "--as-local-src", "../lib", "--no-index", "--no-sync"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert done.stderr.startswith(f"warning: project source for `{LIB}` not added to any config file\n")
    assert not (app / "kestro.toml").exists()
    assert locked(app)["lib"]["sources"][0]["src_path"] == "../lib"


def test_an_explicit_config_file_is_written_even_with_no_config(home, app, tmp_path):
    explicit = tmp_path / "elsewhere.toml"
    done = run_cli(
        ["--no-config", "--config-file", str(explicit), "add", LIB, "--as-local-src", "../lib", "--no-lock"],
        home,
        cwd=app,
    )
    assert done.code == 0, done.stderr
    assert explicit.read_text() == ENTRY
    assert not (app / "kestro.toml").exists()


@pytest.mark.parametrize(
    "option,value,recorded",
    [
        ("--as-editable", "../lib", {"editable": "../lib"}),
        ("--as-local-kpar", "lib.kpar", {"kpar_path": "lib.kpar"}),
        ("--as-remote-src", "https://example.com/lib/", {"remote_src": "https://example.com/lib/"}),
        ("--as-remote-kpar", "https://example.com/lib.kpar", {"remote_kpar": "https://example.com/lib.kpar"}),
        ("--as-remote-git", "https://example.com/lib.git", {"remote_git": "https://example.com/lib.git"}),
        ("--from-path", "../lib", {"src_path": "../lib"}),
    ],
)
def test_each_source_option_records_its_kind_without_network(home, app, option, value, recorded):
    done = run_cli(["add", LIB, option, value, "--no-lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert tomllib.loads((app / "kestro.toml").read_text())["project"] == [
        {"identifiers": [LIB], "sources": [recorded]}
    ]


@pytest.mark.parametrize(
    "args,message",
    [
        (["--from-path", "missing"], "error: failed to get metadata for\n  `missing`:\n  No such file or directory (os error 2)\n"),
        (["--from-path", "/dev/null"], "error: path `/dev/null` is neither a directory nor a file\n"),
        (["--as-local-src", "."], "error: cannot add current project as usage of itself\n"),
    ],
)
def test_source_options_that_cannot_be_recorded(home, app, args, message):
    before = (app / ".project.json").read_bytes()
    done = run_cli(["add", LIB, *args, "--no-lock"], home, cwd=app)
    assert (done.code, done.stderr) == (1, message + NOTE)
    assert (app / ".project.json").read_bytes() == before
    assert not (app / "kestro.toml").exists()


def test_add_outside_a_project(home, tmp_path):
    done = run_cli(["add", LIB], home, cwd=tmp_path)
    assert (done.code, done.stderr) == (1, "error: unable to find interchange project in current directory\n" + NOTE)


def test_adding_a_present_usage_again_neither_locks_nor_syncs(home, app):
    assert add_lib(home, app, "--no-lock").code == 0
    done = add_lib(home, app)
    assert done.code == 0, done.stderr
    assert "warning: " in done.stderr
    assert not (app / "kestro-lock.toml").exists() and not (app / ".kestro").exists()


def test_add_by_path_records_the_file_iri(home, app):
    done = run_cli(["add", "--path", "../lib", "--no-lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert usages(app) == [{"resource": (app.parent / "lib").as_uri()}]


@pytest.fixture
def served_lib():
    """`lib` as a source tree on a loopback HTTP server."""
    server = Index()
    server.documents["/src/lib/.project.json"] = json.dumps(info_record("lib", "1.0.0"))
    server.documents["/src/lib/.meta.json"] = json.dumps(meta())
    yield server
    server.server.shutdown()


def test_from_url_records_the_remote_source_tree(home, app, served_lib):
    url = served_lib.base + "/src/lib/"
    done = run_cli(["add", LIB, "--from-url", url, "--no-index", "--no-lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert tomllib.loads((app / "kestro.toml").read_text())["project"] == [
        {"identifiers": [LIB], "sources": [{"remote_src": url}]}
    ]
    assert usages(app) == [{"resource": LIB}]
    assert any(r.startswith("/src/lib/") for r in served_lib.requests)


def test_from_url_then_lock_fetches_from_the_recorded_source(home, app, served_lib):
    url = served_lib.base + "/src/lib/"
    done = run_cli(["add", LIB, "--from-url", url, "--no-index", "--no-sync"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert locked(app)["lib"]["sources"][0]["remote_src"] == url


def test_from_url_with_nothing_there(home, app, served_lib):
    url = served_lib.base + "/nothing/"
    done = run_cli(["add", LIB, "--from-url", url, "--no-index", "--no-lock"], home, cwd=app)
    assert done.code == 1
    assert f"IRI `{url}`" in done.stderr
    assert usages(app) == [] and not (app / "kestro.toml").exists()


# remove


def test_remove_prunes_the_lock_and_drops_the_configuration_entry(home, app):
    assert add_lib(home, app).code == 0
    done = run_cli(["remove", LIB, "--no-index"], home, cwd=app)
    assert done.code == 0, done.stderr
    config = app / "kestro.toml"
    lines = done.stderr.splitlines()
    assert lines[:2] == [f"    Removing `{LIB}` from usages", f"     Removed `{LIB}`"]
    assert lines[-2:] == [
        f"    Removing source for `{LIB}` from configuration file at `{config}`",
        f"    Removing empty configuration file at `{config}`",
    ]
    assert usages(app) == []
    assert set(locked(app)) == {"app"} and locked(app)["app"].get("usages", []) == []
    assert not config.exists()
    assert installed_names(app) == []
    assert [e["name"] for e in env_entries(app)] == ["app"]


def test_remove_keeps_other_configuration_content(home, app):
    (app / "kestro.toml").write_text('# indexes\n[[index]]\nurl = "https://example.com/idx/"\n')
    assert add_lib(home, app, "--no-lock").code == 0
    done = run_cli(["remove", LIB, "--no-lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert (app / "kestro.toml").read_text().startswith('# indexes\n[[index]]\nurl = "https://example.com/idx/"\n')
    assert "identifiers" not in (app / "kestro.toml").read_text()


def test_remove_reports_every_removed_usage_with_its_constraint(home, app):
    record = info_record("app", "0.1.0", [
        {"resource": LIB, "versionConstraint": "^1"},
        {"resource": "pkg:kestro/acme/other"},
        {"resource": LIB},
    ])
    (app / ".project.json").write_text(json.dumps(record))
    done = run_cli(["remove", LIB, "--no-lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert done.stderr.splitlines() == [
        f"    Removing `{LIB}` from usages",
        f"     Removed `{LIB}` with version constraints `^1`",
        f"     Removed `{LIB}`",
    ]
    assert usages(app) == [{"resource": "pkg:kestro/acme/other"}]


@pytest.mark.parametrize(
    "usage,message",
    [
        ({"dir": "../lib", "publisher": "acme", "name": "lib"},
         f"error: `{LIB}` is declared as a directory usage, not as a resource usage;\n"
         "remove it with `kestro experimental remove <publisher> <name>`\n"),
        ({"resource": "pkg:kestro/ACME/lib"}, f"error: could not find usage for `{LIB}`\n"),
    ],
    ids=["directory", "other-case"],
)
def test_remove_refusals_touch_nothing(home, app, usage, message):
    (app / ".project.json").write_text(json.dumps(info_record("app", "0.1.0", [usage])))
    before = (app / ".project.json").read_bytes()
    done = run_cli(["remove", LIB], home, cwd=app)
    assert done.code == 1
    assert done.stderr == f"    Removing `{LIB}` from usages\n" + message + NOTE
    assert (app / ".project.json").read_bytes() == before


def test_remove_with_a_directory_as_configuration_target_fails_after_the_lock_update(home, app, tmp_path):
    assert add_lib(home, app, "--no-sync").code == 0
    target = tmp_path / "conf.d"
    target.mkdir()
    done = run_cli(["--config-file", str(target), "remove", LIB, "--no-index", "--no-sync"], home, cwd=app)
    assert done.code == 1
    assert f"error: `{target}` is not a file\n" in done.stderr
    assert set(locked(app)) == {"app"}


def test_remove_outside_a_project(home, tmp_path):
    done = run_cli(["remove", LIB], home, cwd=tmp_path)
    assert (done.code, done.stderr) == (1, "error: unable to find interchange project in current directory\n" + NOTE)


# experimental add and remove


def test_experimental_add_and_remove_a_directory_usage(home, app):
    added = run_cli(["experimental", "add", "--dir", "../../lib", "--no-index"], home, cwd=app / "sub")
    assert added.code == 0, added.stderr
    assert usages(app) == [{"dir": "../lib", "publisher": "acme", "name": "lib"}]
    assert set(locked(app)) == {"app", "lib"}
    assert not (app / "kestro.toml").exists()
    assert installed_names(app) == ["lib"]

    removed = run_cli(["experimental", "remove", "acme", "lib", "--no-index"], home, cwd=app)
    assert removed.code == 0, removed.stderr
    assert removed.stderr.splitlines()[:2] == ["    Removing `acme/lib` from usages", "     Removed `acme/lib` (path `../lib`)"]
    assert usages(app) == []
    assert set(locked(app)) == {"app"}
    assert installed_names(app) == []


@pytest.mark.parametrize(
    "setup,args,message",
    [
        (lambda d: (d / "empty").mkdir(), ["--dir", "../empty"], "error: unable to find interchange project `{d}/empty`\n"),
        (lambda d: write_project(d / "anon", {"name": "anon", "version": "1.0.0"}, META), ["--dir", "../anon"],
         "error: project `{d}/anon` does not have a publisher,\nwhich is required to add it as a path usage\n"),
        (lambda d: None, ["--dir", "../missing"],
         "error: failed to canonicalize path\n  `../missing`:\n  No such file or directory (os error 2)\n"),
    ],
    ids=["no-project", "no-publisher", "missing"],
)
def test_experimental_add_refusals_write_nothing(home, app, setup, args, message):
    setup(app.parent)
    before = (app / ".project.json").read_bytes()
    done = run_cli(["experimental", "add", *args], home, cwd=app)
    assert (done.code, done.stderr) == (1, message.format(d=app.parent) + NOTE)
    assert (app / ".project.json").read_bytes() == before
    assert not (app / "kestro-lock.toml").exists()


def test_experimental_add_of_a_kpar_without_lock(home, app):
    with zipfile.ZipFile(app.parent / "lib.kpar", "w") as archive:
        archive.writestr(".project.json", json.dumps(info_record("lib", "1.0.0")))
        archive.writestr(".meta.json", json.dumps(META))
    done = run_cli(["experimental", "add", "--kpar-path", "../lib.kpar", "--no-lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert usages(app) == [{"kparPath": "../lib.kpar", "publisher": "acme", "name": "lib"}]


def test_experimental_remove_removes_both_path_kinds_and_no_resource(home, app):
    record = info_record("app", "0.1.0", [
        {"dir": "../lib", "publisher": "acme", "name": "lib"},
        {"resource": LIB},
        {"kparPath": "../lib.kpar", "publisher": "acme", "name": "lib"},
    ])
    (app / ".project.json").write_text(json.dumps(record))
    done = run_cli(["experimental", "remove", "acme", "lib", "--no-lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert done.stderr.splitlines() == [
        "    Removing `acme/lib` from usages",
        "     Removed `acme/lib` (path `../lib`)",
        "     Removed `acme/lib` (path `../lib.kpar`)",
    ]
    assert usages(app) == [{"resource": LIB}]
    again = run_cli(["experimental", "remove", "ACME", "lib", "--no-lock"], home, cwd=app)
    assert again.code == 1
    assert "error: could not find usage for `ACME/lib`\n" in again.stderr


# the lock file after a removal


def dep_locked(name, usages_=()):
    return {
        "publisher": "acme", "name": name, "version": "1.0.0",
        "identifiers": [f"pkg:kestro/acme/{name}"], "usages": list(usages_),
        "sources": [{"remote_git": f"https://example.com/{name}.git"}],
    }


def write_lock(root, projects):
    lines = ['lock_version = "0.5"\n']
    for project in projects:
        lines.append("\n[[project]]\n")
        for key, value in project.items():
            if key == "sources":
                inner = ", ".join(
                    "{ " + ", ".join(f'{k} = {json.dumps(v)}' for k, v in s.items()) + " }" for s in value
                )
                lines.append(f"sources = [{inner}]\n")
            elif value is not None:
                lines.append(f"{key} = {json.dumps(value)}\n")
    (root / "kestro-lock.toml").write_text("".join(lines))


def app_locked(usages_, sources=({"editable": "."},)):
    return {"publisher": "acme", "name": "app", "version": "0.1.0", "identifiers": None,
            "usages": list(usages_), "sources": list(sources)}


DEEP = "pkg:kestro/acme/deep"
OTHER = "pkg:kestro/acme/other"


@pytest.mark.parametrize(
    "lock_projects,app_usages,stays,debug_lines,warning",
    [
        # lib and what only lib reached go.
        ([app_locked([LIB]), dep_locked("lib", [DEEP]), dep_locked("deep")], [LIB], ["app"],
         ["debug: projects removed from lockfile:",
          f'debug:   publisher: Some("acme"), name: lib, first identifier: Some("{LIB}")',
          f'debug:   publisher: Some("acme"), name: deep, first identifier: Some("{DEEP}")'], None),
        # deep is still reached through other.
        ([app_locked([LIB, OTHER]), dep_locked("lib", [DEEP]), dep_locked("other", [DEEP]),
          dep_locked("deep")], [LIB, OTHER], ["app", "other", "deep"],
         ["debug: projects removed from lockfile:",
          f'debug:   publisher: Some("acme"), name: lib, first identifier: Some("{LIB}")'], None),
        # The app's lock entry does not list the removed identifier.
        ([app_locked([OTHER]), dep_locked("other")], [LIB, OTHER], None,
         ["debug: nothing removed from lockfile; dependency used by other project(s)"], None),
        # The app is not an editable root: the lock is left as it is.
        ([app_locked([LIB], [{"editable": "."}, {"remote_git": "https://example.com/app.git"}]), dep_locked("lib")],
         [LIB], None, [],
         "warning: lockfile was not modified, as it does not contain the current project;\n"
         "it is likely corrupt and should be regenerated by removing `kestro-lock.toml`\n"
         "and recreating it with `kestro lock`\n"),
    ],
    ids=["pruned", "still-reached", "not-listed", "not-editable"],
)
def test_prune_cases_of_the_lock_after_a_removal(home, app, lock_projects, app_usages, stays, debug_lines, warning):
    (app / ".project.json").write_text(json.dumps(info_record("app", "0.1.0", [{"resource": u} for u in app_usages])))
    write_lock(app, lock_projects)
    before = (app / "kestro-lock.toml").read_bytes()
    done = run_cli(["-v", "remove", LIB, "--no-sync"], home, cwd=app)
    assert done.code == 0, done.stderr
    lines = done.stderr.splitlines()
    for line in debug_lines:
        assert line in lines, done.stderr
    if warning:
        assert warning in done.stderr
    if stays is None:
        assert (app / "kestro-lock.toml").read_bytes() == before
    else:
        assert [p["name"] for p in lock_of(app)["project"]] == stays
        assert LIB not in locked(app)["app"].get("usages", [])
    assert not (app / ".kestro").exists()


def test_without_a_lock_file_a_removal_makes_a_new_lock(home, app):
    assert add_lib(home, app, "--no-lock").code == 0
    done = run_cli(["remove", LIB, "--no-index", "--no-sync"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert set(locked(app)) == {"app"}
    assert locked(app)["app"]["sources"] == [{"editable": "."}]


@pytest.mark.parametrize(
    "content,message",
    [
        (b"lock_version = [", "error: invalid lockfile `{lock}`:\n"),
        (b'lock_version = "0.5"\n# \xff\n', "error: failed to read lockfile `{lock}`: "),
    ],
    ids=["bad-toml", "not-utf8"],
)
def test_an_unreadable_lock_stops_the_removal_after_the_edit(home, app, content, message):
    (app / ".project.json").write_text(json.dumps(info_record("app", "0.1.0", [{"resource": LIB}])))
    (app / "kestro-lock.toml").write_bytes(content)
    done = run_cli(["remove", LIB], home, cwd=app)
    assert done.code == 1
    assert message.format(lock=app / "kestro-lock.toml") in done.stderr
    assert usages(app) == []
    assert not (app / ".kestro").exists()


# real use


def test_a_new_user_adds_locks_syncs_and_removes_a_library(home, tmp_path):
    write_project(tmp_path / "lib", info_record("lib", "1.0.0"), meta("Lib"))
    (tmp_path / "lib" / "lib.sysml").write_text("package Lib;\n")
    app = tmp_path / "app"
    app.mkdir()
    _kestro_core.do_init_py_local_file("app", "acme", "0.1.0", str(app), None)

    added = add_lib(home, app)
    assert added.code == 0, added.stderr
    assert (app / "kestro.toml").read_text() == ENTRY
    assert usages(app) == [{"resource": LIB}]
    assert set(locked(app)) == {"app", "lib"}
    assert installed_names(app) == ["lib"]
    assert sorted(e["name"] for e in env_entries(app)) == ["app", "lib"]

    lock_text = (app / "kestro-lock.toml").read_bytes()
    env_text = (app / ".kestro" / "env.toml").read_bytes()
    relocked = run_cli(["lock", "--no-index"], home, cwd=app)
    assert (relocked.code, relocked.stdout) == (0, ""), relocked.stderr
    assert (app / "kestro-lock.toml").read_bytes() == lock_text
    synced = run_cli(["sync", "--no-index"], home, cwd=app)
    assert synced.code == 0, synced.stderr
    assert (app / ".kestro" / "env.toml").read_bytes() == env_text

    removed = run_cli(["remove", LIB, "--no-index"], home, cwd=app)
    assert removed.code == 0, removed.stderr
    assert usages(app) == []
    assert not (app / "kestro.toml").exists()
    assert set(locked(app)) == {"app"}
    assert installed_names(app) == []
    assert [e["name"] for e in env_entries(app)] == ["app"]


@pytest.mark.parametrize(
    "flags,message",
    [
        (["--no-lock"], "error: missing project information: "),
        ([], "error: failed to read file\n  `{info}`:\n  No such file or directory (os error 2)\n"),
    ],
    ids=["no-lock", "with-lock"],
)
def test_add_to_a_project_without_its_information_file(home, app, flags, message):
    (app / ".project.json").unlink()
    done = run_cli(["add", "pkg:kestro/acme/xyz", *flags], home, cwd=app)
    assert done.code == 1
    assert message.format(info=app / ".project.json") in done.stderr


SEMANTIC = "https://www.omg.org/spec/KerML/20250201/Semantic-Library.kpar"


def test_a_standard_library_is_locked_from_memory_with_a_note_and_not_installed(home, tmp_path):
    ws = tmp_path / "ws"
    member = write_project(ws / "app", info_record("app", "0.1.0"), META)
    (ws / ".workspace.json").write_text(json.dumps({"projects": [{"path": "app", "iris": ["pkg:kestro/acme/app"]}]}))
    done = run_cli(["add", SEMANTIC, "--no-index"], home, cwd=member)
    assert done.code == 0, done.stderr
    assert "note: SysMLv2/KerML standard libraries will not be installed during sync\n" in done.stderr
    projects = lock_of(member)["project"]
    app_entry = next(p for p in projects if p["name"] == "app")
    assert app_entry["identifiers"] == ["pkg:kestro/acme/app"] and app_entry["usages"] == [SEMANTIC]
    assert any(SEMANTIC in p.get("identifiers", []) for p in projects)
    # No environment yet: it is made in the workspace root, and holds the
    # project alone.
    assert not (member / ".kestro").exists()
    env = tomllib.loads((ws / ".kestro" / "env.toml").read_text())["project"]
    assert [(e["name"], e["editable"]) for e in env] == [("app", True)]
    assert not (ws / ".kestro" / "lib").exists() or not any((ws / ".kestro" / "lib").iterdir())


def test_no_note_with_include_std_or_for_an_ordinary_iri(home, app):
    # Resolved like any project: here through the source given for it.
    with_std = run_cli(["add", SEMANTIC, "--as-local-src", "../lib", "--include-std", "--no-index", "--no-sync"],
                       home, cwd=app)
    assert with_std.code == 0, with_std.stderr
    assert "note:" not in with_std.stderr
    assert SEMANTIC in locked(app)["lib"]["identifiers"]
    plain = add_lib(home, app, "--no-lock")
    assert plain.code == 0 and "note:" not in plain.stderr


def test_remove_by_path_and_a_second_removal(home, app):
    assert run_cli(["add", "--path", "../lib", "--no-lock"], home, cwd=app).code == 0
    first = run_cli(["remove", "--path", "../lib", "--no-lock"], home, cwd=app)
    assert first.code == 0, first.stderr
    assert usages(app) == []
    iri = (app.parent / "lib").as_uri()
    # `rm` is the same command.
    second = run_cli(["rm", iri, "--no-lock"], home, cwd=app)
    assert (second.code, second.stderr) == (
        1, f"    Removing `{iri}` from usages\nerror: could not find usage for `{iri}`\n" + NOTE)


def test_experimental_add_through_a_link_twice_and_without_sync(home, app):
    (app.parent / "link").symlink_to(app.parent / "lib")
    first = run_cli(["experimental", "add", "--dir", "../link", "--no-index", "--no-sync"], home, cwd=app)
    assert first.code == 0, first.stderr
    # The link's target is recorded.
    assert usages(app) == [{"dir": "../lib", "publisher": "acme", "name": "lib"}]
    assert set(locked(app)) == {"app", "lib"} and not (app / ".kestro").exists()
    (app / "kestro-lock.toml").unlink()
    # The same usage again is a change: the lock is made again.
    again = run_cli(["experimental", "add", "--dir", "../lib", "--no-index", "--no-sync"], home, cwd=app)
    assert again.code == 0, again.stderr
    assert "warning: " in again.stderr
    assert usages(app) == [{"dir": "../lib", "publisher": "acme", "name": "lib"}]
    assert set(locked(app)) == {"app", "lib"}


def test_experimental_remove_prunes_the_lock_under_the_normalised_identifier(home, app):
    usage = {"dir": "../lib", "publisher": "Acme", "name": "lib"}
    (app / ".project.json").write_text(json.dumps(info_record("app", "0.1.0", [usage])))
    write_lock(app, [app_locked([LIB]), dep_locked("lib")])
    done = run_cli(["experimental", "remove", "Acme", "lib", "--no-sync"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert done.stderr.splitlines() == ["    Removing `Acme/lib` from usages", "     Removed `Acme/lib` (path `../lib`)"]
    assert usages(app) == []
    assert [p["name"] for p in lock_of(app)["project"]] == ["app"]


@pytest.mark.parametrize(
    "args",
    [
        ["add", LIB, "--as-local-src", "../lib"],
        ["add", LIB, "--as-editable", "../lib"],
        ["experimental", "add", "--dir", "../lib"],
    ],
    ids=["add", "add-editable", "experimental-add"],
)
def test_a_workspace_member_adds_a_sibling(home, tmp_path, args):
    ws = tmp_path / "ws"
    member = write_project(ws / "app", info_record("app", "0.1.0"), META)
    write_project(ws / "lib", info_record("lib", "1.0.0"), meta("Lib"), {"lib.sysml": "package Lib;\n"})
    (ws / ".workspace.json").write_text(json.dumps({"projects": [{"path": "app", "iris": ["pkg:kestro/acme/app"]}]}))
    done = run_cli([*args, "--no-index"], home, cwd=member)
    assert done.code == 0, done.stderr
    kind = "editable" if "--as-editable" in args else "src_path"
    if args[0] == "add":
        # The configuration keeps the path as typed, relative to the member.
        assert tomllib.loads((member / "kestro.toml").read_text())["project"][0]["sources"] == [{kind: "../lib"}]
    # The lock names the sibling from the workspace root, where the sync reads it.
    [lib] = [p for p in lock_of(member)["project"] if p["name"] == "lib"]
    assert [s[kind] for s in lib["sources"]] == ["lib"]
    if kind == "editable":
        # The environment's entry names the sibling itself, so its files are found.
        assert [(e["path"], e["editable"]) for e in env_entries(ws) if e["name"] == "lib"] == [("lib", True)]
        listed = run_cli(["sources"], home, cwd=member)
        assert (listed.code, listed.stdout) == (0, f"{ws / 'lib' / 'lib.sysml'}\n"), listed.stderr
    else:
        assert installed_names(ws) == ["lib"]
    # The member's own entry names the member from the workspace root, so the
    # environment finds its project.
    assert [(e["path"], e.get("workspace")) for e in env_entries(ws) if e["name"] == "app"] == [("app", True)]
    own = run_cli(["env", "sources", "pkg:kestro/acme/app"], home, cwd=member)
    assert own.code == 0, own.stderr
