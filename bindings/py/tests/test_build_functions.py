import hashlib
import json
import logging
import zipfile

import pytest
from project_files import CREATED, META, write_project

INCLUDE_TARGET = "kestro_core.commands.include"
BUILD_TARGET = "kestro_core.commands.build"


def project(tmp_path, files=None, meta=None, **info):
    """A project directory under `tmp_path` with the given source files,
    `.meta.json` (none: no such file) and `.project.json` fields; returns
    its path."""
    return write_project(tmp_path / "proj", {"name": "demo", "version": "1.0.0", **info},
                         None if meta is None else {**META, **meta}, files)


def meta_of(root):
    return json.loads((root / ".meta.json").read_text())


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


# --- do_include_py -----------------------------------------------------------


def test_include_twice_moves_the_files_symbols_to_the_end(km, tmp_path, caplog):
    root = project(tmp_path, {"a.sysml": "package A; package A2;", "b.sysml": "package B;"}, meta={})
    km.do_include_py(str(root), "a.sysml", True, True, None)
    km.do_include_py(str(root), "b.sysml", True, True, None)
    (root / "a.sysml").write_text("package A; package A3;")
    with caplog.at_level(logging.DEBUG, logger=INCLUDE_TARGET):
        km.do_include_py(str(root), "a.sysml", True, True, None)
    meta = meta_of(root)
    assert list(meta["index"].items()) == [("B", "b.sysml"), ("A", "a.sysml"), ("A3", "a.sysml")]
    assert list(meta["checksum"]) == ["a.sysml", "b.sysml"]  # an entry keeps its place
    assert meta["checksum"]["a.sysml"] == {"value": sha("package A; package A3;"), "algorithm": "SHA256"}
    removed = [r.getMessage() for r in caplog.records if r.name == INCLUDE_TARGET and r.levelno == logging.DEBUG]
    assert removed == [
        "meta.index: removing obsolete symbol `A` (file `a.sysml`)",
        "meta.index: removing obsolete symbol `A2` (file `a.sysml`)",
    ]


def test_include_repoints_another_files_symbol_in_place(km, tmp_path):
    index = {"Gadget": "b.sysml", "Widget": "b.sysml", "Other": "c.sysml"}
    root = project(tmp_path, {"a.sysml": "package Widget;"}, meta={"index": index})
    km.do_include_py(str(root), "a.sysml", False, True, None)
    assert list(meta_of(root)["index"].items()) == [
        ("Gadget", "b.sysml"),
        ("Widget", "a.sysml"),
        ("Other", "c.sysml"),
    ]


def test_include_without_checksum_replaces_a_digest_by_none(km, tmp_path):
    checksum = {"a.sysml": {"value": sha("package A;"), "algorithm": "SHA256"}}
    root = project(tmp_path, {"a.sysml": "package A;"}, meta={"checksum": checksum})
    km.do_include_py(str(root), "a.sysml", False, False, None)
    assert meta_of(root)["checksum"] == {"a.sysml": {"value": "", "algorithm": "NONE"}}
    assert meta_of(root)["index"] == {}


def test_include_of_an_unknown_format(km, tmp_path):
    root = project(tmp_path, {"notes.txt": "package Notes;"}, meta={})
    before = (root / ".meta.json").read_bytes()
    with pytest.raises(RuntimeError) as raised:
        km.do_include_py(str(root), "notes.txt", True, True, None)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == (
        "unknown file format of `notes.txt`, only SysML v2 (.sysml) and KerML (.kerml) files are supported"
    )
    assert (root / ".meta.json").read_bytes() == before
    km.do_include_py(str(root), "notes.txt", True, False, None)
    assert meta_of(root)["checksum"] == {"notes.txt": {"value": sha("package Notes;"), "algorithm": "SHA256"}}


@pytest.mark.parametrize("forced", ["KERML", "kerml", "KerML"])
def test_include_with_a_forced_language_ignores_the_extension(km, tmp_path, forced):
    root = project(tmp_path, {"model.txt": "package Engine;", "a.sysml": "part x;"}, meta={})
    km.do_include_py(str(root), "model.txt", False, True, forced)
    assert meta_of(root)["index"] == {"Engine": "model.txt"}
    # `part` is a SysML word only: read as KerML, the file cannot be walked.
    with pytest.raises(RuntimeError) as raised:
        km.do_include_py(str(root), "a.sysml", False, True, forced)
    assert str(raised.value) == (
        "failed to extract symbol names from `a.sysml`: error at line 1, byte 6:\n`part x`: unknown name `x`"
    )
    km.do_include_py(str(root), "a.sysml", False, True, "SysML")
    assert meta_of(root)["index"] == {"Engine": "model.txt", "x": "a.sysml"}


@pytest.mark.parametrize("forced", ["sysml2", "sys", "", "kerml "])
def test_include_refuses_a_bad_language_before_reading(km, tmp_path, forced):
    missing = tmp_path / "no-project"
    with pytest.raises(TypeError) as raised:
        km.do_include_py(str(missing), "a.sysml", True, True, forced)
    assert str(raised.value) == f"invalid language identifier: {forced}"
    assert not missing.exists()


def test_include_of_text_that_is_not_utf8(km, tmp_path):
    root = project(tmp_path, {"a.sysml": b"package \xff;"}, meta={})
    with pytest.raises(RuntimeError) as raised:
        km.do_include_py(str(root), "a.sysml", False, False, None)
    assert str(raised.value) == (
        f"failed to read file\n  `{root / 'a.sysml'}`:\n  stream did not contain valid UTF-8"
    )
    assert meta_of(root) == {"index": {}, "created": CREATED}


def test_include_creates_a_missing_meta(km, tmp_path):
    root = project(tmp_path, {"src/a.sysml": "package A;"})
    km.do_include_py(str(root), "src/a.sysml", True, True, None)
    meta = meta_of(root)
    assert list(meta) == ["index", "created", "checksum"]
    assert meta["index"] == {"A": "src/a.sysml"}
    assert meta["created"].endswith("Z") and "." not in meta["created"]


@pytest.mark.parametrize(
    "src_path,message",
    [
        ("missing.sysml", "failed to open file\n  `{root}/missing.sysml`:\n  No such file or directory (os error 2)"),
        ("/etc/passwd", "path `/etc/passwd` is absolute"),
        ("../x.sysml", "path `../x.sysml` is unsafe: path attempts to escape original path"),
    ],
)
def test_include_of_a_path_the_project_refuses(km, tmp_path, src_path, message):
    root = project(tmp_path, meta={})
    with pytest.raises(RuntimeError) as raised:
        km.do_include_py(str(root), src_path, True, True, None)
    assert str(raised.value).startswith(message.format(root=root))


# --- do_exclude_py -----------------------------------------------------------


def test_exclude_of_an_index_only_file(km, tmp_path):
    checksum = {"a.sysml": {"value": "", "algorithm": "NONE"}}
    index = {"A": "a.sysml", "B": "b.sysml", "B2": "b.sysml"}
    root = project(tmp_path, meta={"index": index, "checksum": checksum})
    assert km.do_exclude_py(str(root), "b.sysml") is None
    assert meta_of(root)["index"] == {"A": "a.sysml"}
    assert meta_of(root)["checksum"] == checksum
    km.do_exclude_py(str(root), "a.sysml")
    assert meta_of(root)["index"] == {} and meta_of(root)["checksum"] == {}


@pytest.mark.parametrize(
    "src_path,message",
    [
        ("x.sysml", "could not find file `x.sysml` in project metadata"),
        ("./b.sysml", "could not find file `./b.sysml` in project metadata"),
    ],
)
def test_exclude_of_a_file_not_recorded_as_spelled(km, tmp_path, src_path, message):
    root = project(tmp_path, meta={"index": {"B": "b.sysml"}})
    before = (root / ".meta.json").read_bytes()
    with pytest.raises(RuntimeError) as raised:
        km.do_exclude_py(str(root), src_path)
    assert str(raised.value) == message
    assert (root / ".meta.json").read_bytes() == before


def test_exclude_without_meta(km, tmp_path):
    root = project(tmp_path)
    with pytest.raises(RuntimeError) as raised:
        km.do_exclude_py(str(root), "a.sysml")
    assert str(raised.value) == "project is missing metadata file `.meta.json`"


# --- do_build_py -------------------------------------------------------------


def built(path):
    archive = zipfile.ZipFile(path)
    assert archive.testzip() is None
    return archive


def test_build_layout(km, tmp_path, capfd):
    files = {
        "src/a.sysml": "package A;",
        "b.SysML": "package B;",
        "c.kerml": "package C;",
        "README.md": "# Demo\n",
        "CHANGELOG.md": "## 1.0.0\n",
        "LICENSES/GPL-2.0-or-later.txt": "GPL",
        "LICENSES/Classpath-exception-2.0.txt": "CPE",
    }
    meta = {
        "index": {"Stale": "c.kerml"},
        "checksum": {"src/a.sysml": {"value": "", "algorithm": "NONE"}, "b.SysML": {"value": "", "algorithm": "NONE"}},
    }
    root = project(
        tmp_path, files, meta=meta, license="GPL-2.0-or-later WITH Classpath-exception-2.0", extra={"x": 1}
    )
    meta_before = (root / ".meta.json").read_bytes()
    out = tmp_path / "demo.kpar"
    assert km.do_build_py(str(out), str(root), None) is None

    archive = built(out)
    names = archive.namelist()
    assert names == [
        "src/a.sysml",
        "b.SysML",
        "c.kerml",
        "README.md",
        "CHANGELOG.md",
        "LICENSES/GPL-2.0-or-later.txt",
        "LICENSES/Classpath-exception-2.0.txt",
        ".project.json",
        ".meta.json",
    ]
    for entry in archive.infolist():
        assert entry.external_attr >> 16 == 0o100644, entry.filename
        assert entry.compress_type == zipfile.ZIP_DEFLATED
        assert entry.create_system == 3
    assert archive.read("src/a.sysml") == b"package A;"
    assert json.loads(archive.read(".project.json")) == {
        "name": "demo",
        "version": "1.0.0",
        "license": "GPL-2.0-or-later WITH Classpath-exception-2.0",
    }
    packed = json.loads(archive.read(".meta.json"))
    assert list(packed["index"].items()) == [("A", "src/a.sysml"), ("B", "b.SysML"), ("C", "c.kerml")]
    assert list(packed["checksum"]) == ["src/a.sysml", "b.SysML", "c.kerml"]
    assert packed["checksum"]["c.kerml"] == {"value": sha("package C;"), "algorithm": "SHA256"}
    assert packed["created"] == CREATED
    assert (root / ".meta.json").read_bytes() == meta_before

    err = capfd.readouterr().err
    assert err == "".join(f"\rupdating file metadata ({i}/3)" for i in (1, 2, 3)) + "\n"


def test_build_of_no_files_stored(km, tmp_path, capfd):
    root = project(tmp_path, meta={})
    out = tmp_path / "demo.kpar"
    km.do_build_py(str(out), str(root), "STORED")
    archive = built(out)
    assert archive.namelist() == [".project.json", ".meta.json"]
    for entry in archive.infolist():
        assert entry.compress_type == zipfile.ZIP_STORED
        assert entry.compress_size == entry.file_size
    assert json.loads(archive.read(".meta.json"))["checksum"] == {}
    assert capfd.readouterr().err == "\n"


@pytest.mark.parametrize(
    "license,names,warning",
    [
        ("MIT AND MIT", ["LICENSES/MIT.txt"], None),
        ("MIT OR Apache-2.0", ["LICENSES/MIT.txt"], "license file `LICENSES/Apache-2.0.txt` referenced by project "
         "license `MIT OR Apache-2.0` was not found"),
        ("MIT or Apache-2.0", [], "project's license `MIT or Apache-2.0` is not a valid SPDX license expression:\n"),
    ],
)
def test_build_licence_files(km, tmp_path, caplog, license, names, warning):
    root = project(tmp_path, {"LICENSES/MIT.txt": "MIT"}, meta={}, license=license)
    out = tmp_path / "demo.kpar"
    with caplog.at_level(logging.WARNING, logger=BUILD_TARGET):
        km.do_build_py(str(out), str(root), None)
    assert built(out).namelist() == [*names, ".project.json", ".meta.json"]
    warnings = [r.getMessage() for r in caplog.records if r.name == BUILD_TARGET]
    if warning is None:
        assert warnings == []
    else:
        assert len(warnings) == 1 and warnings[0].startswith(warning)


def test_build_warns_of_a_version_and_the_first_path_usage(km, tmp_path, caplog):
    usage = [{"resource": "FILE:///x"}, {"resource": "file:///y"}, {"resource": "https://example.com/p"}]
    root = project(tmp_path, meta={}, version="1.0", usage=usage)
    out = tmp_path / "demo.kpar"
    with caplog.at_level(logging.WARNING, logger=BUILD_TARGET):
        km.do_build_py(str(out), str(root), None)
    warnings = [r.getMessage() for r in caplog.records if r.name == BUILD_TARGET]
    assert len(warnings) == 2
    assert warnings[0].startswith("project's version `1.0` is not a valid SemVer version: ")
    assert warnings[1] == (
        "project includes a path usage of `FILE:///x`,\n"
        "which is unlikely to be available on other computers at the same path"
    )
    assert json.loads(built(out).read(".project.json"))["version"] == "1.0"


@pytest.mark.parametrize("earlier", [False, True])
def test_failed_build_leaves_no_archive(km, tmp_path, earlier):
    files = {"a.sysml": "package A;", "notes.md": "# notes"}
    meta = {"checksum": {"a.sysml": {"value": "", "algorithm": "NONE"}, "notes.md": {"value": "", "algorithm": "NONE"}}}
    root = project(tmp_path, files, meta=meta)
    out = tmp_path / "demo.kpar"
    if earlier:
        good = project(tmp_path / "good", meta={})
        km.do_build_py(str(out), str(good), None)
    with pytest.raises(ValueError) as raised:
        km.do_build_py(str(out), str(root), None)
    assert type(raised.value) is ValueError
    assert str(raised.value) == (
        "unknown file format of `notes.md`, only SysML v2 (.sysml) and KerML (.kerml) files are supported"
    )
    # An archive of an earlier build is gone too: it no longer matches.
    assert not out.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["proj", *(["good"] if earlier else [])])


def test_build_of_a_listed_file_that_is_gone(km, tmp_path):
    root = project(tmp_path, meta={"index": {"A": "a.sysml"}})
    with pytest.raises(RuntimeError) as raised:
        km.do_build_py(str(tmp_path / "demo.kpar"), str(root), None)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == (
        f"failed to open file\n  `{root / 'a.sysml'}`:\n  No such file or directory (os error 2)"
    )


@pytest.mark.parametrize(
    "compression,exception,message",
    [
        ("XZ", ValueError, "Compile kestro with feature kpar-xz to use XZ compression"),
        ("BZIP2", ValueError, "Compile kestro with feature kpar-bzip2 to use BZIP2 compression"),
        ("Stored", ValueError, "Compression method `Stored` is invalid"),
        ("deflated", ValueError, "Compression method `deflated` is invalid"),
    ],
)
def test_build_compression_names(km, tmp_path, compression, exception, message):
    root = project(tmp_path, meta={})
    with pytest.raises(exception) as raised:
        km.do_build_py(str(tmp_path / "demo.kpar"), str(root), compression)
    assert str(raised.value) == message
    assert not (tmp_path / "demo.kpar").exists()


def test_build_without_a_project_path(km, tmp_path):
    with pytest.raises(NotImplementedError) as raised:
        km.do_build_py(str(tmp_path / "demo.kpar"), None, "no such method")
    assert str(raised.value) == "TODO"


@pytest.mark.parametrize(
    "meta,info,exception,message",
    [
        (None, True, ValueError, "missing project metadata file `.meta.json`"),
        ({"checksum": {"a.sysml": {"value": "x", "algorithm": "SHA256"}}}, True, ValueError,
         "project's `.meta.json` is invalid\n  caused by: "),
    ],
)
def test_build_of_a_project_with_bad_records(km, tmp_path, meta, info, exception, message):
    root = project(tmp_path, meta=meta)
    with pytest.raises(exception) as raised:
        km.do_build_py(str(tmp_path / "demo.kpar"), str(root), None)
    assert str(raised.value).startswith(message)


def test_build_into_a_missing_directory_is_an_os_error(km, tmp_path):
    root = project(tmp_path, meta={})
    with pytest.raises(OSError) as raised:
        km.do_build_py(str(tmp_path / "missing" / "demo.kpar"), str(root), None)
    assert str(raised.value).startswith("failed to create file\n")


@pytest.mark.parametrize(
    "call,param",
    [
        (lambda km, root, out: km.do_build_py(out, str(root), None), "output_path"),
        (lambda km, root, out: km.do_build_py(str(out), root, None), "project_path"),
        (lambda km, root, out: km.do_include_py(root, "a.sysml", True, True, None), "path"),
        (lambda km, root, out: km.do_include_py(str(root), "a.sysml", 1, True, None), "compute_checksum"),
        (lambda km, root, out: km.do_exclude_py(root, "a.sysml"), "path"),
    ],
)
def test_arguments_are_checked_before_anything_is_touched(km, tmp_path, call, param):
    root = project(tmp_path, {"a.sysml": "package A;"}, meta={"index": {"A": "a.sysml"}})
    before = (root / ".meta.json").read_bytes()
    out = tmp_path / "demo.kpar"
    with pytest.raises(TypeError) as raised:
        call(km, root, out)
    assert f"while processing '{param}'" in getattr(raised.value, "__notes__", [])
    assert (root / ".meta.json").read_bytes() == before
    assert not out.exists()
