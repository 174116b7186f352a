"""The workspace module, loaded from its Python file as it stands in the
repository (the library carries the same text), against the engine
stand-in: construction, the document operations, full and incremental
builds and the diagnostics they assemble."""

import importlib.util
import pathlib
import shutil
import warnings

import pytest

import _plovik
from _plovik import core

HERE = pathlib.Path(__file__).resolve().parent
MODULE_FILE = HERE.parents[1] / "modeler-py" / "src" / "workspace" / "plovik_modeler_workspace.py"
STDLIB = HERE.parents[1] / "engine-standin" / "_plovik" / "stdlib"


def _load_module():
    # Not entered among the loaded modules: the library's own copy owns that name.
    spec = importlib.util.spec_from_file_location("plovik_modeler_workspace", MODULE_FILE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


wm = _load_module()

ENGINE = "package A {\n    part def Engine;\n}\n"
USER = "package B {\n    private import A::*;\n    part e : Engine;\n}\n"
BROKEN = "package C {\n    part x = ;\n}\n"


@pytest.fixture
def files(tmp_path):
    """Writes texts into files of `tmp_path`: `files(a=text, ...)` gives the
    paths in argument order."""

    def _files(**texts):
        paths = []
        for name, text in texts.items():
            path = tmp_path / f"{name}.sysml"
            path.write_text(text, encoding="utf-8")
            paths.append(path)
        return paths

    return _files


def shown(messages):
    return [(pathlib.Path(m.filename).stem, m.line, m.col, m.code, m.message) for m in messages]


def part_names(model):
    found = model.nodes(core.PartUsage, considered_document_kinds=_plovik.DocumentKind.USER)
    return sorted(str(e.qualified_name) for e in found if e.qualified_name is not None)


class Spy:
    """Records what the workspace schedules on its pipeline."""

    def __init__(self, workspace):
        self.pipeline = workspace._pipeline
        self.calls = []
        workspace._pipeline = self

    def schedule(self, documents, options, invalidated):
        def urls(handles):
            out = []
            for handle in handles:
                with handle.lock() as doc:
                    out.append(pathlib.Path(core.decode_path(doc.url)).stem)
            return out

        self.calls.append((urls(documents), urls(invalidated)))
        return self.pipeline.schedule(documents, options, invalidated)


# --- construction -----------------------------------------------------------------------


def test_a_source_alone_builds_the_virtual_document():
    workspace = wm.Workspace([], sysml_source="package V { part v; }")
    model, diagnostics = workspace.build()
    assert isinstance(model, _plovik.Model) and isinstance(diagnostics, _plovik.Diagnostics)
    project = [str(d.url) for d in model.documents if d.document_tier is core.DocumentTier.Project]
    assert project == ["memory://sysml_model.sysml"]
    assert part_names(model) == ["V::v"] and len(diagnostics) == 0


def test_no_paths_and_no_source_is_refused():
    with pytest.raises(ValueError) as raised:
        wm.Workspace([])
    assert str(raised.value) == "At least one of `paths` and `sysml_source` must be non-empty."


def test_every_missing_file_and_directory_is_listed(files, tmp_path):
    (good,) = files(a=ENGINE)
    missing = tmp_path / "missing.sysml"
    with pytest.raises(ValueError) as raised:
        wm.Workspace([str(missing), good, tmp_path], sysml_source="package V;")
    assert str(raised.value) == f"Files do not exist or are directories:\n`{missing}`\n`{tmp_path}`"


def test_paths_may_be_texts_or_path_like_and_keep_their_order(files):
    a, b = files(b=USER, a=ENGINE)
    workspace = wm.Workspace(iter([str(a), b]))
    spy = Spy(workspace)
    model, diagnostics = workspace.build()
    assert spy.calls == [(["b", "a"], [])]
    assert part_names(model) == ["B::e"] and len(diagnostics) == 0


def test_the_same_file_twice_is_refused_with_its_url(files):
    (a,) = files(a=ENGINE)
    with pytest.raises(wm.WorkspaceError) as raised:
        wm.Workspace([a, a.parent / "." / a.name])
    assert str(raised.value) == f"Document already in workspace: {a.as_uri()}"
    assert issubclass(wm.WorkspaceError, RuntimeError)


# --- equivalence with a load from scratch -----------------------------------------------


def test_a_build_reports_what_a_load_from_scratch_reports(files):
    paths = files(a=ENGINE, c=BROKEN, b=USER.replace("Engine;", "Motor;"), d="package D {\n// @validation Warning odd\n}\n")
    model, diagnostics = wm.Workspace(paths).build()
    _, loaded = _plovik.try_load_model(paths, stdlib_paths=[STDLIB])
    for stage in ("parser", "sema", "validation"):
        ours = [(m.filename, m.line, m.col, m.severity, m.code, m.message, m.full_message) for m in getattr(diagnostics, stage)]
        theirs = [(m.filename, m.line, m.col, m.severity, m.code, m.message, m.full_message) for m in getattr(loaded, stage)]
        assert ours == theirs, stage
        assert ours, stage
    assert str(diagnostics) == str(loaded)


# --- documents and incremental builds ---------------------------------------------------


def test_rebuild_without_changes_gives_the_same_result_object(files):
    workspace = wm.Workspace(files(a=ENGINE))
    first = workspace.build()
    assert workspace.rebuild() is first
    assert workspace.rebuild() is first


def test_rebuild_before_any_build_builds_everything(files):
    workspace = wm.Workspace(files(a=ENGINE, b=USER))
    spy = Spy(workspace)
    workspace.rebuild()
    assert spy.calls == [(["a", "b"], [])]


def test_a_change_erases_old_exports_and_resolves_the_others_again(files):
    a, b = files(a=ENGINE, b=USER)
    workspace = wm.Workspace([a, b])
    workspace.build()
    spy = Spy(workspace)
    workspace.apply_change(a, ENGINE.replace("Engine", "Motor"))
    model, diagnostics = workspace.rebuild()
    assert spy.calls == [(["a"], ["b"])]
    # The old name is gone from the index, so the unchanged `b` no longer resolves it.
    assert shown(diagnostics.sema) == [("b", 3, 14, "unresolved-name", "cannot resolve 'Engine'")]
    # The file on disk is untouched; `text=None` reads it back.
    assert a.read_text(encoding="utf-8") == ENGINE
    workspace.apply_change(a)
    model, diagnostics = workspace.rebuild()
    assert len(diagnostics) == 0 and part_names(model) == ["B::e"]


def test_remove_alone_resolves_every_remaining_document_again(files):
    a, b, c = files(a=ENGINE, b=USER, c="package Z;\n")
    workspace = wm.Workspace([a, b, c])
    workspace.build()
    spy = Spy(workspace)
    workspace.remove_file(a)
    model, diagnostics = workspace.rebuild()
    assert spy.calls == [([], ["b", "c"])]
    assert shown(diagnostics.sema) == [
        ("b", 2, 20, "unresolved-name", "cannot resolve 'A'"),
        ("b", 3, 14, "unresolved-name", "cannot resolve 'Engine'"),
    ]
    assert not any(str(d.url) == a.as_uri() for d in model.documents)


def test_add_file_under_another_spelling_is_refused_with_the_callers_text(files, tmp_path):
    (a,) = files(a=ENGINE)
    workspace = wm.Workspace([a])
    link = tmp_path / "link.sysml"
    link.symlink_to(a)
    for spelling in (str(link), f"{tmp_path}/./a.sysml", a):
        with pytest.raises(wm.WorkspaceError) as raised:
            workspace.add_file(spelling, "package X;")
        assert str(raised.value) == f"Document already in workspace: {spelling}"


def test_add_and_move_files(files, tmp_path):
    a, b = files(a=ENGINE, b=USER)
    workspace = wm.Workspace([b])
    model, diagnostics = workspace.build()
    assert [m.code for m in diagnostics.sema] == ["unresolved-name", "unresolved-name"]
    workspace.add_file(a)
    model, diagnostics = workspace.rebuild()
    assert len(diagnostics) == 0

    moved = tmp_path / "moved.sysml"
    shutil.copy(a, moved)
    workspace.move_file(a, moved)
    spy = Spy(workspace)
    model, diagnostics = workspace.rebuild()
    assert spy.calls == [(["moved"], ["b"])] and len(diagnostics) == 0
    assert sorted(pathlib.Path(core.decode_path(d.url)).name for d in model.documents if d.document_tier is core.DocumentTier.Project) == [
        "b.sysml",
        "moved.sysml",
    ]


def test_a_move_to_a_missing_file_fails_before_anything_changes(files, tmp_path):
    a, b = files(a=ENGINE, b=USER)
    workspace = wm.Workspace([a, b])
    first = workspace.build()
    with pytest.raises(FileNotFoundError):
        workspace.move_file(a, tmp_path / "nowhere.sysml")
    assert workspace.rebuild() is first


def test_paths_outside_the_workspace_are_refused_resolved(files, tmp_path):
    (a,) = files(a=ENGINE)
    workspace = wm.Workspace([a], sysml_source="package V;")
    other = tmp_path / "sub" / ".." / "other.sysml"
    for operation in (
        lambda: workspace.apply_change(other, "package O;"),
        lambda: workspace.remove_file(other),
        lambda: workspace.move_file(other, a, "package O;"),
    ):
        with pytest.raises(wm.WorkspaceError) as raised:
            operation()
        assert str(raised.value) == f"Document not in workspace: {tmp_path / 'other.sysml'}"
    # The virtual document has no path to be found by.
    with pytest.raises(wm.WorkspaceError):
        workspace.remove_file("sysml_model.sysml")


# --- diagnostics ------------------------------------------------------------------------


def test_parser_errors_of_unchanged_documents_stay_in_later_results(files):
    a, c = files(a=ENGINE, c=BROKEN)
    workspace = wm.Workspace([a, c])
    _, first = workspace.build()
    assert shown(first.parser) == [("c", 2, 14, "syntax", first.parser[0].message)]
    workspace.apply_change(a, ENGINE.replace("Engine", "Motor"))
    _, later = workspace.rebuild()
    assert shown(later.parser) == shown(first.parser)
    # Fixed and changed: the retained messages go.
    workspace.apply_change(c, "package C;\n")
    _, fixed = workspace.rebuild()
    assert fixed.parser == []


def test_a_second_full_build_parses_everything_again(files):
    a, c = files(a=ENGINE, c=BROKEN)
    workspace = wm.Workspace([a, c])
    workspace.build()
    spy = Spy(workspace)
    # A text changed behind the workspace's back is seen only by a full build.
    with workspace._entries[c.as_uri()].text.lock() as text:
        text.text = "package C { part y = ; part z = ; }\n"
    _, diagnostics = workspace.build()
    assert spy.calls == [(["a", "c"], [])]
    assert [m.line for m in diagnostics.parser] == [1, 1] and [m.col for m in diagnostics.parser] == [22, 33]
    assert workspace.rebuild() is workspace.rebuild()


def test_validation_and_sema_follow_the_result_while_parser_follows_opening(files):
    request = "// @validation Warning {}\n"
    a, b = files(
        a="package A {\n" + request.format("in a") + "part x : Nope;\npart bad = ;\n}\n",
        b="package B {\n" + request.format("in b") + "part y : Nada;\npart bad = ;\n}\n",
    )
    workspace = wm.Workspace([a, b])
    _, built = workspace.build()
    assert [m.message for m in built.validation] == ["in a", "in b"]
    workspace.apply_change(b)
    _, rebuilt = workspace.rebuild()
    # The result lists the changed `b` before the invalidated `a`.
    assert [m.message for m in rebuilt.validation] == ["in b", "in a"]
    assert [m.message for m in rebuilt.sema] == ["cannot resolve 'Nada'", "cannot resolve 'Nope'"]
    assert [pathlib.Path(m.filename).stem for m in rebuilt.parser] == ["a", "b"]
    assert rebuilt.validation[0].severity is core.DiagnosticSeverity.Warning


def test_a_result_that_leaves_out_a_document_is_refused(files):
    a, b = files(a=ENGINE, b=USER)
    workspace = wm.Workspace([a, b], sysml_source="package V;")
    executor = workspace._executor

    class Dropping:
        def run(self, schedule):
            result = executor.run(schedule)
            result.documents = result.documents[1:]
            result.diagnostics = result.diagnostics[1:]
            return result

    workspace._executor = Dropping()
    with pytest.raises(wm.WorkspaceError) as raised:
        workspace.build()
    assert str(raised.value) == f"ExecutionResult does not cover workspace documents: {[a.as_uri()]}"


def test_a_failed_run_raises_the_engines_exception(files):
    workspace = wm.Workspace(files(a=ENGINE))
    with workspace._docs[0].lock() as doc:
        doc.text_document = None
    with pytest.raises(ValueError, match="document has no text"):
        workspace.build()


# --- standard libraries -----------------------------------------------------------------

STRINGS = "package S {\n    private import ScalarValues::*;\n    attribute t : String;\n}\n"


def test_a_missing_library_directory_warns_and_is_picked_up_once_created(files, tmp_path):
    (s,) = files(s=STRINGS)
    library = tmp_path / "lib"
    with pytest.warns(UserWarning) as caught:
        _, diagnostics = wm.Workspace([s], stdlib_dir=library).build()
    assert [str(w.message) for w in caught] == [
        f"plovik.stdlib / std points at a missing or non-directory path: {library}; loading with an EMPTY standard "
        "library (expect resolution errors, matching the Plovik language server)"
    ]
    # Attributed to the code that asked for the environment.
    assert caught[0].filename == str(MODULE_FILE)
    assert [m.code for m in diagnostics.sema] == ["unresolved-name", "unresolved-name"]

    shutil.copytree(STDLIB, library)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        workspace = wm.Workspace([s], stdlib_dir=library / ".." / "lib")
        _, diagnostics = workspace.build()
    assert len(diagnostics) == 0
    # One environment per resolved directory, kept for the process.
    assert wm.Workspace([s], stdlib_dir=library)._environment is workspace._environment


def test_an_explicit_environment_wins_over_the_directory(files, tmp_path):
    (s,) = files(s=STRINGS)
    environment = _plovik.Environment.from_stdlib_files([])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        workspace = wm.Workspace([s], environment, stdlib_dir=tmp_path / "nowhere")
    assert workspace._environment is environment
    assert len(workspace.build()[1].sema) == 2
