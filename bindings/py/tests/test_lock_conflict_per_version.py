"""A lock against a loopback package index where the project used has
20,000 versions and each fails for a reason of its own (each needs a
version of another project that does not exist, a different one each):
the derivation the solver reports is as deep as there are versions, and
the lock still ends with the failure and its report, through the command
line and through `do_lock_py`."""

import pytest

from cli_runner import run_cli
from index_server import Index
from project_files import meta, write_project

VERSIONS = 20_000


@pytest.fixture
def index():
    served = Index()
    served.publish("acme", "bar", {"1.0.0": []})
    served.publish("acme", "foo", {
        f"1.0.{v}": [{"resource": "pkg:kestro/acme/bar", "versionConstraint": f"=2.0.{v}"}]
        for v in range(VERSIONS, 0, -1)})
    yield served
    served.close()


def app(tmp_path):
    info = {"name": "app", "publisher": "acme", "version": "0.1.0",
            "usage": [{"resource": "pkg:kestro/acme/foo"}]}
    return write_project(tmp_path / "app", info, meta("App"))


def assert_whole_report(text):
    """`text` holds the failure's message: the report from its first line
    to its conclusion, a line for each version at least."""
    start = text.index("failed to satisfy usage constraints:\nBecause ")
    end = text.index(", version solving failed.\n", start)
    report = text[start:end]
    assert report.count("\n") >= VERSIONS
    assert "IRI `pkg:kestro/acme/bar` (=2.0.1)" in report


def test_the_command_line_ends_with_the_report(home, tmp_path, index):
    root = app(tmp_path)
    done = run_cli(["lock", "--default-index", index.url], home, cwd=root)
    assert done.code == 1, done.stderr[-2000:]
    assert done.stdout == ""
    assert "error: failed to satisfy usage constraints:\n" in done.stderr
    assert_whole_report(done.stderr)
    assert not (root / "kestro-lock.toml").exists()


def test_do_lock_py_raises_the_solve_class_with_the_report(km, registered, tmp_path, index):
    root = app(tmp_path)
    with pytest.raises(registered["solve"]) as caught:
        km.do_lock_py(str(root), {"use_config": False, "default_index": [index.url]}, None, [], True)
    assert caught.value.kwargs["kind"] == "no_solution"
    assert_whole_report(str(caught.value))
    assert len(caught.value.kwargs["conflicts"]) >= VERSIONS
    assert not (root / "kestro-lock.toml").exists()
