"""`kestro auth`: status, login, whoami and logout through `_run_cli`, each
run in a process of its own (cli_runner), against an index served from this
process on a loopback port, with logins stored in gnome-keyring's Secret
Service on a private D-Bus session."""

import http.server
import json
import threading

import pytest
from cli_runner import run_cli
from keyring_session import KeyringSession, require_tools

NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"
IDENTITY = {
    "subject": {"type": "user", "name": "ana"},
    "token": {"name": "ci", "prefix": "kst_ab", "expires_at": "2020-01-02T03:04:05Z"},
}
TEST_STORE_CAUSES = (
    "  caused by: the OS keyring denied access (it may be locked)\n"
    "  caused by: KESTRO_TEST_CREDENTIAL_STORE is set, but this build does not support the\n"
    "test credential store\n"
)


@pytest.fixture(scope="module")
def keyring(tmp_path_factory):
    require_tools()
    session = KeyringSession(tmp_path_factory.mktemp("keyring"))
    yield session
    session.close()


class AuthIndex:
    """An index on a loopback port: its discovery document names `/api/` as
    the API root, its read surface answers only requests with a token, and
    the whoami endpoint answers `whoami_status` (with the identity on 200,
    `Location` on a redirect). Authorization headers are recorded."""

    def __init__(self):
        self.whoami_status = 200
        self.authorizations = []
        index = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, with_body):
                index.authorizations.append((self.path, self.headers.get("Authorization")))
                base = f"http://127.0.0.1:{self.server.server_address[1]}"
                status, body, headers = 404, b"", {}
                if self.path == "/idx/kestro-index-config.json":
                    status = 200
                    body = json.dumps({"index_root": base + "/idx/", "api_root": base + "/api/"}).encode()
                elif self.path == "/idx/index.json":
                    status = 200 if self.headers.get("Authorization") else 401
                    body = b"{}"
                elif self.path == "/api/v1/whoami":
                    status = index.whoami_status
                    if status == 200:
                        body = json.dumps(IDENTITY).encode()
                    if 300 <= status < 400:
                        headers["Location"] = "https://elsewhere.example/login"
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers.items():
                    self.send_header(name, value)
                self.end_headers()
                if with_body:
                    self.wfile.write(body)

            def do_GET(self):
                self.answer(True)

            def do_HEAD(self):
                self.answer(False)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/idx/"
        self.whoami_url = f"http://127.0.0.1:{self.server.server_address[1]}/api/v1/whoami"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def index():
    served = AuthIndex()
    yield served
    served.close()


@pytest.fixture
def session_env(keyring, home):
    """The variables of a run inside the keyring's session, with the store's
    lock file under the test's home; the stored logins are cleared around
    each test."""
    keyring.clear()
    yield {**keyring.env, "XDG_STATE_HOME": str(home / ".local/state")}
    keyring.clear()


def cleartext_warning(url):
    return (
        f"warning: `{url}` uses an unencrypted (http) connection; the token will be\n"
        "sent in cleartext. Prefer an https:// index.\n"
    )


def test_status_with_nothing_configured(home, tmp_path, session_env):
    done = run_cli(["auth", "status"], home, cwd=tmp_path, env=session_env)
    assert (done.code, done.stdout, done.stderr) == (
        0, "No credentials configured (no stored credentials, no `KESTRO_CRED_*` variables).\n", "")


def test_login_whoami_status_and_logout(home, tmp_path, session_env, index, keyring):
    login = run_cli(["auth", "login", "--token-stdin", index.url], home, cwd=tmp_path, env=session_env,
                    stdin="tok\r\n")
    globs = f"{index.url}**, {index.url[:-len('idx/')]}api/**"
    assert (login.code, login.stdout) == (0, f"  Logging in to index `{index.url}`\n")
    assert login.stderr == (
        cleartext_warning(index.url)
        + f"      Stored credential for `{index.url}` (validated (read, api))\n"
        + f"      Covers {globs}\n"
    )
    # The carriage return and the line feed were both taken off the token.
    assert ("/api/v1/whoami", "Bearer tok") in index.authorizations
    assert '"secret":"tok"' in keyring.stored_text()

    whoami = run_cli(["auth", "whoami", index.url], home, cwd=tmp_path, env=session_env)
    assert (whoami.code, whoami.stderr) == (0, "")
    assert whoami.stdout == (
        f"    Checking identity on index `{index.url}`\n"
        f"       Using stored credential for `{index.url}`\n"
        "     Subject user ana\n"
        "  Token name ci\n"
        "Token prefix kst_ab\n"
        "     Expires 2020-01-02 03:04:05 UTC (expired)\n"
    )

    # The default index comes from the variable; its login is marked.
    status = run_cli(["auth", "status"], home, cwd=tmp_path, env={**session_env, "KESTRO_DEFAULT_INDEX": index.url})
    assert (status.code, status.stderr) == (0, "")
    assert status.stdout == (
        f"      Stored {index.url}  validated (read, api)  (default index)\n"
        f"             covers: {globs}\n"
        "             subject: user ana\n"
        "             token prefix: kst_ab\n"
        "             expires: 2020-01-02 03:04:05 UTC (expired)\n"
    )

    logout = run_cli(["auth", "logout", index.url], home, cwd=tmp_path, env=session_env)
    assert (logout.code, logout.stdout, logout.stderr) == (
        0, f" Logging out from index `{index.url}`\n", f"     Removed stored credential for `{index.url}`\n")
    assert keyring.stored_text() == ""

    again = run_cli(["auth", "logout", index.url], home, cwd=tmp_path, env=session_env)
    assert (again.code, again.stdout, again.stderr) == (
        0,
        f" Logging out from index `{index.url}`\n",
        f"warning: no stored credential for `{index.url}`; run `kestro auth status` to list the stored logins "
        "and their exact keys\n",
    )


def test_a_login_replaces_an_entry_another_tool_wrote(home, tmp_path, session_env, index, keyring):
    keyring.store_logins([{"key": index.url, "globs": [index.url + "**"], "scheme": "bearer", "secret": "old"}],
                         schema=False)
    login = run_cli(["auth", "login", "--token-stdin", index.url], home, cwd=tmp_path, env=session_env,
                    stdin="new\n")
    assert login.code == 0, login.stderr
    assert '"secret":"new"' in keyring.stored_text()
    # No item holding the old login is left for a later lookup to find.
    listed = keyring.secret_tool("search", "--all", "service", "kestro", "user", "credentials")
    assert '"secret": "old"' not in listed.stdout + listed.stderr
    assert '"secret":"new"' in listed.stdout + listed.stderr
    index.authorizations.clear()
    whoami = run_cli(["auth", "whoami", index.url], home, cwd=tmp_path, env=session_env)
    assert whoami.code == 0, whoami.stderr
    assert ("/api/v1/whoami", "Bearer new") in index.authorizations
    assert all(authorization != "Bearer old" for _, authorization in index.authorizations)


@pytest.mark.parametrize(
    "status,message",
    [
        (401, "the index API (`{whoami}`) rejected the credential (HTTP 401); rotate or unset "
              "`KESTRO_CRED_IDX_BEARER_TOKEN`"),
        (403, "could not get an identity from the index API (`{whoami}`): unexpected status 403 Forbidden"),
        (302, "could not get an identity from the index API (`{whoami}`): redirected to "
              "`https://elsewhere.example/login`; whoami does not follow redirects"),
        (429, "could not get an identity from the index API (`{whoami}`): rate limited (HTTP 429)"),
    ],
)
def test_whoami_failures_name_the_endpoint(home, tmp_path, session_env, index, status, message):
    index.whoami_status = status
    env = {**session_env, "KESTRO_CRED_IDX": index.url[:-len("idx/")] + "**", "KESTRO_CRED_IDX_BEARER_TOKEN": "tok-env"}
    done = run_cli(["auth", "whoami", index.url], home, cwd=tmp_path, env=env)
    assert done.code == 1
    assert done.stdout == (
        f"    Checking identity on index `{index.url}`\n"
        "       Using credential from `KESTRO_CRED_IDX`\n"
    )
    assert done.stderr == "error: " + message.format(whoami=index.whoami_url) + "\n" + NOTE
    assert ("/api/v1/whoami", "Bearer tok-env") in index.authorizations


@pytest.mark.parametrize("command", [["login", "--token-stdin"], ["whoami"], ["logout"]])
def test_the_test_store_variable_refuses_the_store(home, tmp_path, session_env, index, command):
    env = {**session_env, "KESTRO_TEST_CREDENTIAL_STORE": "1"}
    done = run_cli(["auth", *command, index.url], home, cwd=tmp_path, env=env, stdin="tok\n")
    assert done.code == 1
    assert done.stderr.endswith("error: could not open the credential store\n" + TEST_STORE_CAUSES + NOTE)
    assert all(path != "/api/v1/whoami" for path, _ in index.authorizations)


@pytest.mark.parametrize(
    "stdin,flags,message",
    [
        ("\n", ["--token-stdin"], "empty token; nothing was stored"),
        ("", ["--token-stdin"], "empty token; nothing was stored"),
        # Standard input is a pipe, not a terminal: no prompt, nothing read.
        ("tok\n", [], "no terminal for prompt; pass the token with `--token-stdin`"),
    ],
)
def test_login_without_a_token(home, tmp_path, session_env, index, keyring, stdin, flags, message):
    done = run_cli(["auth", "login", *flags, index.url], home, cwd=tmp_path, env=session_env, stdin=stdin)
    assert (done.code, done.stdout) == (1, f"  Logging in to index `{index.url}`\n")
    assert done.stderr == cleartext_warning(index.url) + f"error: {message}\n" + NOTE
    assert index.authorizations == []
    assert keyring.stored_text() == ""


def test_status_without_a_secret_store_lists_environment_credentials(home, tmp_path):
    # The row would cover the default index, but with the backend found
    # absent at read time no row is marked.
    env = {**no_bus_env(home, tmp_path), "KESTRO_CRED_A": "https://a.example/**", "KESTRO_CRED_A_BEARER_TOKEN": "tok",
           "KESTRO_DEFAULT_INDEX": "https://a.example/"}
    done = run_cli(["auth", "status"], home, cwd=tmp_path, env=env)
    assert (done.code, done.stderr) == (0, "")
    lines = done.stdout.splitlines()
    assert lines[0].startswith("note: no OS keyring backend is available (")
    assert lines[-2:] == ["`KESTRO_CRED_*` environment credentials only", "         Env KESTRO_CRED_A  https://a.example/**"]


def no_bus_env(home, tmp_path):
    """A run with no message bus to reach: the store's backend is absent."""
    return {
        "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-bus",
        "DISPLAY": None,
        "XDG_STATE_HOME": str(home / ".local/state"),
    }


def test_login_without_a_secret_store_prints_the_variables_to_set(home, tmp_path, index):
    done = run_cli(["auth", "login", "--token-stdin", index.url], home, cwd=tmp_path, env=no_bus_env(home, tmp_path),
                   stdin="tok-secret\n")
    assert done.code == 1
    label = "127_0_0_1_" + index.url.split(":")[2].split("/")[0]
    lines = done.stdout.splitlines()
    assert lines[0] == f"  Logging in to index `{index.url}`"
    assert lines[1].startswith("No OS keyring backend is available (")
    assert lines[2:] == [
        "was not stored.",
        "To authenticate on this host, set these environment variables",
        "instead, replacing `<token>` with the token you entered:",
        f"  KESTRO_CRED_{label}={index.url}**",
        f"  KESTRO_CRED_{label}_BEARER_TOKEN=<token>",
        f"  KESTRO_CRED_{label}_2={index.url[:-len('idx/')]}api/**",
        f"  KESTRO_CRED_{label}_2_BEARER_TOKEN=<token>",
    ]
    assert done.stderr.endswith("error: credential not stored: no OS keyring backend on this host\n" + NOTE)
    assert "tok-secret" not in done.stdout + done.stderr
    # Only the discovery document was asked for, without the token.
    assert index.authorizations == [("/idx/kestro-index-config.json", None)]


def test_logout_without_a_secret_store_fails(home, tmp_path, index):
    done = run_cli(["auth", "logout", index.url], home, cwd=tmp_path, env=no_bus_env(home, tmp_path))
    assert (done.code, done.stdout) == (1, f" Logging out from index `{index.url}`\n")
    assert done.stderr.startswith("error: no OS keyring backend is available (")
    assert done.stderr.endswith(
        "), so this host has no\nstored credentials; credentials here come from `KESTRO_CRED_*`\n"
        "environment variables\n" + NOTE)


def test_other_commands_go_on_without_the_refused_store(home, tmp_path):
    done = run_cli(["env", "list"], home, cwd=tmp_path, env={"KESTRO_TEST_CREDENTIAL_STORE": ""})
    assert (done.code, done.stdout) == (1, "")
    assert done.stderr == (
        "warning: credential store unavailable: the OS keyring denied access (it may be locked);\n"
        "continuing with `KESTRO_CRED_*` credentials only\n"
        "error: unable to identify environment to list\n" + NOTE
    )
