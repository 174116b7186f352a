"""A persistent, incrementally rebuilt set of SysML/KerML documents.

A `Workspace` keeps the engine's text documents, model documents, one clone
of the standard library's static index and one pipeline alive between
builds, so that a changed file costs one incremental rebuild (the changed
documents parsed again, every other document resolved again) instead of a
load from scratch. `build()` and `rebuild()` give the same pair as the
engine's `try_load_model`: a `Model` over the live documents and its
`Diagnostics`, the messages formatted as that loader formats them.

Two rules of the engine's pipeline carry the design:

1. In `schedule(documents, options, invalidated)` the two lists are
   disjoint: a document in both would be reset but never resolved again.
2. The static index's `erase(document)` removes only the exports currently
   collected for the document, so a document is erased before its content
   changes; the pipeline collects the new exports when it indexes the
   document again.

Any exception raised by a `Workspace` method means the workspace can no
longer promise the result of a load from scratch: discard it and construct
a new one.
"""

from __future__ import annotations

import os
import pathlib
import typing
import warnings

import _plovik
import _plovik.core as core

_VIRTUAL_URL = "memory://sysml_model.sysml"
_VIRTUAL_LANGUAGE = "sysml"

# Resolved standard-library directory (text) -> its Environment, for the life
# of the process: a changed directory content needs a new process, another
# directory is a new key.
_custom_environments: dict[str, typing.Any] = {}


class WorkspaceError(RuntimeError):
    """The workspace saw a protocol violation or can no longer match a load
    from scratch; the caller discards it."""


class _Entry:
    """One open document."""

    __slots__ = ("doc", "path", "text", "url", "url_key")

    def __init__(self, doc, path, text, url, url_key):
        self.doc = doc  # the model-document handle
        self.path = path  # the resolved file path; None for the virtual document
        self.text = text  # the text-document handle
        self.url = url
        self.url_key = url_key  # str(url), computed once


def _format_options():
    """The options the engine's own loader formats messages with."""
    return core.DiagnosticFormatOptions(colours=True, draw_tree=core.TreeDrawing.Unicode)


def _create_diagnostic_messages(diagnostics, context, options) -> list:
    """Each diagnostic as a message with 1-based line and column and its
    formatted text."""
    out = []
    for diagnostic in diagnostics:
        start = diagnostic.segment.range.start
        out.append(
            _plovik.DiagnosticMessage(
                filename=context.filename,
                line=start.line + 1,
                col=start.character + 1,
                severity=diagnostic.severity,
                code=diagnostic.code,
                message=diagnostic.message,
                full_message=core.format_diagnostics([diagnostic], context, options),
            )
        )
    return out


def _validate_paths(paths) -> list[pathlib.Path]:
    """The paths as `pathlib.Path`s; every one must be an existing regular file."""
    kept = []
    invalid = []
    for item in paths:
        path = pathlib.Path(item)
        (kept if path.is_file() else invalid).append(path)
    if invalid:
        lines = "\n".join(f"`{path}`" for path in invalid)
        raise ValueError(f"Files do not exist or are directories:\n{lines}")
    return kept


def _environment_for(stdlib_dir):
    """The standard library to build against: the engine's default one, or
    the files under `stdlib_dir`, built once per directory."""
    if stdlib_dir is None:
        return _plovik.Environment.get_default()
    key = str(pathlib.Path(stdlib_dir).resolve())
    cached = _custom_environments.get(key)
    if cached is not None:
        return cached
    if not os.path.isdir(key):
        # Not cached, so that creating the directory is seen by the next build.
        warnings.warn(
            f"plovik.stdlib / std points at a missing or non-directory path: {key}; loading with an EMPTY "
            "standard library (expect resolution errors, matching the Plovik language server)",
            stacklevel=2,
        )
        return _plovik.Environment.from_stdlib_files([])
    environment = _plovik.Environment.from_stdlib_files(_plovik.collect_files_recursively(key))
    _custom_environments[key] = environment
    return environment


class Workspace:
    """Documents kept open between builds.

    `paths`: the files of the model (texts or path-like objects), each an
    existing regular file. `environment`: the standard library to use; by
    default the one of `stdlib_dir`, or the engine's default one.
    `sysml_source`: the text of one more, virtual, document.
    `attach_comments`: passed to every build.
    """

    def __init__(self, paths, environment=None, *, sysml_source=None, attach_comments=False, stdlib_dir=None):
        files = _validate_paths(paths)
        if not files and sysml_source is None:
            raise ValueError("At least one of `paths` and `sysml_source` must be non-empty.")
        self._executor = _plovik.get_default_executor()
        if environment is None:
            environment = _environment_for(stdlib_dir)
        self._environment = environment
        self._lib = environment.lib
        self._index = environment.index()
        self._pipeline = core.make_pipeline(core.PipelineOptions(static_index=self._index, lib=self._lib))
        self._attach_comments = attach_comments
        self._texts = core.TextDocuments.create_st()
        self._docs: list = []
        self._entries: dict[str, _Entry] = {}
        self._by_path: dict[pathlib.Path, str] = {}
        self._parser_diags: dict[str, list] = {}
        self._pending: set[str] = set()
        self._dirty = True
        self._built = False
        self._last = None
        for path in files:
            self._open(path, path.read_text(encoding="utf-8"))
        if sysml_source is not None:
            self._open_url(core.Url(_VIRTUAL_URL), _VIRTUAL_LANGUAGE, sysml_source, None)

    # --- documents ----------------------------------------------------------------------

    def apply_change(self, path, text=None) -> None:
        """Replaces a document's content; `text=None` reads the file. Never
        writes to disk."""
        entry = self._entry_for(path)
        if text is None:
            text = entry.path.read_text(encoding="utf-8")
        with entry.doc.lock() as doc:
            self._index.erase(doc)
        self._texts.change_content(entry.url, [core.TextDocumentEditUtf8(text, None)])
        with entry.doc.lock() as doc:
            doc.build_state = core.BuildState.Changed
        self._pending.add(entry.url_key)
        self._dirty = True

    def add_file(self, path, text=None) -> None:
        """Adds a document; `text=None` reads the file."""
        if pathlib.Path(path).resolve() in self._by_path:
            raise WorkspaceError(f"Document already in workspace: {path}")
        path = pathlib.Path(path)
        if text is None:
            text = path.read_text(encoding="utf-8")
        self._open(path, text)

    def remove_file(self, path) -> None:
        """Removes a document; the others are resolved again at the next
        `rebuild()`, so references into it are reported as a load of the
        remaining files would report them."""
        entry = self._entry_for(path)
        with entry.doc.lock() as doc:
            self._index.erase(doc)
        self._texts.close(entry.url)
        self._docs = [doc for doc in self._docs if doc is not entry.doc]
        del self._entries[entry.url_key]
        del self._by_path[entry.path]
        del self._parser_diags[entry.url_key]
        self._pending.discard(entry.url_key)
        # Nothing is pending after a pure removal, but the last result is stale.
        self._dirty = True

    def move_file(self, src, dst, text=None) -> None:
        """Moves or renames a document; `text=None` reads `dst`, before
        anything changes."""
        if text is None:
            text = pathlib.Path(dst).read_text(encoding="utf-8")
        self.remove_file(src)
        self.add_file(dst, text)

    # --- builds -------------------------------------------------------------------------

    def build(self):
        """Builds every document; gives (Model, Diagnostics)."""
        if self._built:
            # Documents already built would otherwise skip every stage and
            # keep references into the old state.
            for entry in self._entries.values():
                with entry.doc.lock() as doc:
                    self._index.erase(doc)
                    doc.build_state = core.BuildState.Changed
                self._pending.add(entry.url_key)
            self._dirty = True
        return self._run(list(self._docs), [])

    def rebuild(self):
        """Parses the changed documents again and resolves every other one
        again; gives the last result itself when nothing changed."""
        if not self._built:
            return self.build()
        if not self._dirty and self._last is not None:
            return self._last
        changed = [entry.doc for entry in self._entries.values() if entry.url_key in self._pending]
        changed_ids = {id(doc) for doc in changed}
        invalidated = [doc for doc in self._docs if id(doc) not in changed_ids]
        return self._run(changed, invalidated)

    # --- inside -------------------------------------------------------------------------

    def _open(self, path: pathlib.Path, text: str) -> _Entry:
        url = core.make_file_url(path)
        language = path.suffix[1:].lower()
        return self._open_url(url, language, text, path.resolve())

    def _open_url(self, url, language, text, path) -> _Entry:
        url_key = str(url)
        if url_key in self._entries:
            raise WorkspaceError(f"Document already in workspace: {url_key}")
        text_handle = self._texts.open(url, language, text, 0)
        handle = core.Document.create_st(core.DocumentOptions(url=url, language=language, tier=core.DocumentTier.Project))
        with handle.lock() as doc:
            doc.text_document = text_handle
        entry = _Entry(handle, path, text_handle, url, url_key)
        self._docs.append(handle)
        self._entries[url_key] = entry
        if path is not None:
            self._by_path[path] = url_key
        self._parser_diags[url_key] = []
        self._pending.add(url_key)
        self._dirty = True
        return entry

    def _entry_for(self, path) -> _Entry:
        resolved = pathlib.Path(path).resolve()
        url_key = self._by_path.get(resolved)
        if url_key is None:
            raise WorkspaceError(f"Document not in workspace: {resolved}")
        return self._entries[url_key]

    def _run(self, documents, invalidated):
        options = core.ScheduleOptions(validation_timing=core.ValidationTiming.Manual, attach_comments=self._attach_comments)
        schedule = self._pipeline.schedule(documents, options, invalidated)
        result = self._executor.run(schedule)
        if not result:
            result.rethrow_exception()
        # None: every document was parsed (the first build).
        reparsed = set(self._pending) if self._built else None
        diagnostics = self._collect(result, reparsed)
        model = _plovik.Model(result, environment=self._environment, documents=list(self._docs), lib=self._lib, index=self._index)
        self._pending.clear()
        self._dirty = False
        self._built = True
        self._last = (model, diagnostics)
        return self._last

    def _collect(self, result, reparsed):
        """The diagnostics a load from scratch of the current content would
        report: sema and validation in result order, parser messages in
        opening order (kept from each document's last parse, because the
        pipeline reports none for a document it did not parse)."""
        out = _plovik.Diagnostics([], [], [])
        seen = set()
        options = _format_options()
        for handle, results in zip(result.documents, result.diagnostics):
            with handle.lock() as doc:
                url_key = str(doc.url)
                if url_key not in self._entries:
                    continue
                seen.add(url_key)
                was_reparsed = reparsed is None or url_key in reparsed
                if results.empty:
                    if was_reparsed:
                        self._parser_diags[url_key] = []
                    continue
                source = ""
                if doc.text_document is not None:
                    with doc.text_document.lock() as text:
                        source = text.text
                context = core.DiagnosticContext(source=source, filename=core.decode_path(doc.url))
                self._extend(out, url_key, results, context, options, was_reparsed)
        missing = sorted(key for key in self._entries if key not in seen)
        if missing:
            # The sema and validation lists are complete only when every
            # tracked document is in the result.
            raise WorkspaceError(f"ExecutionResult does not cover workspace documents: {missing}")
        for url_key in self._entries:
            out.parser.extend(self._parser_diags[url_key])
        return out

    def _extend(self, out, url_key, results, context, options, was_reparsed) -> None:
        if was_reparsed:
            self._parser_diags[url_key] = _create_diagnostic_messages(results.parser, context, options)
        if results.validation:
            out.validation.extend(_create_diagnostic_messages(results.validation, context, options))
        out.sema.extend(_create_diagnostic_messages(results.sema, context, options))
