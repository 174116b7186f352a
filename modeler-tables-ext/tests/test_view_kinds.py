"""A view handed to the export function of another kind, through the
session and through a loaded model: refused with a ValueError naming the
view's kind and the function that exports it, before anything is written;
a hierarchical table view asked for flat is drawn flat, with a warning."""

import warnings

import pytest

import _plovik_ext as ext
from export_fixtures import many_model, many_path, session  # noqa: F401 (fixtures)


MODEL_NAMES = ("export_table_csv_from_model", "export_matrix_csv_from_model")


# Each road of an export: the call, and the names of the table and matrix
# functions its refusals give (those of the same surface, writing a file
# where the call does).
def roads(model, session, many_path, out):
    return {
        ("model", "table"): (lambda view, **kw: ext.export_table_csv_from_model(model, view, **kw), MODEL_NAMES),
        ("model", "matrix"): (lambda view: ext.export_matrix_csv_from_model(model, view, out), MODEL_NAMES),
        ("session", "table"): (lambda view, **kw: session.export_table_csv([many_path], view, **kw),
                               ("export_table_csv", "export_matrix_csv")),
        ("session", "table file"): (lambda view, **kw: session.export_table_csv_to_file([many_path], view, out, **kw),
                                    ("export_table_csv_to_file", "export_matrix_csv")),
        ("session", "matrix"): (lambda view: session.export_matrix_csv([many_path], view, out),
                                ("export_table_csv_to_file", "export_matrix_csv")),
    }


TABLE_HINT = "; `{table}` exports it with `hierarchical=False`"
TREE_HINT = "; `{table}` exports it with `hierarchical=True`"
MATRIX_HINT = "; `{matrix}` exports it"

TABLE_ROADS = [("model", "table"), ("session", "table"), ("session", "table file")]
MATRIX_ROADS = [("model", "matrix"), ("session", "matrix")]
TABLE_CASES = [
    # (view, hierarchical, message)
    ("Many::cars", True, "view `Many::cars` is a table view, not a hierarchical table view" + TABLE_HINT),
    ("Many::links", False, "view `Many::links` is a matrix view, not a table view" + MATRIX_HINT),
    ("Many::links", True, "view `Many::links` is a matrix view, not a hierarchical table view" + MATRIX_HINT),
]
MATRIX_CASES = [
    ("Many::cars", "view `Many::cars` is a table view, not a matrix view" + TABLE_HINT),
    ("Many::tree", "view `Many::tree` is a hierarchical table view, not a matrix view" + TREE_HINT),
]
REFUSALS = ([(road, view, {"hierarchical": hierarchical}, message)
             for road in TABLE_ROADS for view, hierarchical, message in TABLE_CASES]
            + [(road, view, {}, message) for road in MATRIX_ROADS for view, message in MATRIX_CASES])


@pytest.mark.parametrize("road, view, options, message", REFUSALS)
def test_a_view_of_another_kind_is_refused_naming_its_kind_and_function(
        many_model, many_path, session, tmp_path, road, view, options, message):
    out = tmp_path / "out.csv"
    call, (table, matrix) = roads(many_model, session, many_path, out)[road]
    with pytest.raises(ValueError) as raised:
        call(view, **options)
    assert str(raised.value) == message.format(table=table, matrix=matrix)
    assert not out.exists()


@pytest.mark.parametrize("road", TABLE_ROADS, ids=" ".join)
def test_a_hierarchical_view_asked_for_flat_is_drawn_flat_with_a_warning(many_model, many_path, session, tmp_path,
                                                                         road):
    out = tmp_path / "out.csv"
    table, (table_name, _) = roads(many_model, session, many_path, out)[road]
    told = (f"view `Many::tree` is a hierarchical table view, drawn here as a flat table of what it exposes; "
            f"`{table_name}` draws its feature tree with `hierarchical=True`")
    # The exposed root as a row: no tree, no "Level" column.
    flat = "hierarchicalColumn,kind\r\nCar,Car\r\n"
    with pytest.warns(UserWarning) as caught:
        result = table("Many::tree")
    assert [str(w.message) for w in caught] == [told]
    assert (out.read_bytes().decode() if road[1] == "table file" else result) == flat
    # Made an error, the warning stops the call before the file is written.
    out.write_text("old")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="is a hierarchical table view"):
            table("Many::tree")
    assert out.read_text() == "old"
