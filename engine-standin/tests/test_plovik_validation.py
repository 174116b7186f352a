"""Validation diagnostics asked for by a text (`// @validation <Severity>`),
through the loader and through pipeline builds."""

import _plovik
from _plovik import core

from plovik_fixtures import load  # noqa: F401

TEXT = """\
package P {
    // @validation Warning part x looks odd
    part x;
  //@validation   Hint
    // @validation Information note  
    // @validation Fatal not a severity
    /* // @validation Error -- the line does not start with the comment */
    // a comment that asks for nothing @validation Error
}
"""


def test_requests_become_validation_diagnostics_of_their_severity(load):
    model, diags = load(TEXT)
    assert diags.parser == [] and diags.sema == []
    found = [(d.severity, d.code, d.message, d.line, d.col) for d in diags.validation]
    assert found == [
        (core.DiagnosticSeverity.Warning, "requested", "part x looks odd", 2, 5),
        (core.DiagnosticSeverity.Hint, "requested", "requested validation diagnostic", 4, 3),
        (core.DiagnosticSeverity.Information, "requested", "note", 5, 5),
    ]
    # The request is a comment: the model is what it would be without it.
    assert [str(e.qualified_name) for e in model.nodes(core.PartUsage)] == ["P::x"]
    assert "\u256d\u2500[" in diags.validation[0].full_message and "warning" in diags.validation[0].full_message


def test_pipeline_builds_report_requests_of_changed_and_invalidated_documents():
    environment = _plovik.Environment.get_default()
    index = environment.index()
    pipeline = core.make_pipeline(core.PipelineOptions(static_index=index, lib=environment.lib))
    texts = core.TextDocuments.create_st()
    docs = []
    for name, text in [("a", "package A {\n// @validation Error broken on purpose\n}\n"), ("b", "package B;\n")]:
        url = core.Url(f"memory://{name}.sysml")
        doc = core.Document.create_st(core.DocumentOptions(url=url, language="sysml", tier=core.DocumentTier.Project))
        with doc.lock() as d:
            d.text_document = texts.open(url, "sysml", text, 0)
        docs.append(doc)

    def run(changed, invalidated):
        result = _plovik.get_default_executor().run(pipeline.schedule(changed, core.ScheduleOptions(), invalidated))
        assert bool(result)
        return [[(d.severity, d.message) for d in diags.validation] for diags in result.diagnostics]

    error = [(core.DiagnosticSeverity.Error, "broken on purpose")]
    assert run(docs, []) == [error, []]
    # `a` resolved again without being parsed still reports its request.
    assert run([docs[1]], [docs[0]]) == [[], error]
