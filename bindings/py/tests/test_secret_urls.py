"""A password in a URL of the lock (a source, or a project's IRI) is shown
nowhere when a sync fails: not on the command line's standard output or
error at any log level, and not in a Python function's exception or in the
records it hands to Python's logging. The lock itself keeps the URL as it
was written. A loopback index answers 404 to every request."""

import pytest
from cli_runner import run_cli, run_python_code
from index_server import Index
from project_files import META, info_record, write_project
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
