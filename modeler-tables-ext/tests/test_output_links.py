"""The user's links at the CSV outputs: a link the caller names is followed
to where it leads and stays a link; a link to a folder is refused as the
folder itself is, and one that leads to no file is refused."""

import os

import pytest

import _plovik_ext as ext
from export_fixtures import many_model, many_path, session  # noqa: F401 (fixtures)


@pytest.fixture(scope="module")
def expected(many_model, tmp_path_factory):
    """What each producer writes to a plain new file."""
    plain = tmp_path_factory.mktemp("plain")
    ext.export_matrix_csv_from_model(many_model, "Many::links", plain / "links.csv")
    return {"table": ext.export_table_csv_from_model(many_model, "Many::cars").encode(),
            "matrix": (plain / "links.csv").read_bytes()}


def producers(model, session, many_path):
    return {
        "session table": ("table", lambda out: session.export_table_csv_to_file([many_path], "Many::cars", out)),
        "session matrix": ("matrix", lambda out: session.export_matrix_csv([many_path], "Many::links", out)),
        "model matrix": ("matrix", lambda out: ext.export_matrix_csv_from_model(model, "Many::links", out)),
    }


def staged_files(*folders):
    return [name for folder in folders for name in os.listdir(folder) if name.startswith(".plovik-grid-")]


# (what `out` is, the file the CSV lands in, relative to the test folder)
WRITTEN = [
    ("a link to a file", "real/kept.csv"),
    ("a link to a link to a file", "real/kept.csv"),
]


def make(tmp_path, what):
    real = tmp_path / "real"
    real.mkdir()
    (real / "kept.csv").write_bytes(b"old")
    (real / "kept.csv").chmod(0o640)
    (real / "folder").mkdir()
    (real / "folder" / "inside").write_bytes(b"x")
    out = tmp_path / "out.csv"
    if what == "a link to a file":
        out.symlink_to("real/kept.csv")
    elif what == "a link to a link to a file":
        (tmp_path / "hop").symlink_to(real / "kept.csv")
        out.symlink_to("hop")
    elif what == "a link to nothing yet":
        out.symlink_to("real/new.csv")
    elif what == "a link to a folder":
        out.symlink_to(real / "folder")
    elif what == "a folder":
        out.mkdir()
        (out / "inside").write_bytes(b"x")
    return out


@pytest.mark.parametrize("producer", ["session table", "session matrix", "model matrix"])
@pytest.mark.parametrize("what, lands", WRITTEN)
def test_a_link_the_caller_names_is_written_through_and_kept(many_model, many_path, session, expected, tmp_path,
                                                               producer, what, lands):
    out = make(tmp_path, what)
    link = os.readlink(out)
    kind, produce = producers(many_model, session, many_path)[producer]
    assert produce(out) is True
    assert os.readlink(out) == link
    assert (tmp_path / lands).read_bytes() == expected[kind]
    if lands.endswith("kept.csv"):
        assert (tmp_path / lands).stat().st_mode & 0o777 == 0o640
    assert staged_files(tmp_path, tmp_path / "real") == []


@pytest.mark.parametrize("producer", ["session table", "session matrix", "model matrix"])
def test_a_dangling_link_is_refused_and_nothing_is_made_where_it_leads(many_model, many_path, session, tmp_path,
                                                                       producer):
    out = make(tmp_path, "a link to nothing yet")
    _, produce = producers(many_model, session, many_path)[producer]
    with pytest.raises(OSError) as raised:
        produce(out)
    assert str(raised.value) == "a symbolic link to `real/new.csv`, which leads to no file"
    assert out.is_symlink() and not (tmp_path / "real" / "new.csv").exists()
    assert staged_files(tmp_path, tmp_path / "real") == []


@pytest.mark.parametrize("producer", ["session table", "session matrix", "model matrix"])
@pytest.mark.parametrize("what", ["a folder", "a link to a folder"])
def test_a_folder_or_a_link_to_one_is_refused_alike(many_model, many_path, session, tmp_path, producer, what):
    out = make(tmp_path, what)
    _, produce = producers(many_model, session, many_path)[producer]
    with pytest.raises(IsADirectoryError) as raised:
        produce(out)
    assert raised.value.filename == str(out)
    assert out.is_symlink() == (what == "a link to a folder")
    assert os.listdir(out) == ["inside"]
    assert staged_files(tmp_path, tmp_path / "real") == []


def test_the_export_of_many_views_writes_through_a_link_in_its_folder(many_model, expected, tmp_path):
    rows = {row.path: row for row in ext.list_views_from_model(many_model)}
    cars, links = rows["Many::cars"].planned_file_name, rows["Many::links"].planned_file_name
    folder = tmp_path / "out"
    folder.mkdir()
    make(tmp_path, "none")
    (folder / cars).symlink_to(tmp_path / "real" / "kept.csv")
    (folder / links).symlink_to(tmp_path / "real" / "folder")
    outcomes, _ = ext.export_views_from_model(many_model, folder)
    by_name = {str(o.qualified_name): o for o in outcomes}
    # The table goes where its link leads; the matrix's link leads to a
    # folder, which ends the run naming the file as the caller would.
    assert by_name["Many::cars"].written_file_name == cars
    assert (tmp_path / "real" / "kept.csv").read_bytes() == expected["table"]
    assert (folder / cars).is_symlink()
    failed = outcomes[-1]
    assert str(failed.qualified_name) == "Many::links" and failed.written_file_name == links
    assert isinstance(failed.error, IsADirectoryError) and failed.error.filename == str(folder / links)
    assert os.listdir(tmp_path / "real" / "folder") == ["inside"]
