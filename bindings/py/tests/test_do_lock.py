"""`do_lock_py` against real parts: a workspace of directory projects, a
KPAR, a bare git repository reached over `file://` and a loopback package
index served from a thread of this process (which can answer only while
the call has released the GIL)."""
import hashlib
import http.server
import json
import socket
import subprocess
import threading
import tomllib
import zipfile

import pytest

from index_server import Index
from project_files import meta, write_project


@pytest.fixture
def index():
    served = Index()
    yield served
    served.close()


def git(*args, cwd):
    subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True,
                   env={"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
                        "GIT_COMMITTER_EMAIL": "t@t", "HOME": str(cwd), "PATH": "/usr/bin:/bin"})


@pytest.fixture
def workspace(tmp_path, index):
    """A workspace whose root project uses a directory project, a KPAR, a
    git repository and an index project."""
    root = tmp_path / "ws"
    write_project(root / "lib", {"name": "lib", "publisher": "acme", "version": "1.0.0"}, meta("Lib"))

    with zipfile.ZipFile(root / "k.kpar", "w") as kpar:
        kpar.writestr(".project.json", json.dumps({"name": "kp", "publisher": "acme", "version": "2.0.0"}))
        kpar.writestr(".meta.json", json.dumps(meta("Kp")))
        kpar.writestr("kp.sysml", "package Kp;\n")

    work = write_project(tmp_path / "gitwork", {"name": "gp", "publisher": "acme", "version": "0.3.0"}, meta("Gp"))
    git("init", "-q", "-b", "main", cwd=work)
    git("add", ".", cwd=work)
    git("commit", "-q", "-m", "project", cwd=work)
    git("clone", "-q", "--bare", str(work), str(tmp_path / "repo.git"), cwd=tmp_path)

    index.publish("acme", "idx", {"2.0.0": [], "1.2.0": [], "1.0.0": []})
    usages = [
        {"dir": "lib", "publisher": "acme", "name": "lib"},
        {"kparPath": "k.kpar", "publisher": "acme", "name": "kp"},
        {"resource": f"git+file://{tmp_path}/repo.git"},
        {"resource": "pkg:kestro/acme/idx", "versionConstraint": "^1.0"},
    ]
    write_project(root, {"name": "app", "publisher": "acme", "version": "1.0.0", "usage": usages}, meta("App"))
    (root / ".workspace.json").write_text(json.dumps({"projects": [
        {"path": ".", "iris": ["pkg:kestro/acme/app"]},
        {"path": "lib", "iris": ["pkg:kestro/acme/lib"]},
    ]}))
    return root


def resolution(index, **extra):
    # The loopback index is the default index, so the public one is never asked.
    return {"use_config": False, "default_index": [index.url], **extra}


def test_lock_of_every_source_kind_reads_back_and_is_stable(km, registered, workspace, index, tmp_path):
    text, projects = km.do_lock_py(str(workspace / "lib" / ".."), resolution(index), None, [], True)
    written = (workspace / "kestro-lock.toml").read_text()
    assert written == text

    document = tomllib.loads(text)
    assert document["lock_version"] == "0.5"
    assert [(p["name"], p["version"]) for p in document["project"]] == [(p["name"], p["version"]) for p in projects]
    by_name = {p["name"]: p for p in projects}
    assert set(by_name) == {"app", "lib", "kp", "gp", "idx"}
    assert by_name["app"]["identifiers"] == ["pkg:kestro/acme/app"]
    assert by_name["app"]["sources"] == ['{ editable = "." }']
    assert by_name["app"]["exports"] == ["App"]
    assert by_name["idx"]["version"] == "1.2.0"
    assert by_name["idx"]["identifiers"] == ["pkg:kestro/acme/idx"]
    assert by_name["kp"]["version"] == "2.0.0"
    assert by_name["gp"]["identifiers"] == [f"git+file://{tmp_path}/repo.git"]
    assert any(s.startswith("{ remote_git = ") for s in by_name["gp"]["sources"])
    assert any(s.startswith("{ index_kpar = ") for s in by_name["idx"]["sources"])

    again, _ = km.do_lock_py(str(workspace), resolution(index), None, [], True)
    assert again == text
    assert (workspace / "kestro-lock.toml").read_bytes() == written.encode()


def test_write_false_leaves_no_file(km, registered, workspace, index):
    text, _ = km.do_lock_py(str(workspace), resolution(index), None, [], False)
    assert '\nlock_version = "0.5"\n' in text
    assert not (workspace / "kestro-lock.toml").exists()


def test_a_path_inside_the_project_locks_the_project_root(km, registered, workspace, index):
    (workspace / "docs" / "notes").mkdir(parents=True)
    text, projects = km.do_lock_py(str(workspace / "docs" / "notes"), resolution(index), None, [], True)
    assert (workspace / "kestro-lock.toml").read_text() == text
    assert not (workspace / "docs" / "notes" / "kestro-lock.toml").exists()
    assert "app" in [p["name"] for p in projects]


def write_environment(root, copies):
    """An environment below `root` holding an installed copy of each
    (publisher, name, version, info, meta)."""
    toml = 'version = "0.1"\n'
    for publisher, name, version, info, meta_record in copies:
        path = f"lib/{name}-{version}"
        toml += (f'\n[[project]]\npublisher = "{publisher}"\nname = "{name}"\nversion = "{version}"\n'
                 f'path = "{path}"\nidentifiers = ["pkg:kestro/{publisher}/{name}"]\n')
        write_project(root / ".kestro" / path, info, meta_record)
    (root / ".kestro").mkdir(exist_ok=True)
    (root / ".kestro" / "env.toml").write_text(toml)


@pytest.mark.parametrize("installed, compared", [
    # A copy of the chosen version: that version's records are compared
    # with it, no other's are fetched.
    ({"1.2.0": "same"}, ["1.2.0"]),
    # A copy of another content: compared, not paired; the chosen version
    # is read as without it.
    ({"1.2.0": "other"}, ["1.2.0"]),
    # A copy of a version the constraint excludes: its version is compared
    # when the solver meets it, the chosen one is read.
    ({"2.0.0": "same"}, ["2.0.0", "1.2.0"]),
    # A copy declaring no semantic version may hold any: every version is
    # compared.
    ({"one": "same"}, ["2.0.0", "1.2.0", "1.0.0"]),
])
def test_index_versions_are_compared_only_with_copies_declaring_them(km, registered, tmp_path, index, installed,
                                                                     compared):
    """The lock beside an environment holding copies of an index project is
    the lock without them; the records of an index version are fetched to
    compare it with the copies only when a copy declares that version."""
    index.publish("acme", "idx", {"2.0.0": [], "1.2.0": [], "1.0.0": []})
    root = write_project(tmp_path / "p", {"name": "p", "version": "1.0.0", "usage": [
        {"resource": "pkg:kestro/acme/idx", "versionConstraint": "^1.0"}]}, meta())
    project = "/idx/acme/idx/"

    def fetched():
        return [p.removeprefix(project) for p in index.requests if p.startswith(project)]

    bare, _ = km.do_lock_py(str(root), resolution(index), None, [], False)
    assert fetched() == ["versions.json", "1.2.0/.project.json", "1.2.0/.meta.json"]

    copies = []
    for version, content in installed.items():
        served = "1.2.0" if version == "one" else version
        info = json.loads(index.documents[f"{project}{served}/.project.json"])
        info["version"] = version
        meta_record = meta("Idx") if content == "same" else meta("Other")
        copies.append(("acme", "idx", version, info, meta_record))
    write_environment(root, copies)
    index.requests.clear()
    text, projects = km.do_lock_py(str(root), resolution(index), None, [], False)
    assert text == bare
    assert [p["exports"] for p in projects if p["name"] == "idx"] == [["Idx"]]
    assert fetched() == ["versions.json"] + [f"{v}/{f}" for v in compared for f in (".project.json", ".meta.json")]


def test_an_unsatisfiable_graph_raises_the_solve_class(km, registered, tmp_path, index):
    index.publish("acme", "idx", {"1.0.0": []})
    root = write_project(tmp_path / "p", {"name": "p", "version": "1.0.0", "usage": [
        {"resource": "pkg:kestro/acme/idx", "versionConstraint": "^3.0"}]}, meta())
    with pytest.raises(registered["solve"]) as caught:
        km.do_lock_py(str(root), resolution(index), None, [], True)
    assert caught.value.kwargs["kind"] == "no_solution"
    assert caught.value.kwargs["report"] in str(caught.value)
    assert not (root / "kestro-lock.toml").exists()


def test_a_refusing_index_raises_the_auth_class_with_its_hint(km, registered, tmp_path, index):
    index.publish("acme", "idx", {"1.0.0": []})
    index.status = 401
    root = write_project(tmp_path / "p", {"name": "p", "version": "1.0.0", "usage": [
        {"resource": "pkg:kestro/acme/idx"}]}, meta())
    with pytest.raises(registered["auth"]) as caught:
        km.do_lock_py(str(root), resolution(index), None, [], True)
    message = str(caught.value)
    assert "401" in message
    assert "no credentials were configured for" in message
    assert "AuthPolicy.bearer(...)" in message


def test_a_corrupt_configuration_raises_before_anything_is_written(km, registered, tmp_path, index, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "xdg"))
    root = write_project(tmp_path / "p", {"name": "p", "version": "1.0.0"}, meta())
    (root / "kestro.toml").write_text("[[project]\n")
    with pytest.raises(registered["project"]) as caught:
        km.do_lock_py(str(root), resolution(index, use_config=True), None, [], True)
    assert str(caught.value).startswith(f"failed to parse configuration file at `{root / 'kestro.toml'}`:\n")
    assert not (root / "kestro-lock.toml").exists()
    assert index.requests == []


class RefusingHost:
    """A loopback port that refuses connections until `open` serves it:
    from then on every request is answered 404, and those the package
    manager's own client sends are recorded."""

    def __init__(self):
        self.held = socket.socket()
        self.held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.held.bind(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.held.getsockname()[1]
        self.asked = []
        self.server = None

    def open(self):
        if self.server:
            return
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.headers.get("User-Agent", "").startswith("kestro/"):
                    host.asked.append(self.path)
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_HEAD = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(self.held.getsockname(), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
        self.held.close()


def test_a_host_that_refused_is_asked_once_per_call(km, registered, tmp_path, index):
    """Two usages name IRIs on a host that refuses connections; the index
    holds both projects. The host starts answering once the index is asked,
    after the first usage's requests were refused: the rest of the call does
    not ask it again, the next call does."""
    host = RefusingHost()
    try:
        iris = [host.url + "/a", host.url + "/b"]
        for name, iri in zip("ab", iris):
            index.publish("acme", name, {"1.0.0": []}, path="_iri/" + hashlib.sha256(iri.encode()).hexdigest())
        index.on_request = lambda path: host.open()
        root = write_project(tmp_path / "p", {"name": "p", "version": "1.0.0", "usage": [
            {"resource": iri} for iri in iris]}, meta())

        text, projects = km.do_lock_py(str(root), resolution(index), None, [], True)
        assert host.server is not None
        assert host.asked == []
        assert sorted(p["name"] for p in projects) == ["a", "b", "p"]

        again, _ = km.do_lock_py(str(root), resolution(index), None, [], True)
        assert again == text
        assert host.asked != []
    finally:
        host.close()
