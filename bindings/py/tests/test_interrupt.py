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
from cli_runner import cli_env, run_cli
from index_server import Index
from project_files import info_record, meta, write_project
from test_cli_env_build import env_projects, publish_archives

KPAR = "/idx/acme/lib/1.0.0/project.kpar"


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
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(child_code(front, index.url))], cwd=app,
                             env=cli_env(home, {"TMPDIR": str(temp)}), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while KPAR not in index.requests and time.monotonic() < deadline:
            time.sleep(0.02)
        assert KPAR in index.requests, "the download never started"
        time.sleep(0.3)  # well inside the download, which takes many seconds
        assert child.poll() is None
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        _, stderr = child.communicate(timeout=30)
        took = time.monotonic() - signalled
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    stderr = stderr.decode("utf-8", "replace")
    if front == "cli":
        assert child.returncode == 130, stderr
        assert stderr.endswith("error: interrupted\n"), stderr
    else:
        assert child.returncode == 3, stderr
        assert "KeyboardInterrupt raised" in stderr
    assert took < 2.5
    assert list(temp.iterdir()) == []
    assert not (app / ".kestro" / "env.toml").exists() or env_projects(app) == []

    index.dripping.clear()
    again = run_cli(["sync", "--default-index", index.url], home, cwd=app)
    assert again.code == 0, again.stderr
    # The project itself joins as its editable entry.
    assert sorted((p["name"], p["version"]) for p in env_projects(app)) == [("app", "1.0.0"), ("lib", "1.0.0")]
