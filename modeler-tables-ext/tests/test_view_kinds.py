"""A view handed to the export function of another kind, through the
session and through a loaded model: a matrix view asked for as a flat table
is refused with a ValueError naming the matrix export; a view asked for as
a hierarchical table or a matrix that is none fails with the renderer's
internal error; nothing is written. A hierarchical table view asked for
flat is drawn flat, with a warning."""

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


TABLE_ROADS = [("model", "table"), ("session", "table"), ("session", "table file")]
MATRIX_ROADS = [("model", "matrix"), ("session", "matrix")]


@pytest.mark.parametrize("road", TABLE_ROADS, ids=" ".join)
def test_a_matrix_view_asked_for_as_a_flat_table_is_refused_naming_the_matrix_export(
        many_model, many_path, session, tmp_path, road):
    out = tmp_path / "out.csv"
    call, (_, matrix) = roads(many_model, session, many_path, out)[road]
    with pytest.raises(ValueError) as raised:
        call("Many::links", hierarchical=False)
    assert str(raised.value) == f"view `Many::links` is a matrix view, not a table view; `{matrix}` exports it"
    assert not out.exists()


# A view that is no hierarchical table view, asked for as one, and a view
# that is no matrix view given to a matrix export: each fails where its
# renderer finds out, an internal error naming the view, nothing written.
NOT_A_TREE = 'internal error: View "{}" is not a HierarchicalTableView'
NOT_A_MATRIX = "internal error: MatrixView {} missing rowView child"
INTERNAL = ([(road, view, {"hierarchical": True}, NOT_A_TREE.format(view))
             for road in TABLE_ROADS for view in ("Many::cars", "Many::links", "Many::other")]
            + [(road, view, {}, NOT_A_MATRIX.format(view))
               for road in MATRIX_ROADS for view in ("Many::cars", "Many::tree", "Many::other")])


@pytest.mark.parametrize("road, view, options, message", INTERNAL)
def test_a_view_the_renderer_cannot_read_fails_with_its_internal_error(
        many_model, many_path, session, tmp_path, road, view, options, message):
    out = tmp_path / "out.csv"
    call, _ = roads(many_model, session, many_path, out)[road]
    with pytest.raises(RuntimeError) as raised:
        call(view, **options)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == message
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
