import pytest
from conftest import run_python

CLASSES = "dict.fromkeys(['project', 'env', 'resolution', 'not_found', 'auth', 'index_protocol', 'solve', 'sync'], Exception)"

CAPTURE = """
import logging
records = []
class Capture(logging.Handler):
    def emit(self, record):
        records.append((record.name, record.levelname, record.getMessage()))
logging.getLogger().addHandler(Capture())
logging.getLogger().setLevel(logging.DEBUG)
"""


def test_records_reach_python_logging_only_after_a_do_call(km_import):
    out = run_python(
        CAPTURE,
        f"""
        {km_import}
        km._register_errors(**{CLASSES})
        km._register_errors(**{CLASSES})
        print(records)
        # A do_ function installs the bridge; the repeated registration logs.
        try:
            km.do_info_py_path(".")
        except Exception:
            pass
        km._register_errors(**{CLASSES})
        print(records)
        """
    )
    assert out.splitlines() == [
        "[]",
        "[('kestro_py.py_errors', 'DEBUG', \"kestro's exception classes are already registered; "
        "keeping the ones registered first\")]",
    ]


def test_levels_targets_and_records_from_released_sections():
    out = run_python(
        CAPTURE,
        f"""
        import _kestro_py_testing as testing
        logging.getLogger("kestro_core.quiet").setLevel(logging.WARNING)
        for level, target in [(1, "kestro_core::commands::sync"), (2, "a::b"), (3, "a"), (4, "a"), (5, "a"),
                              (3, "kestro_core::quiet"), (2, "kestro_core::quiet")]:
            testing.do_log_released(level, target, f"m{{level}} 100%")
        for record in records:
            print(*record)
        """
    )
    assert out.splitlines() == [
        "kestro_core.commands.sync ERROR m1 100%",
        "a.b WARNING m2 100%",
        "a INFO m3 100%",
        "a DEBUG m4 100%",
        "kestro_core.quiet WARNING m2 100%",
    ]


def test_a_logger_that_cannot_answer_leaves_the_call_unharmed(km_import):
    out = run_python(
        f"""
        import logging, sys
        class Undecided:
            def __bool__(self):
                raise ValueError("undecided")
        class Odd(logging.Logger):
            def isEnabledFor(self, level):
                return Undecided()
        logging.setLoggerClass(Odd)
        sys.unraisablehook = lambda u: print("unraisable", repr(u.exc_value))
        {km_import}
        km._register_errors(**{CLASSES})
        try:
            km.do_info_py_path("/nonexistent")
        except RuntimeError:
            pass
        # The repeated registration asks the bridge whether to log.
        print(km._register_errors(**{CLASSES}))
        """
    )
    assert out.splitlines() == ["unraisable ValueError('undecided')", "None"]


def test_named_fields_reach_python_as_attributes_and_text():
    out = run_python(
        """
        import logging
        import _kestro_py_testing as testing
        records = []
        class Capture(logging.Handler):
            def emit(self, record):
                records.append(record)
        logging.getLogger().addHandler(Capture())
        logging.getLogger().setLevel(logging.DEBUG)
        testing.do_log_fields("", [("stage", "find_view"), ("ms", 1.5), ("count", 3)])
        # A field named like one of LogRecord's own attributes stays in the text only.
        testing.do_log_fields("built", [("module", "shadow"), ("ok", True), ("delta", -2), ("whole", 2.0)])
        logging.getLogger("kestro_py.testing").setLevel(logging.WARNING)
        testing.do_log_fields("", [("stage", "dropped")])
        for r in records:
            print(r.name, r.levelname, repr(r.getMessage()))
        first, second = records
        print(repr(first.stage), repr(first.ms), repr(first.count))
        print(second.module != "shadow", repr(second.ok), repr(second.delta), repr(second.whole))
        """
    )
    assert out.splitlines() == [
        "kestro_py.testing INFO 'stage=find_view ms=1.5 count=3'",
        "kestro_py.testing INFO 'built module=shadow ok=true delta=-2 whole=2.0'",
        "'find_view' 1.5 3",
        "True True -2 2.0",
    ]


# The first status line decides the style table for the process: a
# function's (the plain table) or the command line's (its coloured one, when
# the first function logged none). Either way the records that reach
# `logging` are plain text: no terminal sequence, no status column.
@pytest.mark.parametrize("first", ["info", "build"])
def test_records_are_plain_whichever_table_is_in_place(km_import, tmp_path, first):
    out = run_python(
        CAPTURE,
        f"""
        import os
        os.environ.update(NO_COLOR="1", TERM="dumb")
        os.chdir({str(tmp_path)!r})
        {km_import}
        # Either call installs the bridge; only the build logs a status line.
        km._register_errors(**{CLASSES})
        os.mkdir("first")
        with open("first/.project.json", "w") as f:
            f.write('{{"name": "first", "publisher": "acme", "version": "1.0.0", "usage": []}}')
        with open("first/.meta.json", "w") as f:
            f.write('{{"index": {{}}, "created": "2025-01-01T00:00:00Z"}}')
        if {first!r} == "build":
            km.do_build_py("first.kpar", "first", None)
        else:
            km.do_info_py_path("first")
        assert km._run_cli(["kestro", "init", "demo", "--publisher", "acme"]) == 0
        km.do_build_py("demo.kpar", "demo", None)
        for name, level, message in records:
            if name.startswith("kestro_core") and level == "INFO":
                print(repr(message))
        """
    )
    lines = out.splitlines()
    assert "'Creating interchange project `demo`'" in lines, lines
    assert any(line.startswith("'Building kpar `") and "demo.kpar" in line for line in lines), lines
    assert not [line for line in lines if "\\x1b" in line or line.startswith("' ")], lines
