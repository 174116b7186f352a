"""A file a command reads whole is read only when it is a regular file of
bounded size. A FIFO where it is looked for (which would wait for a writer),
a link to /dev/zero (which never ends) and a directory each end the command
at once with an error naming the file, and nothing is written. Every run is
a process of its own, with a time-out far above its expected time (the
point: it ends) and its address space capped (the point: it does not grow
without bound)."""

import json
import os
import zipfile

import pytest

from cli_runner import run_python_code
from project_files import META, info_record, tree_state, write_project

LIB = "pkg:kestro/acme/lib"
# Far above what any of these runs takes; a read that waits never ends.
TIMEOUT = 60
# Far above what any of these runs needs; reading /dev/zero exceeds it.
MEMORY_CAP = 2 << 30

# The sanitizers reserve terabytes of address space for their shadow memory,
# so a sanitized run goes without the cap (the time-out still holds).
CAPPED = "" if os.environ.get("KESTRO_SANITIZED") else f"""
    import resource
    resource.setrlimit(resource.RLIMIT_AS, ({MEMORY_CAP}, {MEMORY_CAP}))
"""


def run_capped_cli(args, home, cwd):
    code = CAPPED + f"""
    import sys
    import _kestro_core
    sys.exit(_kestro_core._run_cli({["kestro", *args]!r}))
    """
    return run_python_code(code, home, cwd=cwd, timeout=TIMEOUT)


def plant(path, kind):
    """A FIFO, a link to /dev/zero or a directory at `path`."""
    if path.is_symlink() or path.is_file():
        path.unlink()
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "zero":
        path.symlink_to("/dev/zero")
    else:
        path.mkdir()


def write_kpar(path, name, version):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(".project.json", json.dumps(info_record(name, version)))
        z.writestr(".meta.json", json.dumps(META))
    return path


def app_project(tmp_path):
    return write_project(tmp_path / "app", info_record("app", "0.1.0", [{"resource": LIB}]), META)


def env_toml(tmp_path, home):
    root = app_project(tmp_path)
    (root / ".kestro").mkdir()
    return root, root / ".kestro" / "env.toml", ["env", "list"]


def lock_for(args):
    def make(tmp_path, home):
        root = app_project(tmp_path)
        return root, root / "kestro-lock.toml", args
    return make


def project_json(tmp_path, home):
    root = app_project(tmp_path)
    return root, root / ".project.json", ["add", "pkg:kestro/acme/other", "--no-index"]


def readme(name):
    def make(tmp_path, home):
        root = write_project(tmp_path / "util", info_record("util", "1.0.0"), META)
        return root, root / name, ["build"]
    return make


def index_list(relative, args):
    def make(tmp_path, home):
        kpar = write_kpar(tmp_path / "lib.kpar", "lib", "1.0.0")
        assert run_capped_cli(["index", "init", "--index-root", "idx"], home, tmp_path).code == 0
        added = run_capped_cli(["index", "add", "--kpar-path", str(kpar), "--index-root", "idx"], home, tmp_path)
        assert added.code == 0, added.stderr
        write_kpar(tmp_path / "lib2.kpar", "lib", "2.0.0")
        return tmp_path, tmp_path / "idx" / relative, [*args, "--index-root", "idx"]
    return make


# Each place: how to make it, and how a link to /dev/zero there is refused
# where that is not by what it leads to: as a link, below the tree the
# command holds open (never followed), or as leading out of the project
# whose archive would carry it.
BELOW_TREE = "is a symbolic link (to `/dev/zero`), which is not followed"
OUT_OF_PROJECT = "a symbolic link leads outside the project directory, to `/dev/zero`"
PLACES = {
    "env.toml-env-list": (env_toml, None),
    "lock-sync": (lock_for(["sync", "--no-index"]), None),
    "lock-remove": (lock_for(["remove", LIB, "--no-index"]), None),
    "project.json-add": (project_json, None),
    "readme-build": (readme("README.md"), OUT_OF_PROJECT),
    "changelog-build": (readme("CHANGELOG.md"), OUT_OF_PROJECT),
    "index.json-add": (index_list("index.json", ["index", "add", "--kpar-path", "lib2.kpar"]), BELOW_TREE),
    "versions.json-add": (index_list("acme/lib/versions.json", ["index", "add", "--kpar-path", "lib2.kpar"]),
                          BELOW_TREE),
    "versions.json-yank": (index_list("acme/lib/versions.json",
                                      ["index", "yank", "pkg:kestro/acme/lib", "--version", "1.0.0"]), BELOW_TREE),
}

WHAT = {"fifo": "not a regular file (a FIFO)", "zero": "not a regular file (a character device)",
        "dir": "Is a directory (os error 21)"}


def written(root):
    """What a run may have changed below `root`; a build's output directory
    (made before the build starts) counts only with an archive in it."""
    state = tree_state(root)
    return {path: what for path, what in state.items() if not (path.endswith("/output") and what == "/")}


@pytest.mark.parametrize("kind", list(WHAT))
@pytest.mark.parametrize("place", list(PLACES))
def test_a_command_refuses_a_file_it_cannot_read_whole(home, tmp_path, place, kind):
    make, link_refusal = PLACES[place]
    cwd, path, args = make(tmp_path, home)
    plant(path, kind)
    root = tmp_path / "app" if (tmp_path / "app").exists() else cwd
    before = written(root)
    done = run_capped_cli(args, home, cwd)
    assert done.code != 0, done.stderr
    what = link_refusal if link_refusal and kind == "zero" else WHAT[kind]
    assert path.name in done.stderr and what in done.stderr, done.stderr
    assert written(root) == before


@pytest.mark.parametrize("kind", list(WHAT))
def test_model_source_refuses_an_ignore_file_it_cannot_read_whole(tmp_path, kind):
    project = tmp_path / "project"
    (project / "models").mkdir(parents=True)
    (project / "models" / "a.sysml").write_text("package A;")
    plant(project / "models" / ".ignore", kind)
    code = CAPPED + """
    import _plovik_ext
    try:
        print(_plovik_ext.resolve_model_source(["models"], [], []))
    except RuntimeError as error:
        print("error:", error)
    """
    done = run_python_code(code, tmp_path, cwd=project, timeout=TIMEOUT)
    assert done.code == 0, done.stderr
    if kind == "dir":
        # A directory where an ignore file may stand is no ignore file.
        assert "a.sysml" in done.stdout
    else:
        assert done.stdout.startswith("error:") and ".ignore" in done.stdout, done.stdout
        assert WHAT[kind] in done.stdout, done.stdout


@pytest.mark.parametrize("kind", list(WHAT))
def test_an_environment_function_refuses_an_env_toml_it_cannot_read_whole(tmp_path, km_import, kind):
    env = tmp_path / ".kestro"
    env.mkdir()
    plant(env / "env.toml", kind)
    code = CAPPED + f"""
    {km_import}
    try:
        print(km.do_env_projects_py({str(env)!r}))
    except Exception as error:
        print("error:", error)
    """
    done = run_python_code(code, tmp_path, cwd=tmp_path, timeout=TIMEOUT)
    assert done.code == 0, done.stderr
    assert done.stdout.startswith("error:") and "env.toml" in done.stdout and WHAT[kind] in done.stdout, done.stdout
    assert sorted(os.listdir(env)) == ["env.toml"]


# A file the command finds in a project made a link to the process's own
# environment: refused by what it is (no file of the project), the refusal
# naming it, and no value of the environment in anything the command writes.
SECRET = "secret-value-3f9a1c7e"
REFUSED = "not a regular file (a pseudo-file of the kernel)"


def config_for(args):
    def make(tmp_path, home):
        return app_project(tmp_path), tmp_path / "app" / "kestro.toml", args
    return make


def record_for(name, args):
    def make(tmp_path, home):
        root = app_project(tmp_path)
        return root, root / name, args
    return make


def env_toml_for(args):
    def make(tmp_path, home):
        root, path, _ = env_toml(tmp_path, home)
        return root, path, args
    return make


KERNEL_FILE_PLACES = {
    "env.toml-env-list": env_toml_for(["env", "list"]),
    "env.toml-sync": env_toml_for(["sync", "--no-index"]),
    "lock-sync": lock_for(["sync", "--no-index"]),
    "lock-remove": lock_for(["remove", LIB, "--no-index"]),
    "kestro.toml-lock": config_for(["lock", "--no-index"]),
    "kestro.toml-sync": config_for(["sync", "--no-index"]),
    "project.json-lock": record_for(".project.json", ["lock", "--no-index"]),
    "meta.json-lock": record_for(".meta.json", ["lock", "--no-index"]),
}


@pytest.mark.parametrize("target", ["/proc/self/environ", "/proc/self/cmdline"])
@pytest.mark.parametrize("place", list(KERNEL_FILE_PLACES))
def test_a_command_refuses_a_link_to_the_kernels_files(home, tmp_path, place, target):
    cwd, path, args = KERNEL_FILE_PLACES[place](tmp_path, home)
    if path.exists() or path.is_symlink():
        path.unlink()
    path.symlink_to(target)
    before = written(cwd)
    # The secret is in the environment and on the command line of the run.
    code = CAPPED + f"""
    import sys
    import _kestro_core
    sys.exit(_kestro_core._run_cli({["kestro", *args]!r}))
    """ + f"# {SECRET}\n"
    done = run_python_code(code, home, cwd=cwd, env={"KESTRO_TEST_SECRET": SECRET, "OTHER_SECRET": SECRET},
                           timeout=TIMEOUT)
    assert done.code != 0, done.stderr
    assert path.name in done.stderr and REFUSED in done.stderr, done.stderr
    assert SECRET not in done.stdout + done.stderr
    assert written(cwd) == before


# A document of one megabyte on one line that fails to parse: the error
# quotes a short slice of it, never the line.
MEGABYTE = 1 << 20
ONE_LINE_DOCUMENTS = {
    "kestro-lock.toml": ("lock-version = " + "x" * MEGABYTE, ["sync", "--no-index"], "TOML parse error"),
    "kestro.toml": ("[[project]] " + "y" * MEGABYTE, ["lock", "--no-index"], "TOML parse error"),
    ".project.json": (json.dumps(info_record("app", "0.1.0", description="z" * MEGABYTE, maintainer="m" * MEGABYTE)),
                      ["lock", "--no-index"], "invalid type: string"),
}


@pytest.mark.parametrize("name", list(ONE_LINE_DOCUMENTS))
def test_a_parse_error_quotes_a_bounded_slice(home, tmp_path, name):
    text, args, error = ONE_LINE_DOCUMENTS[name]
    root = app_project(tmp_path)
    (root / name).write_text(text)
    done = run_capped_cli(args, home, root)
    assert done.code != 0
    assert error in done.stderr and name in done.stderr, done.stderr[:2000]
    assert len(done.stdout + done.stderr) < 4096, done.stderr[:2000]
