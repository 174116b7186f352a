import json
import pathlib
import sys

import pytest

from conftest import run_python
from project_files import meta

PROJECT = {
    "name": "demo",
    "version": "1.0.0",
    "usage": [
        {"resource": "pkg:kestro/acme/base"},
        {"kind": "future", "size": 2**64 - 1, "ratio": 0.5},
    ],
}
META = meta("Demo", checksum={})


def write(directory, files):
    for name, text in files.items():
        (directory / name).write_text(text if isinstance(text, str) else json.dumps(text))
    return str(directory)


def test_a_directory_with_both_records(km, tmp_path):
    info, meta = km.do_info_py_path(write(tmp_path, {".project.json": PROJECT, ".meta.json": META}))
    assert info == {
        "name": "demo",
        "publisher": None,
        "description": None,
        "version": "1.0.0",
        "license": None,
        "maintainer": [],
        "website": None,
        "topic": [],
        "usage": [
            {"resource": "pkg:kestro/acme/base", "version_constraint": None},
            {"kind": "future", "size": 2**64 - 1, "ratio": 0.5},
        ],
    }
    assert meta == {
        "index": {"Demo": "demo.sysml"},
        "created": "2025-01-01T00:00:00Z",
        "metamodel": None,
        "includes_derived": None,
        "includes_implied": None,
        "checksum": {},
    }


@pytest.mark.parametrize(
    "files,message",
    [
        ({}, "project is missing"),
        ({".project.json": PROJECT}, "project has .project.json but not .meta.json"),
        ({".meta.json": META}, "project has .meta.json but not .project.json"),
        (
            {".project.json": PROJECT, ".meta.json": '{"index": {}, "created": 5}'},
            "project deserialization error: failed to deserialize `.meta.json`: "
            "invalid type: integer `5`, expected a string at line 1 column 26",
        ),
    ],
)
def test_failures_are_runtime_errors(km, tmp_path, files, message):
    with pytest.raises(RuntimeError) as raised:
        km.do_info_py_path(write(tmp_path, files))
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == message


def test_a_path_object_is_refused(km, tmp_path):
    with pytest.raises(TypeError) as raised:
        km.do_info_py_path(pathlib.Path(tmp_path))
    assert str(raised.value) == "'PosixPath' object is not an instance of 'str'"
    assert raised.value.__notes__ == ["while processing 'path'"]


def test_numbers_are_read_the_same_under_a_comma_decimal_locale(km_import, tmp_path):
    usage = {"kind": "future", "ratio": 0.5, "small": -2.5e-3, "large": 1.5e300, "tiny": 6.25e-7}
    project = write(tmp_path, {".project.json": dict(PROJECT, usage=[usage]), ".meta.json": META})
    out = run_python(
        """
        import locale
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
        assert locale.localeconv()["decimal_point"] == ","
        """,
        km_import,
        f"""
        info, _ = km.do_info_py_path({project!r})
        print(repr(info["usage"][0]))
        """,
    )
    assert out == repr(usage) + "\n"


def test_record_keys_are_shared_and_checksum_entries_stay_apart(km, tmp_path):
    # Every dict reuses the interpreter's interned key strings; entries that
    # name the same algorithm stay separate dicts with equal values.
    checksum = {
        "a.sysml": {"value": "AB", "algorithm": "SHA256"},
        "b.sysml": {"value": "cd", "algorithm": "SHA256"},
        "c.sysml": {"value": "ef", "algorithm": "MD5"},
    }
    root = write(tmp_path, {".project.json": PROJECT, ".meta.json": dict(META, checksum=checksum)})
    first = km.do_info_py_path(root)
    second = km.do_info_py_path(root)
    keys = [key for record in first for key in record]
    keys += [key for entry in first[1]["checksum"].values() for key in entry]
    assert all(sys.intern(key) is key for key in keys)
    assert [next(iter(a)) is next(iter(b)) for a, b in zip(first, second)] == [True, True]
    assert first[1]["checksum"] == checksum
    entries = list(first[1]["checksum"].values())
    entries[0]["value"] = "changed"
    assert entries[1] == {"value": "cd", "algorithm": "SHA256"}
    model_info, model_meta = km._do_model_roundtrip_py(dict(first[0], usage=[]), first[1])
    assert model_meta["checksum"] == dict(checksum, **{"a.sysml": {"value": "changed", "algorithm": "SHA256"}})
    assert all(sys.intern(key) is key for key in model_info)


INFO_TEXT = '{"name": "n", "version": "1"}'
META_TEXT = '{"index": {}, "created": "c"}'
DEEP = 124  # containers a usage may hold below itself: 127 open at once in all


# 400 members under 150 keys, the later ones repeating the earlier ones.
MANY_MEMBERS = "{" + ", ".join(f'"k{i % 150}": {i}' for i in range(400)) + "}"
# Past its first distinct keys an object's keys skip the key cache: keys
# and strings of every form after that point, some repeating earlier ones.
PAST_THE_KEY_CACHE = "{" + ", ".join(
    [f'"d{i}": "v{i}"' for i in range(100)]
    + ['"\\u00e9t\\u00e9": 1', '"名前": "✓"', '"a\\"b": "c\\nd"', '"": ""', '"x": "y"', '"d5": "again"',
       '"' + "long" * 20 + '": "' + "text" * 20 + '"', '"名前": 2', '"d99": [{"d0": 0, "d1": 1}]']
) + "}"


def usage(text):
    return '{"name": "n", "version": "1", "usage": [' + text + "]}"


# (case, .project.json, .meta.json, None for a valid pair or a part of the
# error). Each pair is read both straight into Python and through the core's
# records; the two must agree on the value (types and order included) or on
# the exact error.
RECORD_CASES = [
    ("smallest", INFO_TEXT, META_TEXT, None),
    (
        "every field",
        '{"name": "n", "publisher": "p", "description": "d", "version": "1", "license": "MIT", '
        '"maintainer": ["a", "b"], "website": "w", "topic": ["t"], "usage": []}',
        '{"index": {"A": "a.sysml", "B": "b.sysml"}, "created": "c", "metamodel": "m", '
        '"includesDerived": true, "includesImplied": false, "checksum": {"a.sysml": '
        '{"algorithm": "SHA256", "value": "ab"}, "b.sysml": {"value": "cd", "algorithm": "SHA256"}}}',
        None,
    ),
    ("nulls", '{"name": "n", "publisher": null, "description": null, "version": "1", "website": null}',
     '{"index": {}, "created": "c", "metamodel": null, "includesDerived": null, "checksum": null}', None),
    ("array forms", '["n", null, "d", "1", null, ["m"], null]', '[{"A": "a"}, "c", null, true, null, {"f": ["v", "MD5"]}]', None),
    ("short array form of meta", INFO_TEXT, '[{"A": "a"}, "c", null, true]', "invalid length 4"),
    ("checksum entry as array", INFO_TEXT, '{"index": {}, "created": "c", "checksum": {"f": ["v", "MD5"]}}', None),
    ("unknown fields skipped", '{"x": {"y": [1, {"z": null}]}, "name": "n", "version": "1", "v": "\\ud800"}',
     '{"index": {}, "extra": [], "created": "c"}', None),
    ("escapes and unicode", '{"name": "\\u00e9\\ud83d\\ude00\\n\\"\\/\\t", "version": "名前 ✓"}',
     '{"index": {"S\\u00fcm": "\\u0000x"}, "created": "c"}', None),
    ("repeated keys", usage('{"a": 1, "b": {"c": 1, "c": 2}, "a": 3}'),
     '{"index": {"A": "first", "B": "b", "A": "last"}, "created": "c"}', None),
    ("repeated record field", '{"name": "a", "version": "1", "name": "b"}', META_TEXT, "duplicate field `name`"),
    ("repeated checksum field", INFO_TEXT, '{"index": {}, "created": "c", "checksum": {"f": {"value": "a", "value": "b"}}}',
     "duplicate field `value`"),
    (
        "numbers",
        usage('{"u": 18446744073709551615, "over": 18446744073709551616, "i": -9223372036854775808, '
              '"under": -9223372036854775809, "z": -0, "f": 0.1, "e": 1.5E-300, "g": 2e3, "big": 1e308, '
              '"d19": 9999999999999999999, "d20": 99999999999999999999, "n19": -999999999999999999, '
              '"lead0": 0, "tail": 1234567890123456789.5, "one": 7}'),
        META_TEXT,
        None,
    ),
    ("number out of range", usage('{"x": 1e400}'), META_TEXT, "number out of range"),
    ("usage kinds", usage(
        '{"resource": "r"}, {"resource": "r", "versionConstraint": null}, {"resource": "r", "versionConstraint": "^1"}, '
        '{"resource": "r", "versionConstraint": 1}, {"dir": "d", "publisher": "p", "name": "n", "x": 1}, '
        '{"dir": "d", "publisher": "p"}, {"kparPath": "k", "publisher": "p", "name": "n"}, '
        '{"resource": "r", "dir": "d", "publisher": "p", "name": "n"}, {"resource": "r", "resource": 2}, '
        '{"dir": 1, "publisher": "p", "name": "n", "kparPath": "k"}, {}, {"resource": ["r"]}'
    ), META_TEXT, None),
    # Usages with many members, repeated keys among them (more keys than
    # the builder's key cache holds), beside usages of other sizes.
    ("large usages", usage(MANY_MEMBERS + ', {"resource": "r"}, {"x": ' + MANY_MEMBERS + '}, {}, ' + MANY_MEMBERS),
     META_TEXT, None),
    ("keys past the key cache", usage(PAST_THE_KEY_CACHE + ", " + PAST_THE_KEY_CACHE), META_TEXT, None),
    ("large usage left open", usage(MANY_MEMBERS[:-1]), META_TEXT, "expected `,` or `}`"),
    ("large usage with a bad member", usage(MANY_MEMBERS[:-1] + ', "z": 01}'), META_TEXT, "invalid number"),
    ("deepest usage", usage('{"x": ' + "[" * DEEP + "]" * DEEP + "}"), META_TEXT, None),
    ("too deep a usage", usage('{"x": ' + "[" * (DEEP + 1) + "]" * (DEEP + 1) + "}"), META_TEXT,
     "recursion limit exceeded"),
    ("usage not an object", usage("5, {}"), META_TEXT, "did not match any variant"),
    ("usage a list", usage("[]"), META_TEXT, "did not match any variant"),
    ("usages not a list", '{"name": "n", "version": "1", "usage": {}}', META_TEXT, "invalid type: map"),
    ("missing name", '{"version": "1"}', META_TEXT, "missing field `name`"),
    ("missing created", INFO_TEXT, '{"index": {}}', "missing field `created`"),
    ("short array form", '["n"]', META_TEXT, "invalid length 1"),
    ("name a number", '{"name": 5, "version": "1"}', META_TEXT, "invalid type: integer `5`"),
    ("maintainer a string", '{"name": "n", "version": "1", "maintainer": "m"}', META_TEXT, "expected a sequence"),
    ("maintainer of numbers", '{"name": "n", "version": "1", "maintainer": ["m", 2.5]}', META_TEXT,
     "invalid type: floating point `2.5`"),
    ("topic null", '{"name": "n", "version": "1", "topic": null}', META_TEXT, "invalid type: null"),
    ("flag a string", INFO_TEXT, '{"index": {}, "created": "c", "includesImplied": "yes"}', "expected a boolean"),
    ("index value a number", INFO_TEXT, '{"index": {"A": 1}, "created": "c"}', "invalid type: integer `1`"),
    ("checksum entry short", INFO_TEXT, '{"index": {}, "created": "c", "checksum": {"f": {"value": "v"}}}',
     "missing field `algorithm`"),
    ("a record not an object", '"n"', META_TEXT, "expected struct InterchangeProjectInfoG"),
    ("trailing characters", INFO_TEXT + " x", META_TEXT, "trailing characters"),
    ("trailing comma", usage('{"a": 1,}'), META_TEXT, "trailing comma"),
    ("key not a string", usage("{1: 2}"), META_TEXT, "key must be a string"),
    ("missing colon", usage('{"a" 1}'), META_TEXT, "expected `:`"),
    ("bad literal", usage('{"a": nul}'), META_TEXT, "expected ident"),
    ("bad number", usage('{"a": 01}'), META_TEXT, "invalid number"),
    ("lone surrogate", '{"name": "\\udc00", "version": "1"}', META_TEXT, "lone leading surrogate"),
    ("invalid escape", usage('{"a": "\\q"}'), META_TEXT, "invalid escape"),
    ("control character", '{"name": "a\tb", "version": "1"}', META_TEXT, "control character"),
    ("not UTF-8", b'{"name": "\xff", "version": "1"}', META_TEXT, "invalid unicode code point"),
    ("cut short", usage('{"a": [1, 2'), META_TEXT, "EOF while parsing a list"),
    ("empty", "", META_TEXT, "EOF while parsing a value"),
    ("meta broken after a good info", INFO_TEXT, '{"index": {}, "created": "c"', "EOF while parsing an object"),
]


def read_outcome(call, root):
    try:
        return "value", repr(call(root))
    except RuntimeError as error:
        return type(error).__name__, str(error)


@pytest.mark.parametrize("case,info_text,meta_text,expected", RECORD_CASES, ids=[c[0] for c in RECORD_CASES])
def test_records_read_straight_into_python_agree_with_the_core_records(km, tmp_path, case, info_text, meta_text,
                                                                       expected):
    import _kestro_py_testing

    for name, text in ((".project.json", info_text), (".meta.json", meta_text)):
        (tmp_path / name).write_bytes(text if isinstance(text, bytes) else text.encode())
    straight = read_outcome(km.do_info_py_path, str(tmp_path))
    assert straight == read_outcome(_kestro_py_testing.records_read_in_core, str(tmp_path))
    if expected is None:
        assert straight[0] == "value"
    else:
        assert straight[0] == "RuntimeError" and expected in straight[1]
