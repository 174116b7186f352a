"""Roots the user names (a project path, an index root, a configuration
file's folder, an archive's folder, a new project's place, the temporary
directory) are taken with their links followed: a link at the root, a link
above it, a relative or absolute spelling, a trailing slash and
`/proc/self/fd/N` all reach the same directory. A command that makes its
target (init, clone, index init, an archive's folder) still refuses a link
standing at the target itself. Roots the product finds inside a tree (a
project's `.kestro` and `output`, an index's publisher folders) stay
refused when they are links, and the refusal says what to do. Command
lines run through `_run_cli` in a process of their own (cli_runner); the
Python functions run in this process."""

import json
import os
import subprocess
import zipfile

import pytest
from cli_runner import run_cli
from project_files import META, info_record, meta, write_project

LIB = "pkg:kestro/acme/lib"
ADVICE = "which is not followed; replace the link by a directory"


def spell(tmp_path, real, how, base):
    """`real` (a directory below tmp_path/real) spelled `how`, relative ones
    from `base`: through a link standing at it, through a link to its
    parent, or by a descriptor open on it in this process."""
    if how == "proc-fd":
        fd = os.open(real, os.O_RDONLY | os.O_DIRECTORY)
        return f"/proc/self/fd/{fd}"
    if how.startswith("link-at-root"):
        link = tmp_path / "lnk"
        if not link.is_symlink():
            link.symlink_to(real)
    else:
        via = tmp_path / "via"
        if not via.is_symlink():
            via.symlink_to(real.parent)
        link = via / real.name
    text = str(link) if how.endswith("absolute") else os.path.relpath(link, base)
    return text + "/" if how.endswith("slash") else text


# Every spelling of an existing root; the Python functions take the
# descriptor's path as well.
CLI_SPELLINGS = ["link-at-root", "link-at-root-absolute", "link-at-root-slash", "link-above",
                 "link-above-absolute", "link-above-slash"]
PY_SPELLINGS = CLI_SPELLINGS + ["proc-fd"]


def part_project(root, name="util", version="1.0.0"):
    return write_project(root, info_record(name, version), meta(index={"P": "part.sysml"}),
                         {"part.sysml": "package P;\n"})


def usages_of(root):
    return json.loads((root / ".project.json").read_text())["usage"]


# ------------------------------------------------------ the Python functions


def py_add(km, spelled, real, tmp_path):
    part_project(real)
    assert km.do_add_py(spelled, LIB, None) is True
    assert usages_of(real) == [{"resource": LIB}]


def py_include(km, spelled, real, tmp_path):
    part_project(real)
    (real / "more.sysml").write_text("package More;\n")
    km.do_include_py(spelled, "more.sysml", True, True, None)
    assert "more.sysml" in (real / ".meta.json").read_text()


def py_build_project(km, spelled, real, tmp_path):
    part_project(real)
    km.do_build_py(str(tmp_path / "util.kpar"), spelled, None)
    assert zipfile.is_zipfile(tmp_path / "util.kpar")


def py_init(km, spelled, real, tmp_path):
    real.mkdir(parents=True, exist_ok=True)
    km.do_init_py_local_file("demo", "acme", "1.0.0", spelled)
    assert json.loads((real / ".project.json").read_text())["name"] == "demo"


PY_CALLS = {"do_add_py": py_add, "do_include_py": py_include, "do_build_py project": py_build_project,
            "do_init_py_local_file": py_init}


@pytest.mark.parametrize("how", PY_SPELLINGS)
@pytest.mark.parametrize("call", PY_CALLS.values(), ids=PY_CALLS)
def test_python_functions_follow_the_links_of_a_root_the_user_names(km, tmp_path, monkeypatch, call, how):
    real = tmp_path / "real" / "root"
    monkeypatch.chdir(tmp_path)
    if how == "proc-fd":
        real.mkdir(parents=True)
    spelled = spell(tmp_path, real, how, tmp_path)
    try:
        call(km, spelled, real, tmp_path)
    finally:
        if how == "proc-fd":
            os.close(int(spelled.rsplit("/", 1)[1]))
    # The links are still links; nothing took their place.
    for link in ("lnk", "via"):
        assert not (tmp_path / link).exists() or (tmp_path / link).is_symlink()


@pytest.mark.parametrize("how", ["link-above", "link-above-absolute"])
def test_an_archive_is_written_through_a_link_above_its_folder(km, tmp_path, monkeypatch, how):
    project = part_project(tmp_path / "util")
    (tmp_path / "real" / "out").mkdir(parents=True)
    monkeypatch.chdir(tmp_path)
    spelled = spell(tmp_path, tmp_path / "real" / "out", how, tmp_path)
    km.do_build_py(os.path.join(spelled, "util.kpar"), str(project), None)
    assert zipfile.is_zipfile(tmp_path / "real" / "out" / "util.kpar")


# ------------------------------------------------------------ command lines


def write_kpar(path, name, version):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(".project.json", json.dumps(info_record(name, version)))
        z.writestr(".meta.json", json.dumps(meta()))
    return path


def cli_index_add(home, tmp_path, real, how):
    assert run_cli(["index", "init", "--index-root", str(real)], home, cwd=tmp_path).code == 0
    kpar = write_kpar(tmp_path / "xlib.kpar", "xlib", "1.0.0")
    spelled = spell(tmp_path, real, how, tmp_path)
    done = run_cli(["index", "add", "--kpar-path", str(kpar), "--index-root", spelled], home, cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert (real / "acme" / "xlib" / "1.0.0").is_dir()


def cli_config_file(home, tmp_path, real, how):
    write_project(tmp_path / "lib", info_record("lib", "1.0.0"), meta("Lib"), {"lib.sysml": "package Lib;\n"})
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    real.mkdir(parents=True)
    spelled = spell(tmp_path, real, how, app)
    config = os.path.join(spelled, "kestro.toml")
    done = run_cli(["--config-file", config, "add", LIB, "--as-local-src", "../lib", "--no-lock"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert 'src_path = "../lib"' in (real / "kestro.toml").read_text()


CLI_COMMANDS = {"index add --index-root": cli_index_add, "--config-file": cli_config_file}


@pytest.mark.parametrize("how", CLI_SPELLINGS)
@pytest.mark.parametrize("command", CLI_COMMANDS.values(), ids=CLI_COMMANDS)
def test_command_lines_follow_the_links_of_a_root_the_user_names(home, tmp_path, command, how):
    command(home, tmp_path, tmp_path / "real" / "root", how)


# What a command makes through a link above its target, and where it lands.
MADE_TARGETS = {
    "init": (lambda target, source: ["init", target, "--publisher", "acme"], ".project.json"),
    "clone": (lambda target, source: ["clone", "--path", str(source), "-t", target, "--no-deps", "--no-index"],
              ".project.json"),
    "index init": (lambda target, source: ["index", "init", "--index-root", target], "index.json"),
    "build": (lambda target, source: ["build", os.path.join(target, "util.kpar")], "util.kpar"),
}


@pytest.mark.parametrize("how", ["link-above", "link-above-absolute", "link-above-slash"])
@pytest.mark.parametrize("command", MADE_TARGETS)
def test_a_target_is_made_through_a_link_above_it(home, tmp_path, command, how):
    source = part_project(tmp_path / "util")
    real = tmp_path / "real" / "made"
    (tmp_path / "real").mkdir()
    if command == "build":
        real.mkdir()
    args, made = MADE_TARGETS[command]
    cwd = source if command == "build" else tmp_path
    done = run_cli(args(spell(tmp_path, real, how, cwd), source), home, cwd=cwd)
    assert done.code == 0, done.stderr
    assert (real / made).is_file()
    assert (tmp_path / "via").is_symlink()


# ------------------------------------------------ a linked temporary directory


def git(*args, cwd):
    subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True,
                   env={"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
                        "GIT_COMMITTER_EMAIL": "t@t", "HOME": str(cwd), "PATH": "/usr/bin:/bin"})


@pytest.fixture
def linked_tmp(tmp_path):
    """TMPDIR as a link to a directory elsewhere."""
    (tmp_path / "scratch").mkdir()
    (tmp_path / "tmp").symlink_to("scratch")
    return {"TMPDIR": str(tmp_path / "tmp")}


def test_a_kpar_installs_through_a_linked_temporary_directory(home, tmp_path, linked_tmp):
    kpar = write_kpar(tmp_path / "lib.kpar", "lib", "1.0.0")
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    done = run_cli(["env", "install", LIB, "--path", str(kpar), "--no-index", "--no-deps"], home, cwd=app,
                   env=linked_tmp)
    assert done.code == 0, done.stderr
    assert "lib" in (app / ".kestro" / "env.toml").read_text()


def test_a_git_usage_is_cloned_through_a_linked_temporary_directory(home, tmp_path, linked_tmp):
    work = part_project(tmp_path / "gitwork", "gp", "0.3.0")
    git("init", "-q", "-b", "main", cwd=work)
    git("add", ".", cwd=work)
    git("commit", "-q", "-m", "project", cwd=work)
    url = f"git+file://{work}"
    app = write_project(tmp_path / "app", info_record("app", "0.1.0", usage=[{"resource": url}]), META)
    done = run_cli(["lock", "--no-index"], home, cwd=app, env=linked_tmp)
    assert done.code == 0, done.stderr
    assert url in (app / "kestro-lock.toml").read_text()


# ------------------------------------------------------- roots found in a tree


def found_output(home, tmp_path, victim):
    root = part_project(tmp_path / "util")
    (root / "output").symlink_to(victim)
    return run_cli(["build"], home, cwd=root), "util/output", ", or name the place explicitly with `kestro build <PATH>`"


def found_environment(home, tmp_path, victim):
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    (app / ".kestro").symlink_to(victim)
    return run_cli(["sync", "--no-index"], home, cwd=app), "app/.kestro", ""


def found_publisher(home, tmp_path, victim):
    kpar = write_kpar(tmp_path / "xlib.kpar", "xlib", "1.0.0")
    assert run_cli(["index", "init", "--index-root", "idx"], home, cwd=tmp_path).code == 0
    (tmp_path / "idx" / "acme").symlink_to(victim)
    done = run_cli(["index", "add", "--kpar-path", str(kpar), "--index-root", "idx"], home, cwd=tmp_path)
    return done, "idx/acme", ""


FOUND = {"build output": found_output, "environment": found_environment, "index publisher": found_publisher}


@pytest.mark.parametrize("found", FOUND.values(), ids=FOUND)
def test_a_link_found_in_a_tree_is_refused_with_what_to_do(home, tmp_path, found):
    victim = tmp_path / "victim"
    victim.mkdir()
    (victim / "kept.txt").write_text("kept")
    done, link, explicit = found(home, tmp_path, victim)
    assert done.code != 0, done.stderr
    assert f"{link}` is a symbolic link (to `{victim}`), {ADVICE}{explicit}\n" in done.stderr, done.stderr
    assert sorted(p.name for p in victim.iterdir()) == ["kept.txt"]
