"""A Ctrl-C that reaches scripts/kestro after the command finished its
writes ends the program as an interrupted command: exit code 130 and the one
line "error: interrupted", never a Python traceback. A `sitecustomize` on the
path sends the signal the moment `_run_cli` has returned."""

import subprocess

import pytest
from test_readme_use import LAUNCHER, env  # noqa: F401  (env is a fixture)

SITECUSTOMIZE = """
import os, signal
import _kestro_core
signal.signal(signal.SIGINT, signal.default_int_handler)
run_cli = _kestro_core._run_cli
def run_then_ctrl_c(args):
    code = run_cli(args)
    os.kill(os.getpid(), signal.SIGINT)
    return code
_kestro_core._run_cli = run_then_ctrl_c
"""


@pytest.mark.parametrize("args, written", [
    (["init", "demo", "--publisher", "acme"], "demo/.project.json"),
    # A command that failed is interrupted all the same.
    (["lock", "--no-index"], None),
], ids=["done", "failed"])
def test_a_late_ctrl_c_ends_with_130_and_one_line(env, tmp_path, args, written):  # noqa: F811
    hook = tmp_path / "hook"
    hook.mkdir()
    (hook / "sitecustomize.py").write_text(SITECUSTOMIZE)
    env = dict(env, PYTHONPATH=f"{hook}:{env['PYTHONPATH']}")
    work = tmp_path / "work"
    work.mkdir()
    done = subprocess.run([str(LAUNCHER), *args], cwd=work, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 130, done.stderr
    assert done.stderr.endswith("error: interrupted\n") and "Traceback" not in done.stderr, done.stderr
    if written:
        assert (work / written).is_file()
