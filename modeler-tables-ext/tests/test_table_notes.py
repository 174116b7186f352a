"""What a table's render tells beside its CSV reaches the caller on every
road a table is made by: a rejected or not-applicable column as a
UserWarning, a deprecated column notation as a DeprecationWarning, and the
same texts in the `notes` of the export of many views. The warnings come
before anything is written, so a warnings filter set to "error" raises and
leaves no file."""

import pathlib
import shutil
import warnings

import pytest

import _plovik
import _plovik_ext as ext

HERE = pathlib.Path(__file__).resolve().parent
STDLIB = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib"
DATA = HERE / "data" / "notes.sysml"

FAN = (
    "Column `wheels`: `UsageFan` fans rows out, so it must be the outermost call of a named view-level ref: "
    "declare one (e.g. `myRef = UsageFan(…);`), then bind the column with `:>> columnFeature = myRef` (or chain "
    "further steps from `myRef`)."
)
LEGACY = (
    "`featureToRender = CT::owner` is the pre-0.11 column notation. It still works, is deprecated, and will not "
    "be supported in a future release — write `columnFeature = PV::Owner(baseViewElement)` instead. \"Migrate "
    "grid views\" rewrites this for you."
)
VALUE_FORM = (
    "`featureRepresentation = ColRep::declaredName` will be deprecated — use subsetting instead: "
    "`featureRepresentation :> ColRep::declaredName`."
)
FILTER = (
    "Some element values were skipped because filter evaluation resulted in an error. Please email "
    "support@plovik.dev and attach the Plovik output channel logs."
)

# view → (warning category, its text, the CSV)
CASES = {
    "DirectFan": (UserWarning, FAN, "wheels\r\n\"\"\r\n"),
    "Subjectless": (UserWarning, "Column `subjectOf`: `Subject` is not applicable for any row.", "subjectOf\r\nN/A\r\n"),
    "Legacy": (DeprecationWarning, "Column `oldOwner`: " + LEGACY, "oldOwner\r\nNotes\r\n"),
    "ValueForm": (DeprecationWarning, "Column `declared`: " + VALUE_FORM, "declared\r\nCar\r\n"),
    "Raising": (UserWarning, FILTER, "title\r\nk\r\n"),
    "FlatHTV": (
        UserWarning,
        "Column `usage`: `UsageHTV` is only available in a `HierarchicalTableView` — it names the usage the "
        "hierarchy reached the row through, and this view has no hierarchy.",
        "usage\r\n\"\"\r\n",
    ),
    # The hierarchical renderer tells the same.
    "Tree": (
        DeprecationWarning,
        "Column `oldOwner`: " + LEGACY,
        "Level,hierarchicalColumn,usage,oldOwner\r\n0,Wheel,front,Notes\r\n0,Wheel,rear,Notes\r\n",
    ),
}


@pytest.fixture(scope="module")
def model():
    loaded, diagnostics = _plovik.try_load_model([DATA], stdlib_paths=[STDLIB])
    assert str(diagnostics) == ""
    return loaded


@pytest.fixture
def model_file(tmp_path):
    copy = tmp_path / "notes.sysml"
    shutil.copyfile(DATA, copy)
    return copy


def from_model(model, model_file, view, folder):
    return ext.export_table_csv_from_model(model, "Notes::" + view, view == "Tree")


def session_text(model, model_file, view, folder):
    return ext.TablesSession().export_table_csv([model_file], "Notes::" + view, view == "Tree")


def session_file(model, model_file, view, folder):
    target = folder / "table.csv"
    if not ext.TablesSession().export_table_csv_to_file([model_file], "Notes::" + view, target, view == "Tree"):
        return None
    return target.read_bytes().decode()


def many_views(model, model_file, view, folder):
    outcomes, _ = ext.export_views_from_model(model, folder, [ext.parse_qualified_name("Notes::" + view)])
    [outcome] = [o for o in outcomes if o.skip_reason != "not_selected"]
    assert outcome.error is None
    many_views.notes = outcome.notes
    return (folder / outcome.written_file_name).read_bytes().decode()


ROADS = [from_model, session_text, session_file, many_views]


@pytest.mark.parametrize("road", ROADS, ids=lambda road: road.__name__)
@pytest.mark.parametrize("view", CASES)
def test_each_road_warns_of_what_the_render_told(model, model_file, tmp_path, road, view):
    category, text, csv = CASES[view]
    folder = tmp_path / "out"
    folder.mkdir()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert road(model, model_file, view, folder) == csv
    assert [(w.category, str(w.message)) for w in caught] == [(category, text)]
    # Attributed to the caller's line, here the road's own call.
    assert caught[0].filename == __file__
    if road is many_views:
        assert many_views.notes == [text]


def test_a_fan_bound_through_a_named_ref_fans_out_and_tells_nothing(model, tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ext.export_table_csv_from_model(model, "Notes::BoundFan") == (
            "title,wheels\r\nCar,front\r\nCar,rear\r\n")
        outcomes, _ = ext.export_views_from_model(model, tmp_path, [ext.parse_qualified_name("Notes::BoundFan")])
    assert [o.notes for o in outcomes if o.skip_reason is None] == [[]]
    # Empty for skipped views too, a new list on each read.
    skipped = [o for o in outcomes if o.skip_reason == "not_selected"][0]
    assert skipped.notes == [] and skipped.notes is not skipped.notes


def test_a_table_without_rows_still_tells_its_rejected_column(model, tmp_path):
    with pytest.warns(UserWarning) as caught:
        assert ext.export_table_csv_from_model(model, "Notes::EmptyFan") is None
    assert [str(w.message) for w in caught] == [FAN]
    with pytest.warns(UserWarning):
        outcomes, _ = ext.export_views_from_model(model, tmp_path, [ext.parse_qualified_name("Notes::EmptyFan")])
    [outcome] = [o for o in outcomes if o.skip_reason != "not_selected"]
    assert (outcome.skip_reason, outcome.notes) == ("empty", [FAN])


@pytest.mark.parametrize("road", [session_file, many_views], ids=lambda road: road.__name__)
@pytest.mark.parametrize("view", ["DirectFan", "Legacy"])
def test_warnings_made_errors_raise_and_leave_no_file(model, model_file, tmp_path, road, view):
    category, text, _ = CASES[view]
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "table.csv").write_bytes(b"old")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(category) as raised:
            road(model, model_file, view, folder)
    assert str(raised.value) == text
    # The old file untouched, nothing new and no staged file beside it.
    assert [(p.name, p.read_bytes()) for p in folder.iterdir()] == [("table.csv", b"old")]


def matrix_from_model(model, model_file, target):
    return ext.export_matrix_csv_from_model(model, "Notes::RaisingMatrix", target)


def matrix_session(model, model_file, target):
    return ext.TablesSession().export_matrix_csv([model_file], "Notes::RaisingMatrix", target)


def matrix_many(model, model_file, target):
    outcomes, _ = ext.export_views_from_model(model, target.parent,
                                              [ext.parse_qualified_name("Notes::RaisingMatrix")])
    [outcome] = [o for o in outcomes if o.skip_reason != "not_selected"]
    assert outcome.notes == [FILTER]
    (target.parent / outcome.written_file_name).rename(target)
    return True


@pytest.mark.parametrize("road", [matrix_from_model, matrix_session, matrix_many], ids=lambda road: road.__name__)
def test_a_matrix_warns_of_skipped_values_before_it_is_written(model, model_file, tmp_path, road):
    folder = tmp_path / "out"
    folder.mkdir()
    target = folder / "matrix.csv"
    with pytest.warns(UserWarning) as caught:
        assert road(model, model_file, target) is True
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, FILTER)]
    assert target.read_bytes() == ",plain\r\nk,\u2714\r\n".encode()
    target.unlink()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            road(model, model_file, target)
    assert list(folder.iterdir()) == []


def test_a_warning_hook_may_call_the_session_again(model_file):
    # The warnings come once the session is released: a hook that uses the
    # session does not wait for itself.
    session = ext.TablesSession()
    listed = []

    def hook(message, category, filename, lineno, file=None, line=None):
        listed.append(len(session.list_views([model_file])))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = hook
        session.export_table_csv([model_file], "Notes::Legacy")
        session.export_matrix_csv([model_file], "Notes::RaisingMatrix", model_file.parent / "m.csv")
    assert len(listed) == 2 and listed[0] > 0


def test_the_session_stays_usable_after_a_warning_raised(model_file):
    session = ext.TablesSession()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            session.export_table_csv([model_file], "Notes::Legacy")
    with pytest.warns(DeprecationWarning):
        assert session.export_table_csv([model_file], "Notes::Legacy") == "oldOwner\r\nNotes\r\n"
