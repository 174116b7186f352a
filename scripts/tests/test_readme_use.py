"""The README's "Use" section runs as written: its shell example through
scripts/kestro from the checkout's root, its Python examples in a scratch
directory with the built modules and the engine stand-in on the path; and
scripts/kestro answers from any directory.

The modules are the ones this interpreter imports, so a run against another
build tree or CPython checks that tree."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import _kestro_core

ROOT = Path(__file__).resolve().parents[2]
LAUNCHER = ROOT / "scripts" / "kestro"
BUILD = Path(_kestro_core.__file__).resolve().parents[1]


def use_blocks():
    """The fenced blocks of the Use section, as (language, text)."""
    readme = (ROOT / "README.md").read_text()
    section = re.search(r"^## Use\n(.*?)^## ", readme, re.S | re.M)
    assert section, "README.md has no Use section"
    return re.findall(r"^```(\w+)\n(.*?)^```\n", section.group(1), re.S | re.M)


@pytest.fixture
def env(tmp_path):
    """A home and a temporary directory of the test's own; the launcher uses
    this interpreter and the tree its modules come from."""
    home = tmp_path / "home"
    home.mkdir()
    env = {key: value for key, value in os.environ.items() if not key.startswith("KESTRO_")}
    env.update(HOME=str(home), TMPDIR=str(tmp_path), KESTRO_PYTHON=sys.executable, KESTRO_BUILD_DIR=str(BUILD),
               PYTHONPATH=f"{BUILD / 'python'}:{ROOT / 'engine-standin'}")
    return env


def test_the_use_section_has_its_three_examples():
    assert [language for language, _ in use_blocks()] == ["sh", "python", "python"]
    for _, text in use_blocks():
        assert len(text.splitlines()) == 3, text


def test_the_shell_example_makes_a_project_and_its_lock(env, tmp_path):
    [shell] = [text for language, text in use_blocks() if language == "sh"]
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", shell + 'echo "$PWD"'], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    project = Path(done.stdout.splitlines()[-1])
    assert project.parent.parent == tmp_path and project.name == "demo"
    assert (project / ".project.json").is_file()
    assert "lock_version" in (project / "kestro-lock.toml").read_text()
    assert "Creating interchange project `demo`" in done.stderr


@pytest.mark.parametrize("index", [1, 2])
def test_the_python_examples_run(env, tmp_path, index):
    language, code = use_blocks()[index]
    assert language == "python"
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    if index == 1:
        assert (tmp_path / ".project.json").is_file()
        assert "'name': 'demo'" in done.stdout and "'publisher': 'acme'" in done.stdout
    else:
        assert done.stdout.splitlines() == ["title", "Car"]


def test_the_launcher_answers_from_any_directory(env, tmp_path):
    done = subprocess.run([str(LAUNCHER), "--help"], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    expected = subprocess.run(
        [sys.executable, "-c", "import sys, _kestro_core; sys.exit(_kestro_core._run_cli(['kestro', '--help']))"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert done.stdout == expected.stdout and "Usage: kestro" in done.stdout


@pytest.mark.parametrize("args, code", [(["init"], 2), (["lock", "--no-index"], 1)])
def test_the_launcher_exits_with_the_command_lines_code(env, tmp_path, args, code):
    # No publisher for the new project; no project to lock in an empty directory.
    done = subprocess.run([str(LAUNCHER), *args], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == code, done.stderr
