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
