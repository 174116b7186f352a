"""Real use: a user's views over the simple vehicle model of each published
release, loaded with that release's library. Without a release's archive its
tests skip."""

import collections
import csv
import io
import pathlib
import shutil
import sys
import zipfile

import pytest

import _plovik
import _plovik_ext as ext
from _plovik import core

HERE = pathlib.Path(__file__).resolve().parent
VIEWS = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib" / "PlovikViews.sysml"
# The stand-in's release tests unpack the archives; their fixtures serve
# here, one run per release.
sys.path.insert(0, str(HERE.parents[1] / "engine-standin" / "tests"))
from test_plovik_release import release, release_name  # noqa: E402,F401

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


@pytest.fixture(scope="module", params=["sysml.library", "sysml.library.kpar"])
def stdlib_root(request, release, tmp_path_factory):
    """One directory with the release's library and the bundled view library:
    the library's folder, or the library unpacked from the KPARs the release
    ships."""
    root = tmp_path_factory.mktemp("stdlib")
    if request.param == "sysml.library":
        shutil.copytree(release / "sysml.library", root / "sysml.library")
    else:
        kpars = sorted((release / request.param).glob("*.kpar"))
        if not kpars:
            pytest.skip("this release ships no KPARs")
        for kpar in kpars:
            with zipfile.ZipFile(kpar) as archive:
                archive.extractall(root / kpar.stem)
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
    # `connect starterMotor.gearPort to engine.flyWheelPort;` and the
    # interfaces to the fuel tank and the transmission, through ports the
    # parts have from their definitions: the engine is connected.
    assert {("engine", "starterMotor"), ("engine", "fuelTank"), ("engine", "transmission")} <= marks
    assert {("starterMotor", "engine"), ("fuelTank", "engine"), ("transmission", "engine")} <= marks


def test_the_training_views_list_with_the_bundled_library(release):
    # Without the release's library the views' general types stay
    # unresolved: each view is listed, as no grid view.
    views = release / "sysml" / "src" / "training" / "42. Views" / "Views Example.sysml"
    rows = ext.TablesSession().list_views([views])
    assert [row.path for row in rows][0] == "'Views Example'::'vehicle structure view'"
    assert [(row.view_type, row.planned_file_name) for row in rows] == [(ext.ViewType.General, None)] * len(rows)
