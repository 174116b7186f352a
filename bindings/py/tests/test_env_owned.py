"""A command that writes an environment holds its directory: a link at
`.kestro` is refused before anything is locked or written there, the trees
an install stages, and the archives a sync downloads, stay inside the
environment (a killed install or sync leaves nothing in the temporary area,
and the next sync sweeps what it left), and a Ctrl-C ends a large prune
between trees."""

import hashlib
import io
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import zipfile

import pytest
from cli_runner import cli_env, run_cli
from index_server import Index
from project_files import info_record, meta, write_project
from test_interrupt import DEFAULT_SIGINT

LIB = "pkg:kestro/acme/lib"
INSTALL_LIB = ["env", "install", LIB, "--path", "../lib", "--no-index", "--no-deps"]


def snapshot(root):
    """Every path below `root` with the bytes of each file."""
    return {str(p.relative_to(root)): (p.read_bytes() if p.is_file() else None) for p in sorted(root.rglob("*"))}


@pytest.fixture
def linked(home, tmp_path):
    """A project `other` with `acme/lib` installed in its environment, and a
    project `app` whose `.kestro` is a link to that environment."""
    write_project(tmp_path / "lib", info_record("lib", "1.0.0"), meta("L"), {"l.sysml": "package L;\n"})
    other = write_project(tmp_path / "other", info_record("other", "1.0.0"), meta(), {})
    done = run_cli(INSTALL_LIB, home, cwd=other)
    assert done.code == 0, done.stderr
    app = write_project(tmp_path / "app", info_record("app", "1.0.0"), meta(), {})
    os.symlink("../other/.kestro", app / ".kestro")
    return app, other / ".kestro"


WRITERS = {
    "sync": ["sync", "--no-index"],
    "env install": INSTALL_LIB,
    "env uninstall": ["env", "uninstall", LIB],
}


@pytest.mark.parametrize("args", WRITERS.values(), ids=WRITERS)
def test_a_link_at_the_environment_is_refused_by_every_writer(home, linked, args):
    app, environment = linked
    before = snapshot(environment)
    done = run_cli(args, home, cwd=app)
    assert done.code != 0, done.stderr
    assert f"`{app / '.kestro'}` is a symbolic link (to `../other/.kestro`), which is not followed" in done.stderr
    assert snapshot(environment) == before


@pytest.mark.parametrize("call", ["install", "sync"])
def test_a_link_at_the_environment_is_refused_by_the_python_functions(home, linked, call):
    app, environment = linked
    before = snapshot(environment)
    if call == "install":
        code = f"km.do_env_install_path_py({str(app / '.kestro')!r}, {LIB!r}, {str(app.parent / 'lib')!r})"
    else:
        locked = run_cli(["lock", "--no-index"], home, cwd=app)
        assert locked.code == 0, locked.stderr
        code = f"km.do_sync_py({str(app)!r}, None, {{'use_config': False, 'no_index': True}}, None, [], False)"
    program = f"""
        import _kestro_core as km
        km._register_errors(**dict.fromkeys(
            ['project', 'env', 'resolution', 'not_found', 'auth', 'index_protocol', 'solve', 'sync'], RuntimeError))
        try:
            {code}
        except (OSError, RuntimeError) as e:
            print(e)
        else:
            raise SystemExit("no error")
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(program)], cwd=app, env=cli_env(home),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "is a symbolic link (to `../other/.kestro`), which is not followed" in done.stdout
    assert snapshot(environment) == before


def test_a_killed_install_leaves_nothing_in_the_temporary_area(home, tmp_path):
    files = {f"f{i}.sysml": f"package P{i};\n" + "x" * 4096 for i in range(3000)}
    write_project(tmp_path / "lib", info_record("lib", "1.0.0"),
                  meta(index={f"P{i}": f"f{i}.sysml" for i in range(3000)}), files)
    app = write_project(tmp_path / "app", info_record("app", "1.0.0"), meta(), {})
    (app / ".kestro").mkdir()
    (app / ".kestro" / "env.toml").write_text('version = "0.1"\n')
    temp = tmp_path / "temp"
    temp.mkdir()
    program = f"""
        import _kestro_core as km
        km.do_env_install_path_py({str(app / '.kestro')!r}, {LIB!r}, {str(tmp_path / 'lib')!r})
    """
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(program)], cwd=app,
                             env=cli_env(home, {"TMPDIR": str(temp)}), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        staging = []
        while not staging and child.poll() is None and time.monotonic() < deadline:
            staging = [p for p in (app / ".kestro").iterdir() if p.name.startswith(".kestro-staging-")]
        assert staging, "no staging directory seen in the environment"
        child.kill()
    finally:
        if child.poll() is None:
            child.kill()
        child.wait()
    assert list(temp.iterdir()) == []
    done = run_cli(["sync", "--no-index"], home, cwd=app)
    assert done.code == 0, done.stderr
    assert not [p for p in (app / ".kestro").iterdir() if p.name.startswith(".kestro-staging-")]


def kpar_bytes(name, version):
    """A KPAR of `acme/<name>` at `version`, its records and a model file."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as kpar:
        kpar.writestr(".project.json", json.dumps(info_record(name, version)))
        kpar.writestr(".meta.json", json.dumps(meta(name.title())))
        kpar.writestr(f"{name}.sysml", f"package {name.title()};\n" + "// x\n" * 50)
    return data.getvalue()


def index_kpar_lock(server, archives):
    """A lock of the project `app` (editable) and one project per archive
    (name -> bytes), each an `index_kpar` of `server`."""
    text = ('lock_version = "0.5"\n\n[[project]]\nname = "app"\nversion = "1.0.0"\n'
            'identifiers = ["pkg:kestro/acme/app"]\nsources = [{ editable = "." }]\n')
    for name, data in archives.items():
        text += (f'\n[[project]]\npublisher = "acme"\nname = "{name}"\nversion = "1.0.0"\n'
                 f'identifiers = ["pkg:kestro/acme/{name}"]\n'
                 f'sources = [{{ index_kpar = "{server.base}/kpars/{name}.kpar", kpar_size = {len(data)}, '
                 f'kpar_digest = "{hashlib.sha256(data).hexdigest()}" }}]\n')
    return text


def staging_dirs(env):
    return [p for p in env.iterdir() if p.name.startswith(".kestro-staging-")] if env.is_dir() else []


@pytest.mark.parametrize("count", [1, 3], ids=["one download", "downloads ahead"])
def test_a_sync_killed_mid_download_leaves_nothing_in_the_temporary_area(home, tmp_path, count):
    server = Index()
    try:
        archives = {f"k{i}": kpar_bytes(f"k{i}", "1.0.0") for i in range(count)}
        for name, data in archives.items():
            server.documents[f"/kpars/{name}.kpar"] = data
            # Each archive stalls mid-body, a byte now and then.
            server.dripping.add(f"/kpars/{name}.kpar")
        server.drip_pause = 0.2
        app = write_project(tmp_path / "app", info_record("app", "1.0.0"), meta(), {})
        (app / "kestro-lock.toml").write_text(index_kpar_lock(server, archives))
        env = app / ".kestro"
        temp = tmp_path / "temp"
        temp.mkdir()
        program = f"""
            import _kestro_core as km
            km.do_sync_py({str(app)!r}, None, {{"use_config": False, "no_index": True}}, None, [], False)
        """
        child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(program)], cwd=app,
                                 env=cli_env(home, {"TMPDIR": str(temp)}), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        try:
            # Killed once an archive is arriving (its download has made its
            # directory; a small archive itself is kept in memory), wherever
            # that directory is made.
            deadline = time.monotonic() + 60
            arriving = []
            while not arriving and child.poll() is None and time.monotonic() < deadline:
                arriving = [p for d in [*staging_dirs(env), temp] for p in d.glob(".tmp*")]
            assert arriving, "no download seen"
            child.send_signal(signal.SIGKILL)
        finally:
            if child.poll() is None:
                child.kill()
            child.wait()
        assert not [p.name for p in temp.iterdir() if p.name.startswith(".tmp")]
        assert list(temp.iterdir()) == []
        assert staging_dirs(env), "the killed sync left its staging folder"
        server.dripping.clear()
        done = run_cli(["sync", "--no-index"], home, cwd=app, env={"TMPDIR": str(temp)})
        assert done.code == 0, done.stderr
        assert staging_dirs(env) == []
        for name in archives:
            assert list((env / "lib").glob(f"*{name}*/{name}.sysml")), sorted(env.rglob("*"))
    finally:
        server.close()


TREES = 2000


def test_ctrl_c_ends_a_large_prune_promptly(home, tmp_path):
    app = write_project(tmp_path / "app", info_record("app", "1.0.0"), meta(), {})
    done = run_cli(["lock", "--no-index"], home, cwd=app)
    assert done.code == 0, done.stderr
    env = app / ".kestro"
    lib = env / "lib"
    lib.mkdir(parents=True)
    entries = []
    for i in range(TREES):
        tree = lib / f"p{i}"
        tree.mkdir()
        for j in range(10):
            (tree / f"f{j}.sysml").write_text("package P;\n")
        entries.append(f'\n[[project]]\nname = "p{i}"\nversion = "1.0.0"\npath = "lib/p{i}"\n'
                       f'identifiers = ["pkg:kestro/acme/p{i}"]\n')
    (env / "env.toml").write_text('version = "0.1"\n' + "".join(entries))
    # A watcher thread sends Ctrl-C once the first tree has gone; the main
    # thread reports how long the sync took to end after it.
    program = f"""
        {DEFAULT_SIGINT}
        import os, signal, sys, threading, time
        import _kestro_core as km
        sent = []
        def watch():
            while len(os.listdir({str(lib)!r})) >= {TREES}:
                time.sleep(0.001)
            sent.append(time.monotonic())
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
        threading.Thread(target=watch, daemon=True).start()
        try:
            km.do_sync_py({str(app)!r}, None, {{"use_config": False, "no_index": True}}, None, [], False)
        except KeyboardInterrupt:
            print(time.monotonic() - sent[0])
        else:
            raise SystemExit("not interrupted")
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(program)], cwd=app, env=cli_env(home),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    left = [p.name for p in lib.iterdir()]
    assert left, "the prune ran to its end"
    # It ends within moments of the Ctrl-C; the bound is many times that, so
    # that a slow or loaded machine meets it.
    assert float(done.stdout) < 10
    # The rest of the prune takes seconds, but has taken minutes on a machine
    # whose disk was busy with builds.
    again = run_cli(["sync", "--no-index"], home, cwd=app, timeout=240)
    assert again.code == 0, again.stderr
    assert [p.name for p in lib.iterdir()] == []
