"""A new user's first session with the command line, every step through
`_run_cli` in a process of its own (cli_runner): an application and a
library made with `init`, the library's file included, the library added
to the application as a local source tree, then `lock` and `sync` run
again, the application built into a KPAR and described by `info`; the
files each step leaves are checked as a user would find them. No index is
asked (`--no-index`)."""

import json
import tomllib
import zipfile

import pytest
from cli_runner import run_cli

LIB_IRI = "pkg:kestro/acme/lib"


def test_init_add_lock_sync(home, tmp_path):
    def kestro(*args, cwd=tmp_path):
        done = run_cli(list(args), home, cwd=cwd)
        assert (done.code, done.stdout) == (0, ""), done.stderr
        return done.stderr

    assert kestro("init", "app", "--publisher", "acme") == "    Creating interchange project `app`\n"
    assert kestro("init", "lib", "--publisher", "acme") == "    Creating interchange project `lib`\n"
    app, lib = tmp_path / "app", tmp_path / "lib"
    (lib / "lib.sysml").write_text("package Lib;\n")
    kestro("include", "lib.sysml", cwd=lib)

    added = kestro("add", LIB_IRI, "--as-local-src", "../lib", "--no-index", cwd=app)
    assert f"      Adding usage: IRI `{LIB_IRI}`\n" in added
    assert f"  Installing `{LIB_IRI}` 0.0.1\n" in added

    # The source is recorded for the IRI, relative to the application.
    config = tomllib.loads((app / "kestro.toml").read_text())
    assert config["project"] == [{"identifiers": [LIB_IRI], "sources": [{"src_path": "../lib"}]}]
    assert json.loads((app / ".project.json").read_text()) == {
        "name": "app", "publisher": "acme", "version": "0.0.1", "usage": [{"resource": LIB_IRI}]}

    def check_lock_and_env():
        lock = tomllib.loads((app / "kestro-lock.toml").read_text())
        assert lock["lock_version"] == "0.5"
        app_entry, lib_entry = lock["project"]
        assert (app_entry["name"], app_entry["usages"], app_entry["sources"]) == (
            "app", [LIB_IRI], [{"editable": "."}])
        assert (lib_entry["name"], lib_entry["version"], lib_entry["identifiers"], lib_entry["exports"]) == (
            "lib", "0.0.1", [LIB_IRI], ["Lib"])
        [source] = lib_entry["sources"]
        assert source["src_path"] == "../lib" and len(source["checksum"]) == 64

        env = tomllib.loads((app / ".kestro" / "env.toml").read_text())
        installed, editable = env["project"]
        assert (installed["name"], installed["path"], installed["identifiers"]) == (
            "lib", "lib/acme-lib_0.0.1", [LIB_IRI])
        assert installed["src_cksum"] == source["checksum"]
        assert (editable["name"], editable["path"], editable["editable"]) == ("app", ".", True)
        copy = app / ".kestro" / "lib" / "acme-lib_0.0.1"
        assert sorted(p.name for p in copy.iterdir()) == [".meta.json", ".project.json", "lib.sysml"]
        assert (copy / "lib.sysml").read_text() == "package Lib;\n"
        return lock

    before = check_lock_and_env()
    # Locking and syncing again changes nothing.
    assert kestro("lock", "--no-index", cwd=app) == ""
    assert kestro("sync", "--no-index", cwd=app).endswith("nothing to do: env is already up to date\n")
    assert check_lock_and_env() == before

    built = run_cli(["build"], home, cwd=app)
    assert built.code == 0, built.stderr
    kpar = app / "output" / "app-0.0.1.kpar"
    assert sorted(p.name for p in (app / "output").iterdir()) == ["app-0.0.1.kpar"]
    with zipfile.ZipFile(kpar) as archive:
        assert json.loads(archive.read(".project.json"))["usage"] == [{"resource": LIB_IRI}]
        assert ".meta.json" in archive.namelist()

    described = run_cli(["info"], home, cwd=app)
    assert described.code == 0, described.stderr
    assert "app" in described.stdout.splitlines()[0]
    assert described.stdout.endswith(f"Usages:\n    IRI `{LIB_IRI}`\n")
