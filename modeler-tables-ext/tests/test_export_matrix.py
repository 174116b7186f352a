"""Read-only matrices exported through `export_matrix_csv_from_model`, each
file compared byte for byte."""

import pathlib

import pytest

import _plovik
import _plovik_ext as ext

HERE = pathlib.Path(__file__).resolve().parent
STDLIB = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib"


@pytest.fixture(scope="module")
def model():
    loaded, diagnostics = _plovik.try_load_model([HERE / "data" / "matrix.sysml"], stdlib_paths=[STDLIB])
    assert str(diagnostics) == ""
    return loaded


def export(model, view, target, bom=False):
    return ext.export_matrix_csv_from_model(model, "M::" + view, target, bom)


@pytest.mark.parametrize(
    "view, expected",
    [
        # The mark follows the cell view's direction; a direction that is
        # "row2col" in other letter case is undirected.
        ("undirected", ",c1,c2\r\nr,✔,✔\r\n"),
        ("row2col", ",c1,c2\r\nr,↗,\r\n"),
        ("col2row", ",c1,c2\r\nr,,↙\r\n"),
        ("wrongCase", ",c1,c2\r\nr,✔,✔\r\n"),
        # Usages of the row and column definitions connected.
        ("throughDefinitions", ",Wheel\r\nEngine,✔\r\n"),
        # Nested features connected: marked only when weak links are shown.
        ("weakHidden", ",b\r\na,\r\n"),
        ("weakShown", ",b\r\na,✔\r\n"),
        # A port end stands for its owner only when ports are transparent,
        # and never for an allocation.
        ("portsOpaque", ",c\r\na,\r\n"),
        ("portsTransparent", ",c\r\na,✔\r\n"),
        ("portsAllocation", ",c\r\na,\r\n"),
        # A port a usage has from its definition stands for that usage when
        # the definition is on no axis; a definition on an axis keeps it, and
        # then the usage is not marked through it.
        ("inheritedPorts", ",motor\r\nstarter,✔\r\n"),
        ("inheritedPortsOpaque", ",motor\r\nstarter,\r\n"),
        ("inheritedPortOwners", ",Motor,motor\r\nStarter,✔,\r\n"),
        # Undirected over the same elements: A–B marks both cells, A–A its one.
        ("same", ",a,b\r\na,✔,✔\r\nb,✔,\r\n"),
        # Child views inherited from a specialised definition, or only named
        # like the library's.
        ("inherited", ",b\r\na,✔\r\n"),
        ("namedOnly", ",b\r\na,✔\r\n"),
        # Labels by representation; an element without any name is
        # "Anonymous Element" under each.
        ("byName", ",both\r\nboth,\r\ns2,\r\nonlyName,\r\nAnonymous Element,\r\n"),
        ("byShortName", ",both\r\ns1,\r\ns2,\r\nonlyName,\r\nAnonymous Element,\r\n"),
        (
            "byQualifiedName",
            ",both\r\nM::Labels::both,\r\nAnonymous Element,\r\nM::Labels::onlyName,\r\nAnonymous Element,\r\n",
        ),
    ],
)
def test_export_writes_the_csv_of_a_matrix(model, tmp_path, view, expected):
    target = tmp_path / "matrix.csv"
    assert export(model, view, target) is True
    assert target.read_bytes() == expected.encode()


def test_export_with_bom_starts_with_it(model, tmp_path):
    target = tmp_path / "matrix.csv"
    assert export(model, "row2col", target, bom=True) is True
    assert target.read_bytes() == b"\xef\xbb\xbf" + ",c1,c2\r\nr,↗,\r\n".encode()


def test_rows_of_standard_library_elements_only_write_nothing(model, tmp_path):
    target = tmp_path / "matrix.csv"
    target.write_bytes(b"before")
    assert export(model, "libraryRows", target) is False
    assert target.read_bytes() == b"before"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["matrix.csv"]


def test_a_matrix_without_cell_view_fails(model, tmp_path):
    target = tmp_path / "matrix.csv"
    with pytest.raises(RuntimeError) as raised:
        export(model, "noCellView", target)
    assert str(raised.value) == "internal error: MatrixView M::noCellView missing cellView child"
    assert not target.exists()


def test_an_unknown_view_path_fails(model, tmp_path):
    target = tmp_path / "matrix.csv"
    with pytest.raises(RuntimeError, match="^The view could not be found in the model"):
        export(model, "missing", target)
    assert not target.exists()
