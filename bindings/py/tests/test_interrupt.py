"""A Ctrl-C reaches long work that runs with the GIL released: a sync whose
archive download drips is stopped within moments of SIGINT, through
`_run_cli` (exit code 130, "error: interrupted") and through `do_sync_py`
(the `KeyboardInterrupt` the signal check raised); it leaves no temporary
file and no half-installed project, and the next sync succeeds."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest
from cli_runner import cli_env, interrupt_when, run_cli
from index_server import Index
from project_files import info_record, meta, write_project
from test_cli_env_build import env_projects, publish_archives

KPAR = "/idx/acme/lib/1.0.0/project.kpar"
# How long a sync may take to end after Ctrl-C: it ends within moments, and
# this is many times that, so that a slow or loaded machine meets it; the
# dripping download it stops would take far longer.
STOPPED_WITHIN = 10


@pytest.fixture
def index(tmp_path):
    served = Index()
    publish_archives(served, tmp_path, "lib", ["1.0.0"])
    yield served
    served.close()


# A process started from a background job inherits SIGINT ignored, and the
# interpreter then installs no handler of its own: the child takes the
# interactive interpreter's handler, so the test does not depend on how the
# suite was started.
DEFAULT_SIGINT = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)"


def child_code(front, url):
    if front == "cli":
        return f"""
            {DEFAULT_SIGINT}
            import sys
            import _kestro_core
            sys.exit(_kestro_core._run_cli(["kestro", "sync", "--default-index", {url!r}]))
        """
    return f"""
        {DEFAULT_SIGINT}
        import sys
        import _kestro_core
        try:
            _kestro_core.do_sync_py(".", None, {{"use_config": False, "default_index": [{url!r}]}}, None, [], False)
        except KeyboardInterrupt:
            sys.stderr.write("KeyboardInterrupt raised\\n")
            sys.exit(3)
    """


@pytest.mark.parametrize("front", ["cli", "do_sync_py"])
def test_sigint_stops_a_dripping_sync_which_then_succeeds(home, tmp_path, index, front):
    app = tmp_path / "app"
    write_project(app, info_record("app", "1.0.0", [{"resource": "pkg:kestro/acme/lib"}]), meta("App"), {})
    locked = run_cli(["lock", "--default-index", index.url], home, cwd=app)
    assert locked.code == 0, locked.stderr
    temp = tmp_path / "temp"
    temp.mkdir()
    index.dripping.add(KPAR)
    index.drip_pause = 0.1
    assert len(index.documents[KPAR]) * index.drip_pause > 3 * STOPPED_WITHIN, "the download drips too briefly"
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(child_code(front, index.url))], cwd=app,
                             env=cli_env(home, {"TMPDIR": str(temp)}), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    # Sent well inside the download, which takes many seconds.
    stderr, took = interrupt_when(child, lambda: KPAR in index.requests, "the download", settle=0.3)
    if front == "cli":
        assert child.returncode == 130, stderr
        assert stderr.endswith("error: interrupted\n"), stderr
    else:
        assert child.returncode == 3, stderr
        assert "KeyboardInterrupt raised" in stderr
    assert took < STOPPED_WITHIN
    assert list(temp.iterdir()) == []
    assert not (app / ".kestro" / "env.toml").exists() or env_projects(app) == []

    index.dripping.clear()
    again = run_cli(["sync", "--default-index", index.url], home, cwd=app)
    assert again.code == 0, again.stderr
    # The project itself joins as its editable entry.
    assert sorted((p["name"], p["version"]) for p in env_projects(app)) == [("app", "1.0.0"), ("lib", "1.0.0")]


# Ctrl-C at any moment of the Python functions: wherever the signal handler
# runs (the probe of the released work, a handler of Python's `logging` that
# a log record reaches, the argument conversions) the call raises
# `KeyboardInterrupt`, in it or right after it, and never another exception.

REGISTER = "km._register_errors(**dict.fromkeys(" \
           "['project', 'env', 'resolution', 'not_found', 'auth', 'index_protocol', 'solve', 'sync'], Exception))"


def run_child(home, cwd, *blocks):
    """The code blocks, one after the other, in a fresh interpreter whose
    Ctrl-C raises `KeyboardInterrupt`."""
    code = "\n".join(textwrap.dedent(block) for block in [DEFAULT_SIGINT, *blocks])
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=cli_env(home), capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return done


def test_forty_interrupts_at_random_moments_each_raise_keyboard_interrupt(home, tmp_path, index):
    app = tmp_path / "app"
    write_project(app, info_record("app", "1.0.0", [{"resource": "pkg:kestro/acme/lib"}]), meta("App"), {})
    done = run_child(home, app, f"""
        import logging, random, threading, time
        import _kestro_core as km
        {REGISTER}
        # Every record reaches a Python handler: much of the work's time is
        # spent in Python code, where the signal handler runs.
        logging.getLogger().addHandler(logging.NullHandler())
        logging.getLogger().setLevel(logging.DEBUG)
        options = {{"use_config": False, "default_index": [{index.url!r}]}}
        def work():
            km.do_lock_py(".", options, None, [], True)
            km.do_sync_py(".", None, options, None, [], False)
        work()
        started = time.monotonic()
        work()
        span = time.monotonic() - started  # of a round that finds the environment synced
        main = threading.main_thread().ident
        rng = random.Random(85)
        outcomes = []
        for _ in range(40):
            timer = threading.Timer(rng.uniform(0, span * 1.2), signal.pthread_kill, (main, signal.SIGINT))
            outcome = "lost"
            try:
                timer.start()
                work()
                # The signal reached this thread before the timer ended: the
                # next instructions raise it.
                timer.join()
                for _ in range(100):
                    pass
            except KeyboardInterrupt:
                outcome = "KeyboardInterrupt"
            except BaseException as e:
                outcome = repr(e)
            timer.join()
            outcomes.append(outcome)
        print(*outcomes, sep="\\n")
    """)
    assert done.stdout.splitlines() == ["KeyboardInterrupt"] * 40, done.stderr
    assert "Exception ignored" not in done.stderr


# Counts the modules looked up during a call, and sends SIGINT at the k-th:
# the interpreter's first call imports `logging` (and what it needs) as it
# sets up the logging bridge.
CTRL_C_AT_LOOKUP = """
    import os, signal, sys
    class CtrlCAtLookup:
        def __init__(self, k):
            self.k = k
            self.seen = 0
        def find_spec(self, name, path=None, target=None):
            self.seen += 1
            if self.seen == self.k:
                print("sent", name)
                os.kill(os.getpid(), signal.SIGINT)
"""

FIRST_CALL = """
    import _kestro_core as km
    {register}
    options = {{"use_config": False, "no_index": True}}
    assert "logging" not in sys.modules
    lookups = CtrlCAtLookup({k})
    sys.meta_path.insert(0, lookups)
    try:
        km.do_lock_py(".", options, None, [], True)
        for _ in range(100):
            pass
        print("no interrupt", lookups.seen)
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    except BaseException as e:
        print(repr(e))
    sys.meta_path.remove(lookups)
"""

FIRST_CALLS = 18


@pytest.fixture
def small_app(tmp_path):
    app = tmp_path / "app"
    write_project(app, info_record("app", "1.0.0"), meta("App"), {})
    return app


@pytest.fixture(scope="module")
def first_call_lookups(tmp_path_factory):
    """How many modules a fresh interpreter's first call looks up."""
    home = tmp_path_factory.mktemp("home")
    app = tmp_path_factory.mktemp("counted") / "app"
    write_project(app, info_record("app", "1.0.0"), meta("App"), {})
    done = run_child(home, app, CTRL_C_AT_LOOKUP, FIRST_CALL.format(register=REGISTER, k=0))
    words = done.stdout.split()
    assert words[:2] == ["no", "interrupt"], done.stdout + done.stderr
    return int(words[2])


@pytest.mark.parametrize("n", range(FIRST_CALLS))
def test_an_interrupt_during_the_first_call_raises_keyboard_interrupt(home, small_app, first_call_lookups, n):
    # The 18 processes are interrupted at lookups spread over the whole call.
    k = 1 + n * first_call_lookups // FIRST_CALLS
    done = run_child(home, small_app, CTRL_C_AT_LOOKUP, FIRST_CALL.format(register=REGISTER, k=k), """
        # The next call sets up what the interrupted one could not.
        print("lock_version" in km.do_lock_py(".", options, None, [], True)[0])
    """)
    lines = done.stdout.splitlines()
    assert lines[0].startswith("sent ") and lines[1:] == ["KeyboardInterrupt", "True"], done.stdout + done.stderr


@pytest.mark.parametrize("call, answers", [
    ('km.do_lock_py(".", options, None, [], True)', {"KeyboardInterrupt"}),
    ('km.do_sync_py(".", None, options, None, [], False)', {"KeyboardInterrupt"}),
], ids=["do_lock_py", "do_sync_py"])
def test_a_logging_handler_that_raises_keyboard_interrupt_interrupts_the_call(home, tmp_path, index, call, answers):
    app = tmp_path / "app"
    write_project(app, info_record("app", "1.0.0", [{"resource": "pkg:kestro/acme/lib"}]), meta("App"), {})
    done = run_child(home, app, f"""
        import logging
        import _kestro_core as km
        {REGISTER}
        url = {index.url!r}
        options = {{"use_config": False, "default_index": [url]}}
        km.do_lock_py(".", options, None, [], True)
        class Interrupting(logging.Handler):
            def emit(self, record):
                raise KeyboardInterrupt
        logging.getLogger().addHandler(Interrupting())
        logging.getLogger().setLevel(logging.DEBUG)
        try:
            print({call})
        except BaseException as e:
            print(type(e).__name__)
    """)
    [answer] = done.stdout.splitlines()
    assert answer in answers, done.stderr
    assert "Exception ignored" not in done.stderr
