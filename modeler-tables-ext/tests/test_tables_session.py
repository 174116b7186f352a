"""`TablesSession`: one warm model per file list, rebuilt only when the
list, the root or a file's contents change; the soundness gate before
exports; one call at a time."""

import logging
import os
import pathlib
import threading

import pytest

import _kestro_core
import _plovik
import _plovik_ext as ext
from _plovik import _loading

HERE = pathlib.Path(__file__).resolve().parent
STDLIB = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib"

MODEL = """\
package S {
    private import PlovikViews::TableViewDefinitions::*;
    private import PlovikViews::MatrixViewDefinitions::*;

    part def Wheel;
    part def Car {
        part front : Wheel;
    }
    part r;
    part c;
    connection link connect r to c;

    view cars : TableView {
        expose Car;
        view title :> columnViews;
    }
    view nothing : TableView {
        view title :> columnViews;
    }
    view tree : HierarchicalTableView {
        expose Car;
        view kind :> columnViews;
    }
    view links : MatrixView {
        view :>> rowView { expose r; }
        view :>> columnView { expose c; }
        view :>> cellView { expose S::*; }
    }
}
"""

CARS_CSV = "title\r\nCar\r\n"
LINKS_CSV = ",c\r\nr,✔\r\n"


class StageCounter(logging.Handler):
    """Counts the profiling records of one stage."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.builds = 0

    def emit(self, record):
        if record.getMessage().startswith("stage=model_build "):
            self.builds += 1


@pytest.fixture(scope="module", autouse=True)
def logging_bridge():
    # The library's records reach Python's logging once a `do_` function
    # has installed the bridge; this one fails without a project.
    with pytest.raises(Exception):
        _kestro_core.do_info_py_path(os.devnull)


@pytest.fixture
def builds():
    counter = StageCounter()
    logger = logging.getLogger("plovik.profiling")
    old_level = logger.level
    logger.setLevel(logging.INFO)
    logger.addHandler(counter)
    yield counter
    logger.removeHandler(counter)
    logger.setLevel(old_level)


@pytest.fixture
def populations(monkeypatch):
    """How often the engine's element listing ran: a matrix population uses
    it, a cached matrix does not."""
    calls = []
    nodes = _loading.Model.nodes

    def counted(self, *args, **kwargs):
        calls.append(1)
        return nodes(self, *args, **kwargs)

    monkeypatch.setattr(_loading.Model, "nodes", counted)
    return calls


@pytest.fixture
def files(tmp_path):
    a = tmp_path / "a.sysml"
    a.write_text(MODEL)
    b = tmp_path / "b.sysml"
    b.write_text("package Extra;\n")
    return a, b


def export_links(session, paths, tmp_path):
    target = tmp_path / "links.csv"
    assert session.export_matrix_csv(paths, "S::links", target) is True
    return target.read_bytes().decode()


def test_the_session_exports_what_the_module_functions_do(files, tmp_path):
    a, _ = files
    model, diagnostics = _plovik.try_load_model([a], stdlib_paths=[STDLIB])
    assert str(diagnostics) == ""
    session = ext.TablesSession()
    assert session.export_table_csv([a], "S::cars") == ext.export_table_csv_from_model(model, "S::cars") == CARS_CSV
    assert session.export_table_csv([a], "S::nothing") is None
    assert export_links(session, [a], tmp_path) == LINKS_CSV
    tree = session.export_table_csv([a], "S::tree", hierarchical=True)
    assert tree is not None and tree == ext.export_table_csv_from_model(model, "S::tree", hierarchical=True)
    rows = session.list_views([a])
    assert [(r.path, r.planned_file_name) for r in rows] == [
        (r.path, r.planned_file_name) for r in ext.list_views_from_model(model)]


def test_one_file_list_written_in_other_ways_builds_once(files, builds, tmp_path):
    a, b = files
    link = tmp_path / "link.sysml"
    link.symlink_to(a)
    session = ext.TablesSession()
    for paths in ([a, b], [b, a], [a, b, a], [link, b], [str(b), tmp_path / "." / "a.sysml"]):
        assert len(session.list_views(paths)) == 4
    assert builds.builds == 1


def test_touching_a_file_keeps_the_model_and_its_cached_matrix(files, builds, populations, tmp_path):
    a, _ = files
    session = ext.TablesSession()
    assert export_links(session, [a], tmp_path) == LINKS_CSV
    first = len(populations)
    assert first > 0
    # Two requests on an unchanged model populate once.
    assert export_links(session, [a], tmp_path) == LINKS_CSV
    assert len(populations) == first
    stat = a.stat()
    os.utime(a, ns=(stat.st_atime_ns, stat.st_mtime_ns + 5_000_000_000))
    assert export_links(session, [a], tmp_path) == LINKS_CSV
    assert (builds.builds, len(populations)) == (1, first)


def test_an_edited_file_rebuilds_and_the_next_matrix_populates_again(files, builds, populations, tmp_path):
    a, _ = files
    session = ext.TablesSession()
    export_links(session, [a], tmp_path)
    first = len(populations)
    a.write_text(MODEL.replace("part c;", "part c; part d;"))
    assert export_links(session, [a], tmp_path) == LINKS_CSV
    assert builds.builds == 2
    assert len(populations) > first


def test_alternating_file_lists_rebuild_each_time(files, builds, populations, tmp_path):
    a, b = files
    session = ext.TablesSession()
    for paths in ([a], [a, b], [a], [a, b]):
        before = len(populations)
        assert export_links(session, paths, tmp_path) == LINKS_CSV
        assert len(populations) > before
    assert builds.builds == 4


def test_a_missing_file_fails_the_build_and_keeps_the_previous_model(files, builds, tmp_path):
    a, _ = files
    missing = tmp_path / "missing.sysml"
    session = ext.TablesSession()
    session.list_views([a])
    with pytest.raises(ValueError, match="^Files do not exist or are directories:\n") as raised:
        session.list_views([a, missing])
    assert str(missing) in str(raised.value)
    assert session.export_table_csv([a], "S::cars") == CARS_CSV
    assert builds.builds == 1


@pytest.mark.parametrize("severity, refused", [
    ("Warning", True), ("Error", True), ("Information", False), ("Hint", False)])
def test_the_gate_refuses_exports_of_a_model_with_warnings_or_errors(files, tmp_path, severity, refused):
    a, _ = files
    warnings = []
    gate_log = logging.getLogger("plovik_modeler_py.tables.soundness")
    handler = logging.Handler(logging.WARNING)
    handler.emit = lambda record: warnings.append(record.getMessage())
    gate_log.addHandler(handler)
    a.write_text(MODEL.replace("    part def Wheel;", f"    // @validation {severity} looks odd\n    part def Wheel;"))
    session = ext.TablesSession()
    # Listing runs no gate.
    assert len(session.list_views([a])) == 4
    if not refused:
        assert session.export_table_csv([a], "S::cars") == CARS_CSV
        gate_log.removeHandler(handler)
        assert warnings == []
        return
    message = "^The model contains errors and cannot be rendered. Please fix the following issues and reload:\n"
    with pytest.raises(RuntimeError, match=message) as raised:
        session.export_table_csv([a], "S::cars")
    assert "looks odd" in str(raised.value)
    gate_log.removeHandler(handler)
    assert warnings[0].startswith(
        "model failed tiered soundness gate (1 blocking, 0 non-blocking, tier project); diagnostics:\n")
    assert "looks odd" in warnings[0]
    with pytest.raises(RuntimeError, match=message):
        session.export_matrix_csv([a], "S::links", tmp_path / "links.csv")
    assert not (tmp_path / "links.csv").exists()


def test_a_bad_limit_is_refused_before_any_build(tmp_path, builds):
    session = ext.TablesSession()
    for limit in (15, 256):
        with pytest.raises(ValueError, match=f"not {limit}$"):
            session.list_views([tmp_path / "missing.sysml"], limit)
    assert builds.builds == 0


def test_two_threads_share_one_build(files, builds):
    a, _ = files
    session = ext.TablesSession()
    start = threading.Barrier(2)
    results = []

    def export():
        start.wait()
        results.append(session.export_table_csv([a], "S::cars"))

    threads = [threading.Thread(target=export) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [CARS_CSV, CARS_CSV]
    assert builds.builds == 1


def test_an_engine_exception_reaches_the_caller_and_does_not_block_the_session(files, monkeypatch, tmp_path):
    a, _ = files
    session = ext.TablesSession()
    session.list_views([a])

    class EngineBroke(Exception):
        pass

    def broken(self, *args, **kwargs):
        raise EngineBroke("nodes failed")

    with monkeypatch.context() as patch:
        patch.setattr(_loading.Model, "nodes", broken)
        with pytest.raises(EngineBroke):
            session.export_matrix_csv([a], "S::links", tmp_path / "links.csv")
    with pytest.raises(RuntimeError):
        session.export_table_csv([a], "S::unknown")
    assert session.export_table_csv([a], "S::cars") == CARS_CSV


def test_export_to_file_with_bom_and_an_empty_table_leaving_the_file_alone(files, tmp_path):
    a, _ = files
    session = ext.TablesSession()
    target = tmp_path / "cars.csv"
    assert session.export_table_csv_to_file([a], "S::cars", target, bom=True) is True
    assert target.read_bytes() == b"\xef\xbb\xbf" + CARS_CSV.encode()
    assert session.export_table_csv_to_file([a], "S::nothing", target) is False
    assert target.read_bytes() == b"\xef\xbb\xbf" + CARS_CSV.encode()


def test_sessions_do_not_share_models(files, builds):
    a, _ = files
    first, second = ext.TablesSession(), ext.TablesSession()
    first.list_views([a])
    second.list_views([a])
    assert builds.builds == 2


def test_an_empty_file_list_builds_once_and_lists_nothing(builds):
    session = ext.TablesSession()
    assert session.list_views([]) == []
    assert session.list_views([]) == []
    assert builds.builds == 1


def test_a_view_redefining_an_unresolved_name_is_listed_and_its_export_names_the_place(tmp_path):
    m = tmp_path / "m.sysml"
    m.write_text(
        "package P {\n"
        "    private import PlovikViews::TableViewDefinitions::*;\n"
        "    view t : TableView;\n"
        "\n"
        "    part p { view :>> x; }\n"
        "}\n"
    )
    session = ext.TablesSession()
    rows = session.list_views([m])
    # The unresolved general type reaches no grid view definition: the view
    # is listed, as no grid view, beside the resolved one.
    assert [(row.path, row.view_type, row.planned_file_name) for row in rows] == [
        ("P::t", ext.ViewType.Table, "table-P__t.csv"),
        (rows[1].path, ext.ViewType.General, None),
    ]
    with pytest.raises(RuntimeError, match="m.sysml:5:23: error\\[unresolved-name\\]: cannot resolve 'x'"):
        session.export_table_csv([m], "P::t")
