"""Every view of a loaded model exported into a directory through
`export_views_from_model`: selection, skips, the producers and where a
failed view ends the run."""

import os
import pathlib

import pytest

import _plovik
import _plovik.core as core
import _plovik_ext as ext

HERE = pathlib.Path(__file__).resolve().parent
STDLIB = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib"


@pytest.fixture(scope="module")
def model():
    loaded, diagnostics = _plovik.try_load_model([HERE / "data" / "many.sysml"], stdlib_paths=[STDLIB])
    assert str(diagnostics) == ""
    return loaded


@pytest.fixture(scope="module")
def rows(model):
    return {row.path: row for row in ext.list_views_from_model(model)}


def name(text):
    return ext.parse_qualified_name(text)


def summary(outcomes):
    """(qualified name text, skip reason, written file name, error type) per outcome."""
    return [
        (None if o.qualified_name is None else str(o.qualified_name), o.skip_reason, o.written_file_name,
         None if o.error is None else type(o.error))
        for o in outcomes
    ]


def test_without_a_selection_every_grid_view_is_exported_or_empty(model, rows, tmp_path):
    outcomes, suggestions = ext.export_views_from_model(model, tmp_path)
    file_of = {path.split("::")[-1]: row.planned_file_name for path, row in rows.items()}
    anonymous = [row for row in rows.values() if row.qualified_name is None][0].planned_file_name
    assert summary(outcomes) == [
        ("Many::other", "not_a_grid_view", None, None),
        ("Many::nothing", "empty", None, None),
        ("Many::cars", None, file_of["cars"], None),
        ("Many::links", None, file_of["links"], None),
        ("Many::tree", None, file_of["tree"], None),
        (None, None, anonymous, None),
    ]
    # An empty table still has its planned name, but no file is written.
    assert file_of["nothing"] is not None
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        [file_of["cars"], file_of["links"], file_of["tree"], anonymous])
    # Each file holds what the single-view producers give.
    assert (tmp_path / file_of["cars"]).read_bytes().decode() == ext.export_table_csv_from_model(model, "Many::cars")
    assert (tmp_path / file_of["tree"]).read_bytes().decode() == ext.export_table_csv_from_model(
        model, "Many::tree", hierarchical=True)
    ext.export_matrix_csv_from_model(model, "Many::links", tmp_path / "single.csv")
    assert (tmp_path / file_of["links"]).read_bytes() == (tmp_path / "single.csv").read_bytes()
    # Suggestions: table, matrix and editable matrix views only, the
    # anonymous one as the empty name.
    assert [str(s) for s in suggestions] == ["Many::nothing", "Many::cars", "Many::links", ""]
    assert all(isinstance(s, core.QualifiedName) for s in suggestions)
    assert outcomes[2].view_type == ext.ViewType.Table and outcomes[2].display_name == "cars"


@pytest.mark.parametrize("selection, expected", [
    # A named general view is no grid view; views not named are not selected,
    # whatever their kind.
    (["Many::other", "Many::cars"],
     ["not_a_grid_view", "not_selected", None, "not_selected", "not_selected", "not_selected"]),
    # The anonymous view is selected by the empty name only.
    ([""], ["not_selected"] * 5 + [None]),
    # An empty list selects everything.
    ([], ["not_a_grid_view", "empty", None, None, None, None]),
])
def test_selection_by_the_text_of_the_names(model, tmp_path, selection, expected):
    outcomes, _ = ext.export_views_from_model(model, tmp_path, [name(text) for text in selection])
    assert [o.skip_reason for o in outcomes] == expected


def test_a_missing_directory_ends_the_run_at_the_first_write(model, rows, tmp_path):
    outcomes, suggestions = ext.export_views_from_model(model, tmp_path / "absent")
    # No file written; the failed view names the file it was writing, as
    # does its error, with the folder as the caller spelled it.
    assert summary(outcomes) == [
        ("Many::other", "not_a_grid_view", None, None),
        ("Many::nothing", "empty", None, None),
        ("Many::cars", None, rows["Many::cars"].planned_file_name, FileNotFoundError),
    ]
    target = str(tmp_path / "absent" / rows["Many::cars"].planned_file_name)
    assert outcomes[-1].error.filename == target and target in str(outcomes[-1].error)
    assert len(suggestions) == 4
    assert not (tmp_path / "absent").exists()


def test_bom_and_an_existing_file_of_an_empty_view(model, rows, tmp_path):
    kept = tmp_path / rows["Many::nothing"].planned_file_name
    kept.write_bytes(b"old")
    outcomes, _ = ext.export_views_from_model(model, tmp_path, bom=True)
    assert outcomes[1].skip_reason == "empty"
    assert kept.read_bytes() == b"old"
    assert (tmp_path / rows["Many::cars"].planned_file_name).read_bytes() == b"\xef\xbb\xbftitle\r\nCar\r\n"


def test_a_selection_item_whose_text_fails_fails_the_call(model, tmp_path):
    class Broken(core.QualifiedName):
        def __str__(self):
            raise KeyError("no text")

    with pytest.raises(KeyError):
        ext.export_views_from_model(model, tmp_path, [Broken([])])
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("how", ["link", "link/", "link above", "descriptor"])
def test_the_folder_the_user_names_is_reached_through_its_links(model, rows, tmp_path, monkeypatch, how):
    real = tmp_path / "real" / "out"
    real.mkdir(parents=True)
    (tmp_path / "link").symlink_to(real)
    (tmp_path / "via").symlink_to(real.parent)
    monkeypatch.chdir(tmp_path)
    fd = os.open(real, os.O_RDONLY | os.O_DIRECTORY)
    try:
        folder = {"link": "link", "link/": "link/", "link above": "via/out", "descriptor": f"/proc/self/fd/{fd}"}[how]
        outcomes, _ = ext.export_views_from_model(model, folder)
    finally:
        os.close(fd)
    assert [o.error for o in outcomes] == [None] * len(outcomes)
    assert rows["Many::cars"].planned_file_name in os.listdir(real)
    assert (tmp_path / "link").is_symlink() and (tmp_path / "via").is_symlink()
