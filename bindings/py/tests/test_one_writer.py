"""One writer at a time per project and environment. Every command that
changes a project's records or its lock file holds the project's lock file
(`.kestro-project.lock` in its root), every command that changes an
environment the environment's (`.kestro-env.lock` inside `.kestro`), until its
last write; a second writer waits, says once what for, and Ctrl-C ends the
wait as it ends any command. Readers never wait."""

import contextlib
import fcntl
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import tomllib

import pytest
from cli_runner import cli_env, run_cli
from index_server import Index
from project_files import info_record, meta, write_project
from test_cli_env_build import publish_archives
from test_interrupt import DEFAULT_SIGINT

WAITING = "waiting for file lock on"
NO_INDEX = {"use_config": False, "no_index": True}
PROJECT_LOCK = ".kestro-project.lock"
ENV_LOCK = ".kestro/.kestro-env.lock"


@contextlib.contextmanager
def held(path):
    """Holds the lock file at `path` as a command of another process does,
    and lets it go as such a command does (the environment's lock lives in
    the environment directory, made first)."""
    path.parent.mkdir(exist_ok=True)
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.unlink(path)
        os.close(fd)


class Child:
    """A fresh interpreter running `code` in `cwd`; its standard error goes
    to a file the test reads while it runs."""

    def __init__(self, code, cwd, home, err_path, stdin=None, stdout=subprocess.DEVNULL):
        self.err_path = err_path
        with open(err_path, "wb") as err:
            self.proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd,
                                         env=cli_env(home), stdin=stdin, stdout=stdout, stderr=err)

    def stderr(self):
        return self.err_path.read_text("utf-8", "replace")

    def wait_for(self, text, seconds=60):
        """Whether `text` appeared on standard error before the process
        ended or the time passed."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.stderr():
                return True
            if self.proc.poll() is not None:
                return text in self.stderr()
            time.sleep(0.02)
        return False

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def finish(self, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        finally:
            self.kill()
        return self.proc.returncode, self.stderr()


def cli_code(args):
    return f"""
        {DEFAULT_SIGINT}
        import sys
        import _kestro_core
        sys.exit(_kestro_core._run_cli({["kestro", *args]!r}))
    """


def python_code(call):
    """`call` (an expression over `km`) with INFO records on standard
    error; a `KeyboardInterrupt` ends the process with code 3."""
    return f"""
        {DEFAULT_SIGINT}
        import logging
        import sys
        logging.basicConfig(level=logging.INFO, stream=sys.stderr)
        import _kestro_core as km
        try:
            {call}
        except KeyboardInterrupt:
            sys.stderr.write("KeyboardInterrupt raised\\n")
            sys.exit(3)
    """


def usages(root):
    return json.loads((root / ".project.json").read_text())["usage"]


@pytest.fixture
def app(tmp_path):
    """A project `acme/app` without usages holding `a.sysml`, and beside it
    a project `acme/lib` to install by path."""
    root = write_project(tmp_path / "app", info_record("app", "1.0.0"), meta("A"), {"a.sysml": "package A;\n"})
    write_project(tmp_path / "lib", info_record("lib", "1.0.0"), meta(), {})
    return root


def locked(home, root):
    done = run_cli(["lock", "--no-index"], home, cwd=root)
    assert done.code == 0, done.stderr


def synced(home, root):
    done = run_cli(["sync", "--no-index"], home, cwd=root)
    assert done.code == 0, done.stderr


def installed_lib(home, root):
    done = run_cli(["env", "install", "pkg:kestro/acme/lib", "--path", "../lib", "--no-index", "--no-deps"], home,
                   cwd=root)
    assert done.code == 0, done.stderr


def with_usage(home, root):
    (root / ".project.json").write_text(json.dumps(info_record("app", "1.0.0", [{"resource": "pkg:kestro/acme/xyz"}])))


def nothing(home, root):
    pass


APP = "str(__import__('pathlib').Path.cwd())"

# Each writer: what it needs done first, its code, the lock it waits on.
WRITERS = {
    "add": (nothing, cli_code(["add", "pkg:kestro/acme/xyz", "--no-lock"]), PROJECT_LOCK),
    "remove": (with_usage, cli_code(["remove", "pkg:kestro/acme/xyz", "--no-lock"]), PROJECT_LOCK),
    "experimental add": (nothing, cli_code(["experimental", "add", "--dir", "../lib", "--no-lock"]), PROJECT_LOCK),
    "include": (nothing, cli_code(["include", "a.sysml"]), PROJECT_LOCK),
    "exclude": (nothing, cli_code(["exclude", "a.sysml"]), PROJECT_LOCK),
    "info --set": (nothing, cli_code(["info", "version", "--set", "2.0.0"]), PROJECT_LOCK),
    "lock": (nothing, cli_code(["lock", "--no-index"]), PROJECT_LOCK),
    "sync (lock file)": (nothing, cli_code(["sync", "--no-index"]), PROJECT_LOCK),
    "sync (environment)": (locked, cli_code(["sync", "--no-index"]), ENV_LOCK),
    "build": (nothing, cli_code(["build"]), PROJECT_LOCK),
    "env install": (nothing, cli_code(["env", "install", "pkg:kestro/acme/lib", "--path", "../lib", "--no-index",
                                       "--no-deps"]), ENV_LOCK),
    "env uninstall": (installed_lib, cli_code(["env", "uninstall", "pkg:kestro/acme/lib"]), ENV_LOCK),
    "do_add_py": (nothing, python_code(f"km.do_add_py({APP}, 'pkg:kestro/acme/xyz', None)"), PROJECT_LOCK),
    "do_add_usage_py": (nothing, python_code(f"km.do_add_usage_py({APP}, {{'resource': 'pkg:kestro/acme/xyz', 'version_constraint': None}})"),
                        PROJECT_LOCK),
    "do_remove_py": (with_usage, python_code(f"km.do_remove_py({APP}, 'pkg:kestro/acme/xyz')"), PROJECT_LOCK),
    "do_set_usage_constraint_py": (with_usage, python_code(
        f"km.do_set_usage_constraint_py({APP}, 'pkg:kestro/acme/xyz', '1.0')"), PROJECT_LOCK),
    "do_include_py": (nothing, python_code(f"km.do_include_py({APP}, 'a.sysml', True, True, None)"), PROJECT_LOCK),
    "do_exclude_py": (nothing, python_code(f"km.do_exclude_py({APP}, 'a.sysml')"), PROJECT_LOCK),
    "do_build_py": (nothing, python_code(f"km.do_build_py('out.kpar', {APP}, None)"), PROJECT_LOCK),
    "do_lock_py": (nothing, python_code(f"km.do_lock_py({APP}, {NO_INDEX!r}, None, [], True)"), PROJECT_LOCK),
    "do_sync_py (lock file)": (locked, python_code(f"km.do_sync_py({APP}, None, {NO_INDEX!r}, None, [], False)"),
                               PROJECT_LOCK),
    "do_sync_py (environment)": (locked, python_code(
        f"km.do_sync_py({APP}, None, {NO_INDEX!r}, None, [], False)"), ENV_LOCK),
    "do_env_install_path_py": (installed_lib, python_code(
        f"km.do_env_install_path_py({APP} + '/.kestro', 'pkg:kestro/acme/lib', '../lib')"), ENV_LOCK),
    # Another spelling of the one directory waits for the same lock.
    "do_env_install_path_py (.kestro/.)": (installed_lib, python_code(
        f"km.do_env_install_path_py({APP} + '/.kestro/.', 'pkg:kestro/acme/lib', '../lib')"), ENV_LOCK),
}


@pytest.mark.parametrize("writer", WRITERS)
def test_a_writer_waits_for_the_holder_saying_so_once_then_does_its_work(home, tmp_path, app, writer):
    prepare, code, lock_name = WRITERS[writer]
    prepare(home, app)
    lock_file = app / lock_name
    with held(lock_file):
        child = Child(code, app, home, tmp_path / "stderr")
        try:
            assert child.wait_for(WAITING), child.stderr()
            # Many rounds of looking again, each of which could repeat it.
            time.sleep(0.2)
            assert child.proc.poll() is None
        except BaseException:
            child.kill()
            raise
    code, stderr = child.finish()
    assert code == 0, stderr
    assert stderr.count(WAITING) == 1, stderr
    assert f"{WAITING} `{lock_file}`" in stderr
    assert not lock_file.exists()


@pytest.mark.parametrize("front", ["cli", "python"])
@pytest.mark.parametrize("lock_name", [PROJECT_LOCK, ENV_LOCK])
def test_ctrl_c_ends_the_wait_with_the_interrupted_result(home, tmp_path, app, front, lock_name):
    locked(home, app)
    before = {p: p.read_bytes() for p in (app / ".project.json", app / "kestro-lock.toml")}
    if lock_name == PROJECT_LOCK:
        code = (cli_code(["add", "pkg:kestro/acme/xyz", "--no-lock"]) if front == "cli"
                else python_code(f"km.do_add_py({APP}, 'pkg:kestro/acme/xyz', None)"))
    else:
        code = (cli_code(["sync", "--no-index"]) if front == "cli"
                else python_code(f"km.do_sync_py({APP}, None, {NO_INDEX!r}, None, [], False)"))
    with held(app / lock_name):
        child = Child(code, app, home, tmp_path / "stderr")
        try:
            assert child.wait_for(WAITING), child.stderr()
            child.proc.send_signal(signal.SIGINT)
        finally:
            code, stderr = child.finish()
    if front == "cli":
        assert code == 130, stderr
        assert stderr.endswith("error: interrupted\n"), stderr
    else:
        assert code == 3, stderr
        assert "KeyboardInterrupt raised" in stderr
    assert {p: p.read_bytes() for p in before} == before
    assert not (app / ".kestro" / "env.toml").exists()


def test_readers_never_wait(home, tmp_path, app):
    synced(home, app)
    code = f"""
        import sys
        import _kestro_core as km
        app = {str(app)!r}
        for args in (["print-root"], ["info"], ["info", "version"], ["sources"], ["env", "list"]):
            assert km._run_cli(["kestro", *args]) == 0, args
        km.do_lock_py(app, {NO_INDEX!r}, None, [], False)
        km.do_env_projects_py(app + "/.kestro")
        km.do_info_py_path(app)
        km.do_root_py(app)
    """
    with held(app / PROJECT_LOCK), held(app / ENV_LOCK):
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=app, env=cli_env(home),
                              capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert WAITING not in done.stderr


ROUNDS = 20


def edit_loop(front, verb, prefix):
    """A process that, for each line it reads, adds or removes the usage
    `pkg:kestro/acme/<prefix><round>` and answers with a line."""
    if front == "cli":
        call = f"""assert _kestro_core._run_cli(["kestro", {verb!r}, iri, "--no-lock"]) == 0"""
    else:
        call = f"_kestro_core.do_{verb}_py('.', iri{', None' if verb == 'add' else ''})"
    return f"""
        import sys
        import _kestro_core
        for at in range({ROUNDS}):
            sys.stdin.readline()
            iri = "pkg:kestro/acme/{prefix}" + str(at)
            {call}
            print("done", flush=True)
    """


@pytest.mark.parametrize("front", ["cli", "python"])
def test_an_add_and_a_remove_at_once_lose_no_edit(home, tmp_path, app, front):
    removed = [{"resource": f"pkg:kestro/acme/rem{at}"} for at in range(ROUNDS)]
    (app / ".project.json").write_text(json.dumps(info_record("app", "1.0.0", removed)))
    children = [Child(edit_loop(front, verb, prefix), app, home, tmp_path / f"{verb}.err", stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE) for verb, prefix in (("add", "add"), ("remove", "rem"))]
    try:
        # Both edits of a round start together.
        for _ in range(ROUNDS):
            for child in children:
                child.proc.stdin.write(b"go\n")
                child.proc.stdin.flush()
            for child in children:
                line = child.proc.stdout.readline()
                while line not in (b"done\n", b""):
                    line = child.proc.stdout.readline()
                assert line == b"done\n", child.stderr()
    finally:
        for child in children:
            child.proc.stdin.close()
        results = [child.finish() for child in children]
    assert [code for code, _ in results] == [0, 0], results
    assert usages(app) == [{"resource": f"pkg:kestro/acme/add{at}"} for at in range(ROUNDS)]


def env_trees(root):
    """The trees `env.toml` lists (editable entries aside) and the trees
    under `lib/`."""
    env = root / ".kestro"
    listed = tomllib.loads((env / "env.toml").read_text()).get("project", [])
    named = {(env / p["path"]).resolve() for p in listed if not p.get("editable")}
    present = {p.resolve() for p in (env / "lib").iterdir() if not p.name.startswith(".")}
    return named, present, sorted(p["name"] for p in listed if not p.get("editable"))


def test_two_syncs_of_different_locks_at_once_leave_one_of_them_installed(home, tmp_path, app):
    served = Index()
    try:
        publish_archives(served, tmp_path, "lib", ["1.0.0"])
        publish_archives(served, tmp_path, "other", ["1.0.0"])
        resolution = {"use_config": False, "default_index": [served.url]}
        texts = {}
        for name in ("lib", "other"):
            (app / ".project.json").write_text(
                json.dumps(info_record("app", "1.0.0", [{"resource": f"pkg:kestro/acme/{name}"}])))
            texts[name] = lock_text(home, app, resolution)
        slow = "/idx/acme/lib/1.0.0/project.kpar"
        served.dripping.add(slow)
        syncs = []
        try:
            for name in ("lib", "other"):
                call = f"km.do_sync_py({APP}, {texts[name]!r}, {resolution!r}, None, [], False)"
                syncs.append(Child(python_code(call), app, home, tmp_path / f"{name}.err"))
                if name == "lib":
                    deadline = time.monotonic() + 60
                    while slow not in served.requests and time.monotonic() < deadline:
                        time.sleep(0.02)
                    assert slow in served.requests, syncs[0].stderr()
            # The second waits for the first, which is still installing.
            syncs[1].wait_for(WAITING)
        finally:
            served.dripping.clear()
            results = [child.finish() for child in syncs]
    finally:
        served.close()
    assert [code for code, _ in results] == [0, 0], results
    assert results[1][1].count(WAITING) == 1, results[1][1]
    named, present, names = env_trees(app)
    assert named == present
    assert names == ["other"]


def lock_text(home, root, resolution):
    """The lock of the project at `root` as `do_lock_py` makes it, not
    written."""
    code = f"""
        import sys
        import _kestro_core as km
        sys.stdout.write(km.do_lock_py({str(root)!r}, {resolution!r}, None, [], False)[0])
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=cli_env(home), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_a_sync_and_an_install_through_another_spelling_take_turns(home, tmp_path, app):
    """A sync of the project (its `.kestro`) and an install into the same
    directory spelled `.kestro/.` at once: the second waits for the first on
    the one lock, and both sets of trees end up listed and whole."""
    served = Index()
    files = {f"f{i}.sysml": f"package P{i};\n" + "// x\n" * 200 for i in range(200)}
    write_project(tmp_path / "big", info_record("big", "1.0.0"),
                  meta(index={f"P{i}": f"f{i}.sysml" for i in range(200)}), files)
    try:
        publish_archives(served, tmp_path, "lib", ["1.0.0"])
        resolution = {"use_config": False, "default_index": [served.url]}
        (app / ".project.json").write_text(
            json.dumps(info_record("app", "1.0.0", [{"resource": "pkg:kestro/acme/lib"}])))
        text = lock_text(home, app, resolution)
        slow = "/idx/acme/lib/1.0.0/project.kpar"
        served.dripping.add(slow)
        sync = Child(python_code(f"km.do_sync_py({APP}, {text!r}, {resolution!r}, None, [], False)"), app, home,
                     tmp_path / "sync.err")
        install = None
        try:
            deadline = time.monotonic() + 60
            while slow not in served.requests and time.monotonic() < deadline:
                time.sleep(0.02)
            assert slow in served.requests, sync.stderr()
            install = Child(python_code(
                f"km.do_env_install_path_py({APP} + '/.kestro/.', 'pkg:kestro/acme/big', '../big')"),
                app, home, tmp_path / "install.err")
            assert install.wait_for(WAITING), install.stderr()
            assert sync.proc.poll() is None, "the sync ended before the install waited for it"
        finally:
            served.dripping.clear()
            results = [child.finish() for child in (sync, install) if child]
    finally:
        served.close()
    assert [code for code, _ in results] == [0, 0], results
    assert results[1][1].count(WAITING) == 1, results[1][1]
    assert f"{WAITING} `{app / ENV_LOCK}`" in results[1][1], results[1][1]
    named, present, names = env_trees(app)
    assert named == present
    assert names == ["big", "lib"]
    env = app / ".kestro"
    [big] = [p for p in (env / "lib").iterdir() if "big" in p.name]
    assert {p.name: p.read_text() for p in big.glob("*.sysml")} == files
    [lib] = [p for p in (env / "lib").iterdir() if "lib" in p.name]
    assert (lib / ".project.json").is_file()
    assert not [p for p in env.iterdir() if p.name.startswith(".kestro-staging-")]
