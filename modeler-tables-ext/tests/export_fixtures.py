"""Fixtures shared by the tests of the exports: the model of views of every
kind, loaded once per module, and a session of its own per module. A test
module imports them by name (a conftest.py here would shadow the one of the
bindings' tests, which the test run collects in the same process)."""

import pathlib

import pytest

import _plovik
import _plovik_ext as ext

HERE = pathlib.Path(__file__).resolve().parent
STDLIB = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib"


@pytest.fixture(scope="module")
def many_path():
    return HERE / "data" / "many.sysml"


@pytest.fixture(scope="module")
def many_model(many_path):
    loaded, diagnostics = _plovik.try_load_model([many_path], stdlib_paths=[STDLIB])
    assert str(diagnostics) == ""
    return loaded


@pytest.fixture(scope="module")
def session():
    return ext.TablesSession()
