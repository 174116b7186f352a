"""The classes of `_plovik_ext`, its argument rules and its functions over
plain values and a loaded model."""

import os
import pathlib

import pytest

import _plovik
import _plovik_ext as ext
from _plovik import core

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "data"
STDLIB = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib"

VT = ext.ViewType


@pytest.fixture(scope="module")
def rows_model():
    model, _ = _plovik.try_load_model([DATA / "rows.sysml"], stdlib_paths=[STDLIB])
    return model


@pytest.fixture(scope="module")
def rows(rows_model):
    return {row.path: row for row in ext.list_views_from_model(rows_model)}


def test_module_lists_its_fifteen_names_in_order():
    assert ext.__all__ == [
        "TablesSession", "ViewRow", "ExportOutcome", "ViewType", "parse_qualified_name",
        "suggest_qualified_names", "missing_views_message", "resolve_model_source", "canonicalize_path",
        "list_views_from_model", "export_table_csv_from_model", "export_matrix_csv_from_model",
        "export_views_from_model", "check_file_name_length", "project",
    ]
    assert all(hasattr(ext, name) for name in ext.__all__)
    assert ext.project.__name__ == "plovik._plovik_ext.project"


def test_classes_carry_the_package_module_except_the_session():
    for cls in (ext.ViewRow, ext.ExportOutcome, ext.ViewType):
        assert cls.__module__ == "plovik._plovik_ext"
    # No module of its own: reported as CPython reports module-less types.
    assert ext.TablesSession.__module__ == "builtins"
    assert ext.TablesSession.__doc__.startswith("A warm one-shot tables workspace")
    assert ext.TablesSession.__text_signature__ == "(stdlib_root=None)"


@pytest.mark.parametrize("cls", [ext.ViewRow, ext.ExportOutcome, ext.ViewType])
def test_result_classes_cannot_be_called(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("cls", [ext.TablesSession, ext.ViewRow, ext.ExportOutcome, ext.ViewType])
def test_no_class_can_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_view_type_members():
    members = [(VT.Table, 0, "table"), (VT.Matrix, 1, "matrix"), (VT.EditableMatrix, 2, "editableMatrix"),
               (VT.HierarchicalTable, 3, "hierarchicalTable"), (VT.General, 4, "general")]
    for member, value, wire in members:
        assert int(member) == value
        assert member == value and not member != value
        assert member.wire_name == wire
        assert repr(member).startswith("ViewType.")
    assert repr(VT.EditableMatrix) == "ViewType.EditableMatrix"
    assert VT.Matrix == 1 and VT.Matrix != VT.Table and VT.Table == False  # noqa: E712
    assert VT.Table != "table" and not VT.Table == "table"
    assert VT.Matrix is VT.Matrix
    with pytest.raises(TypeError):
        VT.Table < VT.Matrix
    with pytest.raises(TypeError):
        hash(VT.Table)
    with pytest.raises(TypeError):
        {VT.Table}
    with pytest.raises(AttributeError):
        VT.Table.wire_name = "x"


def test_rows_show_names_kinds_and_planned_files(rows):
    expected = {
        "Rows::plain": ("Rows::plain", "plain", VT.Table, "table-Rows__plain.csv"),
        "Rows/4": (None, "short", VT.Table, "table-short.csv"),
        "Rows/5": (None, None, VT.Matrix, "matrix-anonymous.csv"),
        "Rows::tree": ("Rows::tree", "tree", VT.HierarchicalTable, "table-Rows__tree.csv"),
        "Rows::editable": ("Rows::editable", "editable", VT.EditableMatrix, "matrix-Rows__editable.csv"),
        "Rows::other": ("Rows::other", "other", VT.General, None),
    }
    for path, (qualified, display, kind, planned) in expected.items():
        row = rows[path]
        assert (row.qualified_name, row.display_name, row.planned_file_name) == (qualified, display, planned)
        assert row.view_type is kind
        assert row.hierarchical == (kind is VT.HierarchicalTable)


def test_only_the_row_that_kept_the_plain_name_carries_the_contention_note(rows):
    assert rows["Rows::Clash"].contention_note == (
        "Several views reduce to one file name: Rows::Clash takes table-Rows__Clash.csv, "
        "Rows::clash takes table-Rows__clash-2.csv.")
    assert rows["Rows::clash"].contention_note is None
    assert rows["Rows::clash"].planned_file_name == "table-Rows__clash-2.csv"
    assert sum(row.contention_note is not None for row in rows.values()) == 1


def test_row_repr_quotes_its_texts(rows):
    assert repr(rows["Rows/5"]) == (
        'ViewRow(path="Rows/5", qualified_name=None, display_name=None, view_type=Matrix, '
        'planned_file_name=Some("matrix-anonymous.csv"))')
    quoted = rows["Rows::'say \"hi\"'"]
    assert repr(quoted).startswith('ViewRow(path="Rows::\'say \\"hi\\"\'", ')
    assert 'display_name=Some("say \\"hi\\"")' in repr(quoted)


def test_file_name_length_limit():
    message = "a CSV file name length must be between 16 and 255 characters, not {}"
    assert ext.check_file_name_length(16) == 16
    assert ext.check_file_name_length(255) == 255
    for bad in (15, 256, 0):
        with pytest.raises(ValueError) as raised:
            ext.check_file_name_length(bad)
        assert str(raised.value) == message.format(bad)


def test_listing_refuses_a_bad_limit_but_reports_a_bad_model_first(rows_model):
    with pytest.raises(ValueError, match="not 300$"):
        ext.list_views_from_model(rows_model, 300)
    with pytest.raises(TypeError) as raised:
        ext.list_views_from_model("not a model", 300)
    assert raised.value.__notes__ == ["while processing 'model'"]
    with pytest.raises(ValueError, match="not 15$"):
        ext.export_views_from_model(rows_model, "out", max_file_name_length=15)


@pytest.mark.parametrize("call, parameter, error", [
    (lambda: ext.TablesSession().list_views("a.sysml"), "paths", "Can't extract `str` to `Vec`"),
    (lambda: ext.TablesSession().list_views([], -1), "max_file_name_length", None),
    (lambda: ext.TablesSession().export_table_csv([], 3), "view_path", None),
    (lambda: ext.missing_views_message("abc", []), "missing", "Can't extract `str` to `Vec`"),
    (lambda: ext.resolve_model_source([], [], 5), "exclude", "Sequence"),
    (lambda: ext.export_views_from_model(None, "out"), "model", None),
])
def test_argument_errors_name_the_parameter(call, parameter, error):
    with pytest.raises((TypeError, OverflowError)) as raised:
        call()
    assert raised.value.__notes__ == [f"while processing '{parameter}'"]
    if error is not None:
        assert error in str(raised.value)
    if parameter == "max_file_name_length":
        assert raised.type is OverflowError


def test_qualified_names_must_be_a_list_of_engine_names(rows_model, tmp_path):
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`") as raised:
        ext.export_views_from_model(rows_model, tmp_path, "Rows::plain")
    assert raised.value.__notes__ == ["while processing 'qualified_names'"]
    with pytest.raises(TypeError, match="QualifiedName"):
        ext.export_views_from_model(rows_model, tmp_path, ["Rows::plain"])


def test_session_constructor_rules(tmp_path):
    ext.TablesSession()
    ext.TablesSession(tmp_path)
    ext.TablesSession(stdlib_root=str(tmp_path))
    with pytest.raises(TypeError, match=r"takes from 0 to 1 positional arguments but 2 were given"):
        ext.TablesSession(tmp_path, tmp_path)
    with pytest.raises(TypeError, match="unexpected keyword argument 'root'"):
        ext.TablesSession(root=tmp_path)
    with pytest.raises(TypeError, match=r"TablesSession.list_views\(\) missing 1 required positional argument"):
        ext.TablesSession().list_views()
    with pytest.raises(ValueError, match="not 256$"):
        ext.TablesSession().list_views([], max_file_name_length=256)


def test_text_signatures():
    import inspect
    assert str(inspect.signature(ext.export_views_from_model)) == (
        "(model, output_dir, qualified_names=None, bom=False, max_file_name_length=100)")
    assert str(inspect.signature(ext.suggest_qualified_names)) == "(input, available, max=5)"
    assert ext.TablesSession.list_views.__text_signature__ == "($self, paths, max_file_name_length=100)"


def test_parse_qualified_name():
    empty = ext.parse_qualified_name("")
    assert isinstance(empty, core.QualifiedName) and str(empty) == str(core.QualifiedName([]))
    two = ext.parse_qualified_name("Pkg::'a::b'")
    assert str(two) == str(core.QualifiedName(["Pkg", "a::b"]))
    with pytest.raises(ValueError) as raised:
        ext.parse_qualified_name("Pkg::a b")
    assert str(raised.value) == (
        "cannot read `Pkg::a b` as a qualified name: `a b` is not a plain name; write it quoted, as `'a b'`")


def test_suggestions_and_missing_views_message():
    assert ext.suggest_qualified_names("Pkg::tabel", ["Other::x", "Pkg::table"]) == ["Pkg::table"]
    assert ext.suggest_qualified_names("ab", ["ab", "abc", "abcd"], max=2) == ["ab", "abc"]
    message = ext.missing_views_message(["Pkg::tabel"], ["Pkg::table"])
    assert message.startswith('Some views not found, were empty, or are not table/matrix views: ["Pkg::tabel"]')
    assert message.endswith('    "Pkg::table"')


def test_canonicalize_path(tmp_path):
    (tmp_path / "d").mkdir()
    result = ext.canonicalize_path(tmp_path / "d" / ".." / "missing.csv")
    assert isinstance(result, pathlib.Path)
    assert result == tmp_path.resolve() / "missing.csv"
    with pytest.raises(RuntimeError) as raised:
        ext.canonicalize_path(tmp_path / "nowhere" / "x.csv")
    text = str(raised.value)
    assert text.startswith(f"failed to canonicalize parent path `{tmp_path / 'nowhere'}`: ")
    assert "caused by" not in text


@pytest.mark.parametrize("std, expected", [
    ("  lib/std  ", lambda root: root / "lib" / "std"),
    ("\u3000 ", lambda root: None),
    ("/abs/std", lambda root: pathlib.Path("/abs/std")),
])
def test_model_source_and_discovered_standard_library_root(tmp_path, monkeypatch, std, expected):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "xdg"))
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    project = tmp_path / "project"
    (project / "models").mkdir(parents=True)
    (project / "models" / "b.sysml").write_text("package B;")
    (project / "models" / "a.kerml").write_text("package A;")
    (project / "notes.txt").write_text("")
    (project / "plovik.toml").write_text(f"std = {std!r}\n".replace("'", '"'))
    monkeypatch.chdir(project)
    files, root = ext.resolve_model_source(["models"], [], [])
    assert files == [project.resolve() / "models" / "a.kerml", project.resolve() / "models" / "b.sysml"]
    want = expected(project)
    assert root == want if want is None else os.path.normpath(root) == os.path.normpath(want)


def test_explicit_configuration_roots_a_relative_std_at_the_current_directory(tmp_path, monkeypatch):
    config = tmp_path / "conf" / "plovik.toml"
    config.parent.mkdir()
    config.write_text('std = "lib"\n')
    (tmp_path / "m.sysml").write_text("package M;")
    monkeypatch.chdir(tmp_path)
    files, root = ext.resolve_model_source(["m.sysml"], [], [], config)
    assert files == [tmp_path.resolve() / "m.sysml"]
    assert root == pathlib.Path("lib")


def test_model_source_failures_are_runtime_errors(tmp_path):
    with pytest.raises(RuntimeError, match="config file not found"):
        ext.resolve_model_source([], [], [], tmp_path / "missing.toml")


def test_module_imports_with_warnings_as_errors():
    import subprocess
    import sys
    result = subprocess.run([sys.executable, "-W", "error", "-c", "import _plovik_ext"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def test_a_registered_sequence_without_item_access_is_taken():
    import collections.abc

    class Names:
        def __init__(self, items):
            self.items = items

        def __iter__(self):
            return iter(self.items)

        def __len__(self):
            return len(self.items)

    with pytest.raises(TypeError, match="Names' object is not an instance of 'Sequence'"):
        ext.suggest_qualified_names("a", Names(["a"]))
    collections.abc.Sequence.register(Names)
    assert ext.suggest_qualified_names("a", Names(["a", "zzz"])) == ["a"]
