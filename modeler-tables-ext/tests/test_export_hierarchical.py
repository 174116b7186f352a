"""Hierarchical tables exported through
`export_table_csv_from_model(..., hierarchical=True)`, each CSV compared byte
for byte."""

import pathlib

import pytest

import _plovik
import _plovik_ext as ext

HERE = pathlib.Path(__file__).resolve().parent
STDLIB = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib"


@pytest.fixture(scope="module")
def model():
    loaded, diagnostics = _plovik.try_load_model([HERE / "data" / "hierarchy.sysml"], stdlib_paths=[STDLIB])
    assert str(diagnostics) == ""
    return loaded


def export(model, view):
    return ext.export_table_csv_from_model(model, "Hier::" + view, hierarchical=True)


def test_a_flat_table_view_is_refused_with_its_label(model):
    with pytest.raises(RuntimeError) as raised:
        export(model, "Flat")
    assert str(raised.value) == 'internal error: View "Hier::Flat" is not a HierarchicalTableView'


@pytest.mark.parametrize("view, count", [("Two", 2), ("Zero", 0)])
def test_the_view_must_expose_exactly_one_definition(model, view, count):
    with pytest.raises(RuntimeError) as raised:
        export(model, view)
    assert str(raised.value) == f'HierarchicalTableView "Hier::{view}" must expose exactly one Definition; got {count}.'


def test_a_package_is_no_root(model):
    with pytest.raises(RuntimeError) as raised:
        export(model, "InPackage")
    assert str(raised.value) == "internal error: HierarchicalTableView root element is not a Type"


def test_a_root_without_qualifying_features_has_no_text(model):
    assert export(model, "Empty") is None


def test_rows_are_led_by_their_level_depth_first(model):
    # Car's parts in order, Wheel's hub below it; the tree column first.
    assert export(model, "Tree") == (
        "Level,hierarchicalColumn,kind\r\n0,Wheel,Hier::Wheel\r\n1,Hub,Hier::Hub\r\n0,Engine,Hier::Engine\r\n"
    )
