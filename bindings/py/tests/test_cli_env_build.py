"""`kestro env install` and `kestro build` through `_run_cli`: what each puts
into `.kestro` or `output/`, the standard-library refusal, the checksum an
archive is recorded with, the workspace build and the refusals of a build.
Every invocation runs in a process of its own (cli_runner); local projects
and configured sources stand in for indexes (`--no-index`)."""

import hashlib
import json
import os
import tomllib
import zipfile

import pytest
from cli_runner import run_cli
from index_server import Index
from project_files import info_record, meta, write_project

NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"
META = meta("Part")
SEMANTIC = "https://www.omg.org/spec/KerML/20250201/Semantic-Library.kpar"
STD_WARNING = (
    "warning: it's not recommended to install SysML v2/KerML standard\n"
    f"         library package `{SEMANTIC}`,\n"
    "         as installing it may break other tooling, since standard library\n"
    "         is usually provided by default, and the tool will therefore see two\n"
    "         conflicting copies of the same library;\n"
    "         to proceed anyway, pass `--include-std`\n"
)
WORKSPACE_WARNING_START = (
    "warning: Workspaces are an experimental feature\n"
    "and their behavior may change even with minor\n"
    "releases. For the status of this feature, see\n"
)


def part_project(root, name, version, usage=()):
    """A project exporting one package of its own, `P_<root name>`, from
    `part.sysml`."""
    symbol = f"P_{root.name}"
    return write_project(root, info_record(name, version, usage), meta(index={symbol: "part.sysml"}),
                         {"part.sysml": f"package {symbol};\n"})


def write_kpar(path, name, version, usage=(), folder=""):
    """An archive of the project, below `folder` when one is given."""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(folder + ".project.json", json.dumps(info_record(name, version, usage)))
        z.writestr(folder + ".meta.json", json.dumps(META))
        z.writestr(folder + "part.sysml", "package Part;\n")
    return path


def env_projects(root):
    return tomllib.loads((root / ".kestro" / "env.toml").read_text()).get("project", [])


def installed_names(root):
    return sorted((p["name"], p["version"]) for p in env_projects(root))


def configure_lib(where, source):
    """A kestro.toml in `where` naming `pkg:kestro/acme/lib` by a local source."""
    (where / "kestro.toml").write_text(
        f'[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\nsources = [{{ src_path = "{source}" }}]\n')


# env install


@pytest.mark.parametrize("quiet", [False, True], ids=["warned", "quiet"])
@pytest.mark.parametrize("by_path", [False, True], ids=["iri", "path"])
def test_env_install_refuses_a_standard_library_with_success(home, tmp_path, quiet, by_path):
    work = tmp_path / "work"
    work.mkdir()
    args = ["env", "install", SEMANTIC, "--no-index"]
    if by_path:
        # A valid project at the path changes nothing: it is not read.
        args += ["--path", str(part_project(tmp_path / "semantic", "Semantic", "1.0.0"))]
    if quiet:
        args.append("-q")
    done = run_cli(args, home, cwd=work)
    assert (done.code, done.stdout) == (0, "")
    if quiet:
        assert done.stderr == ""
    else:
        assert done.stderr.endswith(STD_WARNING), done.stderr
    # The environment is made before the refusal and stays empty.
    assert env_projects(work) == []
    assert not (work / ".kestro" / "lib").exists() or not any((work / ".kestro" / "lib").iterdir())


def test_env_install_of_a_standard_library_with_include_std_is_not_refused(home, tmp_path):
    kpar = write_kpar(tmp_path / "semantic.kpar", "Semantic", "1.0.0")
    done = run_cli(["env", "install", SEMANTIC, "--path", str(kpar), "--no-deps", "--include-std"], home,
                   cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert "not recommended" not in done.stderr
    [entry] = env_projects(tmp_path)
    assert entry["identifiers"] == [SEMANTIC]


# An archive may hold its project in one top folder.
@pytest.mark.parametrize("folder", ["", "repo-1/"], ids=["top level", "top folder"])
def test_env_install_of_a_kpar_records_the_archive_digest(home, tmp_path, folder):
    kpar = write_kpar(tmp_path / "lib.kpar", "lib", "1.0.0", folder=folder)
    done = run_cli(["env", "install", "pkg:kestro/acme/other-name", "--path", "lib.kpar", "--no-deps"], home,
                   cwd=tmp_path)
    assert (done.code, done.stdout) == (0, ""), done.stderr
    assert "  Installing `pkg:kestro/acme/other-name` 1.0.0\n" in done.stderr
    [entry] = env_projects(tmp_path)
    # The IRI given names the project, whatever its own records say.
    assert entry["identifiers"] == ["pkg:kestro/acme/other-name"]
    assert entry["kpar_cksum"] == hashlib.sha256(kpar.read_bytes()).hexdigest()
    assert (tmp_path / ".kestro" / entry["path"] / "part.sysml").read_text() == "package Part;\n"

    again = run_cli(["env", "install", "pkg:kestro/acme/other-name", "--path", "lib.kpar", "--no-deps"], home,
                    cwd=tmp_path)
    assert again.code == 1
    assert "already installed" in again.stderr
    forced = run_cli(["env", "install", "pkg:kestro/acme/other-name", "--path", "lib.kpar", "--no-deps",
                      "--allow-overwrite"], home, cwd=tmp_path)
    assert forced.code == 0, forced.stderr
    assert len(env_projects(tmp_path)) == 1


@pytest.mark.parametrize(
    "make,extra,error",
    [
        (lambda p: os.mkfifo(p), [], "path `{path}` is neither a directory nor a file"),
        (lambda p: None, [], "failed to get metadata for\n  `{path}`:\n  No such file or directory (os error 2)"),
        (lambda p: p.mkdir(), [], "missing project info"),
        (lambda p: part_project(p, "lib", "1.0.0"), ["1.0"], "given version 1.0 does not match project version 1.0.0"),
    ],
    ids=["fifo", "missing", "no-project-json", "version-mismatch"],
)
def test_env_install_path_failures(home, tmp_path, make, extra, error):
    path = tmp_path / "thing"
    make(path)
    done = run_cli(["env", "install", "pkg:kestro/acme/lib", *extra, "--path", str(path), "--no-deps"], home,
                   cwd=tmp_path)
    assert (done.code, done.stdout) == (1, "")
    assert done.stderr.endswith("error: " + error.format(path=path) + "\n" + NOTE), done.stderr
    # The environment was set up first and holds nothing.
    assert env_projects(tmp_path) == []


def test_env_install_path_with_dependencies_installs_them_too(home, tmp_path):
    part_project(tmp_path / "lib", "lib", "1.0.0")
    part_project(tmp_path / "app", "app", "0.1.0", [{"resource": "pkg:kestro/acme/lib"}])
    configure_lib(tmp_path, "lib")
    done = run_cli(["env", "install", "pkg:kestro/acme/app", "0.1.0", "--path", "app", "--no-index"], home,
                   cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert installed_names(tmp_path) == [("app", "0.1.0"), ("lib", "1.0.0")]
    assert not (tmp_path / "kestro-lock.toml").exists()


def test_env_install_path_keeps_the_project_when_a_dependency_fails(home, tmp_path):
    part_project(tmp_path / "app", "app", "0.1.0", [{"resource": "pkg:kestro/acme/nowhere"}])
    done = run_cli(["env", "install", "pkg:kestro/acme/app", "--path", "app", "--no-index"], home, cwd=tmp_path)
    assert done.code == 1
    assert installed_names(tmp_path) == [("app", "0.1.0")]


def test_env_install_by_iri_locks_in_memory_and_does_not_prune(home, tmp_path):
    part_project(tmp_path / "base", "base", "2.0.0")
    part_project(tmp_path / "lib", "lib", "1.0.0", [{"resource": "pkg:kestro/acme/base"}])
    (tmp_path / "kestro.toml").write_text(
        '[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\nsources = [{ src_path = "lib" }]\n'
        '[[project]]\nidentifiers = ["pkg:kestro/acme/base"]\nsources = [{ src_path = "base" }]\n')
    kept = run_cli(["env", "install", "pkg:kestro/acme/kept", "--path", str(write_kpar(tmp_path / "k.kpar", "kept",
                                                                                        "3.0.0")), "--no-deps"],
                   home, cwd=tmp_path)
    assert kept.code == 0, kept.stderr

    done = run_cli(["env", "install", "pkg:kestro/acme/lib", "^1.0", "--no-index"], home, cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert installed_names(tmp_path) == [("base", "2.0.0"), ("kept", "3.0.0"), ("lib", "1.0.0")]
    assert not (tmp_path / "kestro-lock.toml").exists()


def test_env_install_by_iri_in_a_workspace_member_below_the_root(home, tmp_path):
    # The member's configured path is relative to the member; the sync reads
    # the lock from the workspace root.
    ws = tmp_path / "ws"
    part_project(ws / "app", "app", "0.1.0")
    part_project(ws / "lib", "lib", "1.0.0")
    (ws / ".workspace.json").write_text(json.dumps({"projects": [{"path": "app", "iris": ["pkg:kestro/acme/app"]}]}))
    (ws / "app" / "kestro.toml").write_text(
        '[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\nsources = [{ src_path = "../lib" }]\n')
    done = run_cli(["env", "install", "pkg:kestro/acme/lib", "--no-index"], home, cwd=ws / "app")
    assert done.code == 0, done.stderr
    assert installed_names(ws) == [("lib", "1.0.0")]


def test_env_install_by_iri_with_a_version_that_is_no_requirement(home, tmp_path):
    done = run_cli(["env", "install", "pkg:kestro/acme/lib", "not a version", "--no-index"], home, cwd=tmp_path)
    assert (done.code, done.stdout) == (1, "")
    assert env_projects(tmp_path) == []


def publish_archives(served, tmp_path, name, versions, usage=()):
    """`acme/<name>` in `versions` (newest first) on the index, each as a
    real archive with its size and digest."""
    entries = []
    for version in versions:
        archive = write_kpar(tmp_path / f"{name}-{version}.kpar", name, version, usage).read_bytes()
        base = f"/idx/acme/{name}/{version}/"
        served.documents[base + "project.kpar"] = archive
        served.documents[base + ".project.json"] = json.dumps(info_record(name, version, usage))
        served.documents[base + ".meta.json"] = json.dumps(META)
        entries.append({"version": version, "usage": list(usage), "kpar_size": len(archive),
                        "kpar_digest": "sha256:" + hashlib.sha256(archive).hexdigest()})
    served.documents[f"/idx/acme/{name}/versions.json"] = json.dumps({"versions": entries})


@pytest.fixture
def index(tmp_path):
    """An index serving `acme/lib` 1.1.0 and 1.0.0, each using the KerML
    semantic library, and `acme/pre` with pre-releases only."""
    served = Index()
    publish_archives(served, tmp_path, "lib", ["1.1.0", "1.0.0"], [{"resource": SEMANTIC}])
    publish_archives(served, tmp_path, "pre", ["2.0.0-rc.2", "2.0.0-rc.1"])
    yield served
    served.close()


@pytest.mark.parametrize("requirement,version", [([], "1.1.0"), (["~1.0"], "1.0.0")], ids=["latest", "requirement"])
def test_env_install_by_iri_from_an_index(home, tmp_path, index, requirement, version):
    work = tmp_path / "work"
    work.mkdir()
    done = run_cli(["env", "install", "pkg:kestro/acme/lib", *requirement, "--default-index", index.url], home, cwd=work)
    assert (done.code, done.stdout) == (0, ""), done.stderr
    # The standard library the project uses is noted, not installed.
    assert ("note: SysML v2/KerML standard library packages will not be installed during sync,\n"
            "      since they should be provided by the tooling. If you want to install them,\n"
            "      pass `--include-std` flag\n") in done.stderr
    [entry] = env_projects(work)
    assert (entry["name"], entry["version"], entry["identifiers"]) == ("lib", version, ["pkg:kestro/acme/lib"])
    assert entry["kpar_cksum"] == archive_digest(index, "lib", version)
    assert entry["usages"] == [SEMANTIC]


def test_env_install_by_iri_with_no_index_asks_none(home, tmp_path, index):
    (tmp_path / "kestro.toml").write_text(f'[[index]]\nname = "local"\nurl = "{index.url}"\n')
    done = run_cli(["env", "install", "pkg:kestro/acme/lib", "--no-index"], home, cwd=tmp_path)
    assert (done.code, done.stdout) == (1, "")
    assert index.requests == []
    assert env_projects(tmp_path) == []


def archive_digest(index, name, version):
    return hashlib.sha256(index.documents[f"/idx/acme/{name}/{version}/project.kpar"]).hexdigest()


# `--no-deps` by IRI picks one version with the version choice that `clone`
# uses; until that choice is part of this build the road refuses to run.
def test_env_install_no_deps_by_iri_installs_the_latest_release_alone(home, tmp_path, index):
    args = ["env", "install", "pkg:kestro/acme/lib", "--no-deps", "--default-index", index.url]
    done = run_cli(args, home, cwd=tmp_path)
    assert (done.code, done.stdout) == (0, ""), done.stderr
    assert "  Installing `pkg:kestro/acme/lib` 1.1.0\n" in done.stderr
    assert "note:" not in done.stderr
    [entry] = env_projects(tmp_path)
    assert (entry["name"], entry["version"]) == ("lib", "1.1.0")
    assert entry["kpar_cksum"] == archive_digest(index, "lib", "1.1.0")

    again = run_cli(args, home, cwd=tmp_path)
    assert again.code == 1
    assert "already installed" in again.stderr
    other = run_cli(["env", "install", "pkg:kestro/acme/lib", "1.0.0", "--no-deps", "--allow-multiple",
                     "--default-index", index.url], home, cwd=tmp_path)
    assert other.code == 0, other.stderr
    assert installed_names(tmp_path) == [("lib", "1.0.0"), ("lib", "1.1.0")]


@pytest.mark.parametrize(
    "args,error",
    [
        (["pkg:kestro/acme/pre"],
         "interchange project `IRI `pkg:kestro/acme/pre`` has no released version,\n"
         "only pre-releases (2.0.0-rc.1, 2.0.0-rc.2); pass the version to use one of them"),
        (["pkg:kestro/acme/lib", "1.2"], "failed to parse given version 1.2 as SemVer: "),
        (["pkg:kestro/acme/lib", "3.0.0"], "unable to find interchange project `IRI `pkg:kestro/acme/lib`` version 3.0.0"),
    ],
    ids=["only-pre-releases", "not-one-version", "missing-version"],
)
def test_env_install_no_deps_by_iri_failures(home, tmp_path, index, args, error):
    done = run_cli(["env", "install", *args, "--no-deps", "--default-index", index.url], home, cwd=tmp_path)
    assert (done.code, done.stdout) == (1, "")
    assert "error: " + error in done.stderr, done.stderr
    assert env_projects(tmp_path) == []


def test_env_install_no_deps_by_iri_takes_a_pre_release_by_name(home, tmp_path, index):
    done = run_cli(["env", "install", "pkg:kestro/acme/pre", "2.0.0-rc.1", "--no-deps", "--default-index", index.url],
                   home, cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert installed_names(tmp_path) == [("pre", "2.0.0-rc.1")]


def test_env_install_by_iri_takes_a_short_version_as_a_requirement(home, tmp_path, index):
    done = run_cli(["env", "install", "pkg:kestro/acme/lib", "1.0", "--default-index", index.url], home, cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert installed_names(tmp_path) == [("lib", "1.1.0")]


def test_env_install_in_a_workspace_makes_the_environment_in_its_root(home, tmp_path):
    ws = tmp_path / "ws"
    member = part_project(ws / "app", "app", "0.1.0")
    (ws / ".workspace.json").write_text(json.dumps({"projects": [{"path": "app", "iris": ["pkg:kestro/acme/app"]}]}))
    done = run_cli(["env", "install", SEMANTIC, "--no-index"], home, cwd=member)
    assert done.code == 0, done.stderr
    assert (ws / ".kestro" / "env.toml").is_file()
    assert not (member / ".kestro").exists()


# build


def archive_names(path):
    with zipfile.ZipFile(path) as z:
        return sorted(z.namelist())


@pytest.mark.parametrize("where", [".", "sub"])
def test_build_writes_the_default_archive_into_output(home, tmp_path, where):
    root = part_project(tmp_path / "util", "data-kit.util", "0.3.0")
    (root / "sub").mkdir()
    done = run_cli(["build"], home, cwd=root / where)
    assert (done.code, done.stdout) == (0, ""), done.stderr
    archive = root / "output" / "data_kit_util-0.3.0.kpar"
    assert sorted(os.listdir(root / "output")) == [archive.name]
    assert {".project.json", ".meta.json", "part.sysml"} <= set(archive_names(archive))


def test_build_with_a_path_writes_there(home, tmp_path):
    root = part_project(tmp_path / "util", "util", "1.0.0")
    done = run_cli(["build", "my.kpar"], home, cwd=root)
    assert done.code == 0, done.stderr
    assert (root / "my.kpar").is_file() and not (root / "output").exists()


def test_build_of_a_workspace_builds_every_member(home, tmp_path):
    ws = tmp_path / "ws"
    part_project(ws / "a", "alpha", "1.0.0")
    part_project(ws / "b", "beta", "2.0.0")
    (ws / ".workspace.json").write_text(json.dumps({"projects": [
        {"path": "a", "iris": ["pkg:kestro/acme/alpha"]},
        {"path": "b", "iris": ["pkg:kestro/acme/beta"]},
    ]}))
    done = run_cli(["build"], home, cwd=ws)
    assert (done.code, done.stdout) == (0, ""), done.stderr
    assert WORKSPACE_WARNING_START in done.stderr
    assert sorted(os.listdir(ws / "output")) == ["alpha-1.0.0.kpar", "beta-2.0.0.kpar"]

    # A member builds into the workspace's output directory as well.
    (ws / "output" / "alpha-1.0.0.kpar").unlink()
    member = run_cli(["build"], home, cwd=ws / "a")
    assert member.code == 0, member.stderr
    assert "Workspaces are an experimental feature" not in member.stderr
    assert (ws / "output" / "alpha-1.0.0.kpar").is_file() and not (ws / "a" / "output").exists()


def test_build_of_a_workspace_stops_at_the_first_failing_member(home, tmp_path):
    ws = tmp_path / "ws"
    part_project(ws / "a", "alpha", "1.0.0")
    (ws / "b").mkdir()
    (ws / ".workspace.json").write_text(json.dumps({"projects": [
        {"path": "a", "iris": ["pkg:kestro/acme/alpha"]},
        {"path": "b", "iris": ["pkg:kestro/acme/beta"]},
    ]}))
    done = run_cli(["build", "out"], home, cwd=ws)
    assert done.code == 1
    assert done.stderr.endswith("error: missing project info file `.project.json`\n" + NOTE), done.stderr
    assert os.listdir(ws / "out") == ["alpha-1.0.0.kpar"]


PATH_USAGE_ERROR = (
    "error: project includes a path usage `../lib`,\n"
    "which is unlikely to be available on other computers at the same path\n"
    "to build anyway, pass `--allow-path-usage`\n"
)


def test_build_refuses_a_path_usage_with_a_hint(home, tmp_path):
    part_project(tmp_path / "lib", "lib", "1.0.0")
    root = part_project(tmp_path / "app", "app", "0.1.0", [{"dir": "../lib", "publisher": "acme", "name": "lib"}])
    done = run_cli(["build"], home, cwd=root)
    assert (done.code, done.stdout) == (1, "")
    assert done.stderr.endswith(PATH_USAGE_ERROR + NOTE), done.stderr
    assert not any((root / "output").iterdir())

    allowed = run_cli(["build", "--allow-path-usage"], home, cwd=root)
    assert allowed.code == 0, allowed.stderr
    assert (root / "output" / "app-0.1.0.kpar").is_file()

    # A refused build takes the archive of an earlier build away: it could
    # otherwise be published by mistake.
    again = run_cli(["build"], home, cwd=root)
    assert again.code == 1
    assert not any((root / "output").iterdir())


@pytest.mark.parametrize(
    "setup,args,error",
    [
        (lambda root: None, ["build"], "unable to find interchange project in current directory"),
        (lambda root: part_project(root, "util", "1.0.0") and (root / "output").write_text("x"), ["build"],
         "failed to create directory\n  `{root}/output`:\n  File exists (os error 17)"),
        (lambda root: (root / ".workspace.json").write_text('{"projects": []}'), ["build", "missing/out"],
         "failed to create directory\n  `missing/out`:\n  No such file or directory (os error 2)"),
    ],
    ids=["outside", "output-is-a-file", "nested-missing-directory"],
)
def test_build_failures(home, tmp_path, setup, args, error):
    root = tmp_path / "root"
    root.mkdir()
    setup(root)
    done = run_cli(args, home, cwd=root)
    assert (done.code, done.stdout) == (1, "")
    assert done.stderr.endswith("error: " + error.format(root=root) + "\n" + NOTE), done.stderr


def test_a_build_failing_during_its_progress_prints_the_error_on_a_line_of_its_own(home, tmp_path):
    root = write_project(tmp_path / "util", info_record("util", "1.0.0"),
                         meta(index={"A": "a.sysml", "B": "b.sysml"}), {"a.sysml": "package A;\n"})
    done = run_cli(["build"], home, cwd=root)
    assert (done.code, done.stdout) == (1, "")
    progress = "\rupdating file metadata (1/2)\rupdating file metadata (2/2)\n"
    error = f"error: failed to open file\n  `{root / 'b.sysml'}`:\n  No such file or directory (os error 2)\n"
    assert done.stderr.endswith(progress + error + NOTE), repr(done.stderr)


def test_build_of_an_empty_workspace_makes_only_the_output_directory(home, tmp_path):
    (tmp_path / ".workspace.json").write_text('{"projects": []}')
    done = run_cli(["build"], home, cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert done.stderr.startswith(WORKSPACE_WARNING_START)
    assert os.listdir(tmp_path / "output") == []


def test_a_warning_during_the_build_progress_follows_the_progress_before_it(home, tmp_path):
    sources = {"a.sysml": "package A;\n", "b.sysml": "package B; package C;\n", "c.sysml": "package D;\n"}
    root = write_project(tmp_path / "util", info_record("util", "1.0.0"),
                         meta(index={"A": "a.sysml", "B": "b.sysml", "D": "c.sysml"}), sources)
    done = run_cli(["build", "--keep-index"], home, cwd=root)
    assert done.code == 0, done.stderr
    before = "\rupdating file checksums (1/3)\rupdating file checksums (2/3)"
    assert before + "warning" in done.stderr, repr(done.stderr)
    assert done.stderr.endswith("\rupdating file checksums (3/3)\n"), repr(done.stderr)
