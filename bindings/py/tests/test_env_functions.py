import hashlib
import json
import os
import pathlib
import zipfile

import pytest
from project_files import meta, write_project

IRI = "urn:kestro:acme/widgets"
INFO = {"name": "widgets", "publisher": "acme", "version": "1.2.0", "usage": [{"resource": "urn:kestro:base"}]}
META = meta("W")


def project_dir(root, info=INFO, meta=META):
    return write_project(root, info, meta, {"w.sysml": "package W;"})


def kpar(path, info=INFO, folder=""):
    """An archive of the project, below `folder` when one is given."""
    with zipfile.ZipFile(path, "w") as z:
        if info is not None:
            z.writestr(folder + ".project.json", json.dumps(info))
        z.writestr(folder + ".meta.json", json.dumps(META))
        z.writestr(folder + "w.sysml", "package W;")
    return path


def test_created_environment_lists_nothing(km, tmp_path):
    env = str(tmp_path / ".kestro")
    assert km.do_env_py_local_dir(env) is None
    assert km.do_env_projects_py(env) == []
    text = (tmp_path / ".kestro" / "env.toml").read_text()
    assert [line for line in text.splitlines() if line and not line.startswith("#")] == ['version = "0.1"']


@pytest.mark.parametrize(
    "setup, exception, start",
    [
        (lambda p: p.mkdir(), FileExistsError, "refusing to overwrite `{path}`"),
        (lambda p: p.write_text("x"), FileExistsError, "refusing to overwrite `{path}`"),
        (lambda p: p.symlink_to(p.parent / "absent"), OSError, "environment write error: failed to open file"),
    ],
    ids=["directory", "file", "dangling link"],
)
def test_creation_refusals(km, tmp_path, setup, exception, start):
    path = tmp_path / ".kestro"
    setup(path)
    with pytest.raises(exception) as raised:
        km.do_env_py_local_dir(str(path))
    assert str(raised.value).startswith(start.format(path=path))


def test_missing_parent_is_an_os_error(km, tmp_path):
    with pytest.raises(OSError) as raised:
        km.do_env_py_local_dir(str(tmp_path / "absent" / ".kestro"))
    assert type(raised.value) is OSError
    assert str(raised.value).startswith("environment write error: ")


@pytest.mark.parametrize("kind", ["directory", "kpar", "kpar with a top folder"])
def test_install_from_a_path_then_again_in_place(km, tmp_path, kind):
    env = str(tmp_path / ".kestro")
    km.do_env_py_local_dir(env)
    if kind == "directory":
        source = project_dir(tmp_path / "src")
    else:
        # An archive may hold its project in one top folder.
        source = kpar(tmp_path / "p.kpar", folder="repo-1/" if kind == "kpar with a top folder" else "")
    km.do_env_install_path_py(env, IRI, str(source))
    km.do_env_install_path_py(env, IRI, str(source))
    [entry] = km.do_env_projects_py(env)
    checksum_key = "src_cksum" if kind == "directory" else "kpar_cksum"
    [digest] = entry["checksum"].values()
    assert len(digest) == 64
    if kind != "directory":
        assert digest == hashlib.sha256(source.read_bytes()).hexdigest()
    assert entry["path"].startswith("lib/")
    assert list(entry.items()) == [
        ("publisher", "acme"),
        ("name", "widgets"),
        ("version", "1.2.0"),
        ("path", entry["path"]),
        ("identifiers", [IRI]),
        ("usages", ["urn:kestro:base"]),
        ("editable", False),
        ("workspace", False),
        ("checksum", {checksum_key: digest}),
    ]
    assert (tmp_path / ".kestro" / entry["path"] / "w.sysml").read_text() == "package W;"


def test_entries_listed_in_file_order_with_every_key(km, tmp_path):
    env = str(tmp_path / ".kestro")
    km.do_env_py_local_dir(env)
    no_publisher = {key: value for key, value in INFO.items() if key != "publisher"}
    archive = kpar(tmp_path / "p.kpar", info=no_publisher)
    km.do_env_install_path_py(env, "urn:kestro:z", str(archive))
    km.do_env_install_path_py(env, "urn:kestro:a", str(project_dir(tmp_path / "src")))
    first, second = km.do_env_projects_py(env)
    assert list(first.items()) == [
        ("publisher", None),
        ("name", "widgets"),
        ("version", "1.2.0"),
        ("path", first["path"]),
        ("identifiers", ["urn:kestro:z"]),
        ("usages", ["urn:kestro:base"]),
        ("editable", False),
        ("workspace", False),
        ("checksum", {"kpar_cksum": hashlib.sha256(archive.read_bytes()).hexdigest()}),
    ]
    assert list(second) == [
        "publisher", "name", "version", "path", "identifiers", "usages", "editable", "workspace", "checksum"
    ]
    assert (second["publisher"], second["identifiers"], list(second["checksum"])) == (
        "acme", ["urn:kestro:a"], ["src_cksum"])


def test_an_entry_without_a_checksum_has_checksum_none(km, tmp_path):
    env = tmp_path / ".kestro"
    km.do_env_py_local_dir(str(env))
    with open(env / "env.toml", "a") as toml:
        toml.write('\n[[project]]\nname = "n"\nversion = "1"\npath = "lib/n"\nsrc_cksum = 7\n')
    assert km.do_env_projects_py(str(env)) == [{
        "publisher": None, "name": "n", "version": "1", "path": "lib/n", "identifiers": [], "usages": [],
        "editable": False, "workspace": False, "checksum": None,
    }]


def test_install_failures(km, registered, tmp_path):
    env = str(tmp_path / ".kestro")
    with pytest.raises(registered["env"]):
        km.do_env_install_path_py(env, IRI, str(tmp_path / "absent"))
    km.do_env_py_local_dir(env)
    with pytest.raises(OSError) as raised:
        km.do_env_install_path_py(env, IRI, str(tmp_path / "absent"))
    assert type(raised.value) is OSError
    only_meta = project_dir(tmp_path / "only-meta", info=None)
    with pytest.raises(RuntimeError, match="^project at .* lacks project information$") as raised:
        km.do_env_install_path_py(env, IRI, str(only_meta))
    assert str(raised.value) == f"project at {only_meta} lacks project information"
    with pytest.raises(RuntimeError) as raised:
        km.do_env_install_path_py(env, IRI, str(kpar(tmp_path / "no-info.kpar", info=None)))
    assert str(raised.value) == f"project at `{tmp_path / 'no-info.kpar'}` lacks project information"
    with pytest.raises(RuntimeError) as raised:
        km.do_env_install_path_py(env, IRI, "/dev/null")
    assert str(raised.value) == "unable to find project at `/dev/null`"
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(RuntimeError) as raised:
        km.do_env_install_path_py(env, IRI, str(fifo))
    assert str(raised.value) == f"unable to find project at `{fifo}`"
    with pytest.raises(RuntimeError) as raised:
        km.do_env_install_path_py(env, "no scheme", str(project_dir(tmp_path / "src")))
    assert str(raised.value).startswith("project installation error: failed to parse `no scheme` as IRI: ")
    assert km.do_env_projects_py(env) == []


def test_root_of_a_file_inside_a_project_is_canonical(km, tmp_path):
    root = project_dir(tmp_path / "real")
    (root / "pkg").mkdir()
    (tmp_path / "link").symlink_to(root)
    assert km.do_root_py(str(tmp_path / "link" / "pkg" / "w.sysml")) == str(root)
    assert km.do_root_py(str(tmp_path)) is None


def test_root_of_relative_and_empty_paths(km, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert km.do_root_py("absent-name") is None
    assert km.do_root_py("") is None
    project_dir(tmp_path)
    # A missing bare name cannot be canonicalised, so the walk ends there even
    # in a project; the empty path names the project but has no canonical form.
    assert km.do_root_py("absent-name") is None
    assert km.do_root_py(".") == str(tmp_path)
    with pytest.raises(OSError):
        km.do_root_py("")


def test_root_walk_is_logged(km, tmp_path, caplog):
    with caplog.at_level("DEBUG", logger="kestro_core.discover"):
        km.do_root_py(str(project_dir(tmp_path / "p") / "sub"))
    messages = [r.getMessage() for r in caplog.records if r.name == "kestro_core.discover"]
    assert messages[0] == f"trying to discover project in `{tmp_path / 'p' / 'sub'}`"
    assert f"discover: found in `{tmp_path / 'p'}`" in messages


def workspace(root, text):
    root.mkdir(parents=True, exist_ok=True)
    (root / ".workspace.json").write_text(text)
    return root


@pytest.fixture
def neighbours(tmp_path):
    """Beside each other: the projects `app` (with `app/in/deep`) and `lib`,
    the plain directory `e2` and the workspace `ws` (with `ws/member`)."""
    project_dir(tmp_path / "app")
    project_dir(tmp_path / "lib")
    (tmp_path / "app" / "in" / "deep").mkdir(parents=True)
    (tmp_path / "e2").mkdir()
    workspace(tmp_path / "ws", json.dumps({"projects": []}))
    (tmp_path / "ws" / "member").mkdir()
    return tmp_path


# The current directory and the path, both below the fixture (`{base}` is its
# absolute path), and the project and the workspace that contain the path.
SPELLINGS = [
    ("", "app/../e2", None, None),
    ("", "./e2", None, None),
    ("", "app/./x/..", "app", None),
    ("", "lib/..", None, None),
    ("", "e2/../lib/.", "lib", None),
    ("", "app/in/../../ws/member", None, "ws"),
    ("app/in", "../../e2", None, None),
    ("app/in", "../../lib", "lib", None),
    ("app/in/deep", "../..", "app", None),
    ("app/in/deep", "../../..", None, None),
    ("e2", "../app/../e2", None, None),
    ("e2", "../app/x/..", "app", None),
    ("e2", "{base}/app/../e2", None, None),
    ("e2", "{base}/e2/../app/in/deep", "app", None),
    ("e2", "{base}/app/../ws/member/..", None, "ws"),
]


@pytest.mark.parametrize("cwd,path,project,ws", SPELLINGS)
def test_dot_parts_are_applied_before_the_walk(km, neighbours, monkeypatch, cwd, path, project, ws):
    # A path names the directory its `.` and `..` parts lead to, so a project
    # it only passes through does not contain it.
    monkeypatch.chdir(neighbours / cwd)
    path = path.format(base=neighbours)
    expected = tuple(str(neighbours / name) if name else None for name in (project, ws))
    assert km.do_root_py(path) == expected[0]
    assert km.do_discover_py(path) == expected


def test_discover_both_roots(km, tmp_path):
    ws = workspace(tmp_path / "ws", json.dumps({"projects": [{"path": "member", "iris": [IRI]}]}))
    member = project_dir(ws / "member")
    assert km.do_discover_py(str(member / "sub")) == (str(member), str(ws))
    alone = project_dir(tmp_path / "alone")
    assert km.do_discover_py(str(alone)) == (str(alone), None)


def test_invalid_workspace_file_above_a_project(km, registered, tmp_path):
    ws = workspace(tmp_path / "ws", "{not json")
    member = project_dir(ws / "member")
    with pytest.raises(registered["project"]):
        km.do_discover_py(str(member))
