"""A password in a URL is shown nowhere. A URL of the lock (a source, or a
project's IRI): not when a sync fails, on the command line's standard
output or error at any log level, nor in a Python function's exception or
in the records it hands to Python's logging; the lock itself keeps the URL
as it was written. A project's IRI: not in the values handed to Python (the
keywords of a failure, the outcome of a sync, the entries of an
environment) nor in the lines `env list` prints. A URL whose password holds
a raw `/`, `?` or `#` (so that it does not parse): not in the error that
refuses it, from the command line, `kestro.toml` or a Python call. A
loopback index answers 404 to every request it has no document for."""

import json
import zipfile

import pytest
from cli_runner import run_cli, run_python_code
from index_server import Index
from project_files import META, info_record, meta, write_project
from test_logging_bridge import CAPTURE, CLASSES

PASSWORD = "s3cr3tPW"
DIGEST = "a" * 64


@pytest.fixture(scope="module")
def server():
    served = Index()
    yield served
    served.close()


def with_password(server, path):
    return server.base.replace("http://", f"http://user:{PASSWORD}@") + path


def lock_text(iri, source):
    return (
        'lock_version = "0.5"\n\n'
        '[[project]]\nname = "app"\nversion = "0.1.0"\nidentifiers = ["pkg:kestro/acme/app"]\n'
        'sources = [{ editable = "." }]\n\n'
        f'[[project]]\nname = "lib"\nversion = "1.0.0"\nidentifiers = ["{iri}"]\n'
        f"sources = [{source}]\n"
    )


LIB = "pkg:kestro/acme/lib"

# Per case: the IRI and the source of the failing project (the server's
# base URL with a password replaces {url}, the plain one {plain}), and a
# text the output shows redacted.
CASES = {
    "remote_src": (LIB, '{{ remote_src = "{url}/lib/", checksum = "{d}" }}', "from remote_src: http://user:"),
    "remote_kpar": (LIB, '{{ remote_kpar = "{url}/lib.kpar", kpar_size = 10, kpar_digest = "{d}" }}',
                    "from remote_kpar: http://user:"),
    "index_kpar": (LIB, '{{ index_kpar = "{url}/idx/lib.kpar", kpar_size = 10, kpar_digest = "{d}" }}',
                   "from index_kpar: http://user:"),
    "remote_git": (LIB, '{{ remote_git = "{url}/lib.git" }}', "from remote_git: http://user:"),
    "iri": ("{url}/lib", '{{ remote_src = "{plain}/lib/", checksum = "{d}" }}', "while installing `http://user:"),
    # A lock that does not parse quotes its line.
    "toml_line": (LIB, '{{ remote_src = "{url}/lib/" checksum = "{d}" }}', '"http://user:'),
}


def case_lock(server, case):
    iri, source, _ = CASES[case]
    fill = {"url": with_password(server, ""), "plain": server.base, "d": DIGEST}
    return lock_text(iri.format(**fill), source.format(**fill))


def shown_redacted(case):
    return CASES[case][2].replace("user:", "<redacted>@")


@pytest.fixture
def app(tmp_path):
    return write_project(tmp_path / "app", info_record("app", "0.1.0"), META)


@pytest.mark.parametrize("case", CASES)
def test_a_failing_sync_on_the_command_line_shows_no_password(home, app, server, case):
    text = case_lock(server, case)
    (app / "kestro-lock.toml").write_text(text)
    done = run_cli(["sync", "-v"], home, cwd=app, env={"KESTRO_LOG": "trace"})
    assert done.code == 1, done.stderr
    assert PASSWORD not in done.stdout + done.stderr
    assert shown_redacted(case) in done.stderr
    # The lock is data: it keeps the URL as written.
    assert (app / "kestro-lock.toml").read_text() == text


SYNC = f"""
import sys
import _kestro_core as km
class Failed(Exception):
    # The bindings hand what a failure left (partial, wrote) as keywords.
    def __init__(self, message, **details):
        super().__init__(message)
km._register_errors(**{CLASSES.replace("Exception", "Failed")})
try:
    km.do_sync_py(sys.argv[1], sys.argv[2], {{"use_config": False, "no_index": True}}, None, [], False)
except Exception as e:
    print("raised:", e)
for record in records:
    print("logged:", *record)
"""


@pytest.mark.parametrize("case", CASES)
def test_a_failing_do_sync_py_shows_no_password(home, app, server, case):
    code = "import sys; sys.argv[1:] = " + repr([str(app), case_lock(server, case)]) + "\n" + CAPTURE + SYNC
    done = run_python_code(code, home, cwd=app)
    assert done.code == 0, done.stderr
    assert "raised:" in done.stdout
    assert PASSWORD not in done.stdout + done.stderr
    assert shown_redacted(case) in done.stdout


# A URL holding `user:PASSWORD@` as it is shown.
def redacted(url):
    return url.replace(f"user:{PASSWORD}@", "<redacted>@")


NO_INDEX = {"use_config": False, "no_index": True}
SECRET_IRI = f"https://user:{PASSWORD}@h.example/kp"


@pytest.fixture
def workspace(tmp_path):
    """`app` using the directory project `lib` and a KPAR whose lock IRI
    carries a password."""
    root = tmp_path / "ws"
    write_project(root / "lib", info_record("lib", "1.0.0"), META)
    with zipfile.ZipFile(root / "k.kpar", "w") as kpar:
        kpar.writestr(".project.json", json.dumps(info_record("kp", "2.0.0")))
        kpar.writestr(".meta.json", json.dumps(META))
    usages = [{"dir": "lib", "publisher": "acme", "name": "lib"},
              {"kparPath": "k.kpar", "publisher": "acme", "name": "kp"}]
    write_project(root, info_record("app", "1.0.0", usages), META)
    return root


def test_sync_values_and_env_list_show_no_password(km, registered, home, workspace):
    text, _ = km.do_lock_py(str(workspace), NO_INDEX, None, [], False)
    assert '"urn:kestro:acme/kp"' in text
    text = text.replace('"urn:kestro:acme/kp"', f'"{SECRET_IRI}"')
    # The directory project changes after locking: its checksum no longer
    # matches, and the failure keeps what was installed before it.
    lib_meta = workspace / "lib" / ".meta.json"
    locked_meta = lib_meta.read_text()
    lib_meta.write_text(json.dumps(meta("Lib")))
    with pytest.raises(registered["sync"]) as caught:
        km.do_sync_py(str(workspace), text, NO_INDEX, None, [], False)
    assert [r["iri"] for r in caught.value.kwargs["partial"]["installed"]] == [redacted(SECRET_IRI)]

    lib_meta.write_text(locked_meta)
    outcome, entries = km.do_sync_py(str(workspace), text, NO_INDEX, None, [], False)
    assert redacted(SECRET_IRI) in [r["iri"] for r in outcome["kept"]]
    assert [e["identifiers"] for e in entries if e["name"] == "kp"] == [[redacted(SECRET_IRI)]]
    listed = km.do_env_projects_py(str(workspace / ".kestro"))
    assert [e["identifiers"] for e in listed if e["name"] == "kp"] == [[redacted(SECRET_IRI)]]
    assert PASSWORD not in repr((caught.value.kwargs, outcome, entries, listed))

    done = run_cli(["env", "list"], home, cwd=workspace)
    assert done.code == 0, done.stderr
    assert f"`{redacted(SECRET_IRI)}` 2.0.0\n" in done.stdout
    assert PASSWORD not in done.stdout + done.stderr


def test_solve_conflicts_show_no_password(km, registered, server, tmp_path):
    served = f"/secret-{tmp_path.name}/lib/"
    server.documents[served + ".project.json"] = json.dumps(info_record("lib", "1.0.0"))
    server.documents[served + ".meta.json"] = json.dumps(META)
    usage = with_password(server, served)
    root = write_project(tmp_path / "p", info_record("p", "1.0.0", [
        {"resource": usage, "versionConstraint": "^3.0"}]), META)
    with pytest.raises(registered["solve"]) as caught:
        km.do_lock_py(str(root), NO_INDEX, None, [], False)
    conflicts = caught.value.kwargs["conflicts"]
    assert redacted(usage) in [c["iri"] for c in conflicts]
    assert PASSWORD not in repr(caught.value.kwargs) + str(caught.value)


def test_a_matched_usage_is_named_without_its_password(km, registered, tmp_path):
    root = write_project(tmp_path / "p", info_record("p", "1.0.0", [{"resource": SECRET_IRI}]), META)
    outcome = km.do_set_usage_constraint_py(str(root), SECRET_IRI, "^2")
    assert outcome == (redacted(SECRET_IRI), True, True, None, "^2")
    # The project's own record keeps the IRI as written.
    assert json.loads((root / ".project.json").read_text())["usage"][0]["resource"] == SECRET_IRI


# A password that keeps its URL from parsing: the URL parser ends the
# authority at its `/` (or `?`, `#`) and refuses the port it leaves.
RAW = "pa/ss?wo#rd"
UNPARSABLE = f"https://user:{RAW}@h.example/idx/"
UNPARSABLE_SHOWN = "https://<redacted>@h.example/idx/"
# Per place the URL is given: the command line, and what `kestro.toml` holds.
PLACES = {
    "--index": (["lock", "--index", UNPARSABLE], None),
    "clone --iri": (["clone", "--iri", UNPARSABLE, "out"], None),
    "[[index]] url": (["lock"], f'[[index]]\nurl = "{UNPARSABLE}"\n'),
    "[[project]] remote_src": (
        ["lock", "--no-index"],
        f'[[project]]\nidentifiers = ["pkg:kestro/acme/lib"]\nsources = [{{ remote_src = "{UNPARSABLE}" }}]\n'),
    "a line that is no TOML": (["lock"], f'[[index]]\nurl = "{UNPARSABLE}" x\n'),
}


@pytest.mark.parametrize("place", PLACES)
def test_an_unparsable_url_is_refused_without_its_password(home, app, place):
    args, config = PLACES[place]
    write_project(app, info_record("app", "0.1.0", [{"resource": LIB}]))  # what `[[project]]` is for
    if config is not None:
        (app / "kestro.toml").write_text(config)
    done = run_cli(args, home, cwd=app)
    assert done.code != 0, done.stdout
    assert "pa/ss" not in done.stdout + done.stderr and "wo#rd" not in done.stdout + done.stderr, done.stderr
    assert UNPARSABLE_SHOWN in done.stderr


def test_a_python_call_refuses_an_unparsable_url_without_its_password(km, registered, app):
    write_project(app, info_record("app", "0.1.0", [{"resource": LIB}]))
    with pytest.raises(Exception) as caught:
        km.do_lock_py(str(app), {"use_config": False, "index": [UNPARSABLE]}, None, [], False)
    assert "pa/ss" not in str(caught.value) and "wo#rd" not in str(caught.value)
    assert UNPARSABLE_SHOWN in str(caught.value)
