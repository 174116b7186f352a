"""Real use: a user's views over the published release's simple vehicle
model, loaded with the release's library. Without the release archive these
tests skip."""

import collections
import csv
import io
import pathlib
import shutil
import sys

import pytest

import _plovik
import _plovik_ext as ext
from _plovik import core

HERE = pathlib.Path(__file__).resolve().parent
VIEWS = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib" / "PlovikViews.sysml"
# The stand-in's release tests unpack the archive; their fixture serves here.
sys.path.insert(0, str(HERE.parents[1] / "engine-standin" / "tests"))
from test_plovik_release import release  # noqa: E402,F401


@pytest.fixture(scope="session")
def release_name():
    """The release whose vehicle model these tables were written against."""
    return "2025-02"

VEHICLE = pathlib.Path("sysml", "src", "examples", "Vehicle Example", "SysML v2 Spec Annex A SimpleVehicleModel.sysml")


@pytest.fixture(scope="module")
def model(release):
    library = list(_plovik.collect_files_recursively(release / "sysml.library")) + [VIEWS]
    loaded, _ = _plovik.try_load_model([HERE / "data" / "vehicle_table.sysml", release / VEHICLE],
                                       stdlib_paths=library)
    return loaded


def test_the_table_names_every_part_usage_of_the_vehicle_model_with_its_type(model):
    text = ext.export_table_csv_from_model(model, "VehicleTable::vehicleParts")
    header, *rows = csv.reader(io.StringIO(text, newline=""))
    assert header == ["name", "type"]
    # The view keeps abstract elements out, as the library's default says; an
    # unnamed part shows an empty name.
    expected = [
        part.name or ""
        for part in model.nodes(core.PartUsage, include_subtypes=True)
        if "SimpleVehicleModel" in str(part.document.url) and not part.is_abstract
    ]
    assert collections.Counter(row[0] for row in rows) == collections.Counter(expected)
    assert ["vehicle_a", "Vehicle"] in rows
    assert ["frontAxle", "Axle"] in rows and ["frontAxle", "FrontAxle"] in rows


@pytest.fixture(scope="module")
def stdlib_root(release, tmp_path_factory):
    """One directory with the release's library and the bundled view library."""
    root = tmp_path_factory.mktemp("stdlib")
    shutil.copytree(release / "sysml.library", root / "sysml.library")
    shutil.copy(VIEWS, root)
    return root


def _csv(text):
    return list(csv.reader(io.StringIO(text, newline="")))


def test_a_session_exports_a_table_a_tree_and_a_matrix_over_the_vehicle_model(release, stdlib_root, tmp_path):
    session = ext.TablesSession(stdlib_root=str(stdlib_root))
    paths = [HERE / "data" / "vehicle_views.sysml", release / VEHICLE]
    # Each export passes the soundness gate (a refused model raises).
    header, *rows = _csv(session.export_table_csv(paths, "VehicleViews::parts"))
    assert header == ["name", "type"]
    assert ["engine", "Engine"] in rows and ["transmission", "Transmission"] in rows
    header, *rows = _csv(session.export_table_csv(paths, "VehicleViews::vehicleTree", hierarchical=True))
    assert header == ["Level", "hierarchicalColumn", "kind"]
    # The definitions of the vehicle's features, each followed by its own.
    assert rows[:2] == [["0", "IgnitionCmdPort", "IgnitionCmdPort"], ["1", "IgnitionCmd", "IgnitionCmd"]]
    assert all(row[0] in ("0", "1") for row in rows)
    target = tmp_path / "wiring.csv"
    assert session.export_matrix_csv(paths, "VehicleViews::wiring", target) is True
    header, *rows = _csv(target.read_bytes().decode())
    assert header[0] == "" and [row[0] for row in rows] == header[1:]
    assert "engine" in header and "driveshaft" in header
    marks = {(row[0], column) for row in rows for column, cell in zip(header[1:], row[1:]) if cell}
    # `connect transmission.shaftPort_a to driveshaft.shaftPort_b;` and the
    # driveshaft's to the rear axle, through ports the parts declare.
    assert {("transmission", "driveshaft"), ("driveshaft", "rearAxleAssembly")} <= marks
