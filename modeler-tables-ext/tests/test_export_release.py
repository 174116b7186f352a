"""Real use: a user's table view over the part usages of the published
release's simple vehicle model, loaded with the release's library. Without the
release archive these tests skip."""

import collections
import csv
import io
import pathlib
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
