"""Failures that name their cause and the command that mends it, through
`_run_cli`: a download from a loopback server that sends a damaged archive
or that is not there, a step left out (locking, syncing, a project to work
in), and a lock whose source would hold on this checkout alone. Every
failure leaves what it would have written as it was."""
import hashlib
import io
import json
import socket
import struct
import textwrap
import zipfile

import pytest
from cli_runner import run_cli
from project_files import META, info_record, meta, one_project_lock, tree_state, write_project
from test_do_lock import index  # noqa: F401 (the loopback index fixture)

SECRET = "s3cret-pass"


def closed_port():
    """A loopback port nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def lib_archive():
    """The KPAR of acme/lib 1.0.0, its model file deflated."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as kpar:
        kpar.writestr(".project.json", textwrap.dedent("""\
            {"name": "lib", "publisher": "acme", "version": "1.0.0", "usage": []}"""))
        kpar.writestr(".meta.json", '{"index": {"Lib": "lib.sysml"}, "created": "2025-01-01T00:00:00Z"}')
        kpar.writestr("lib.sysml", "package Lib { part def P; }\n" * 40)
    return out.getvalue()


def damaged(archive, entry):
    """`archive` with the compressed bytes of `entry` scrambled, its headers
    whole: the archive opens, the entry does not inflate."""
    data = bytearray(archive)
    info = zipfile.ZipFile(io.BytesIO(archive)).getinfo(entry)
    name_len, extra_len = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    for at in range(start + 2, start + info.compress_size - 2):
        data[at] ^= 0x5A
    return bytes(data)


def lock_text(sources):
    """The lock of acme/lib 1.0.0 with `sources`."""
    return one_project_lock("lib", "1.0.0", sources)


def app_with_lock(tmp_path, text):
    """`app` using acme/lib, with `text` as its lock file."""
    root = write_project(tmp_path / "app", info_record("app", "0.1.0", [{"resource": "pkg:kestro/acme/lib"}]), META)
    (root / "kestro-lock.toml").write_text(text)
    return root


def secret_url(base, path):
    return base.replace("http://", f"http://user:{SECRET}@") + path


# A download that fails: the archive arrives whole by its size and digest
# but an entry does not inflate (damaged), or nothing listens (dead). Either
# names the URL, its userinfo redacted, and what went wrong; a failed request
# is shown whole, one field a line.
DOWNLOADS = [
    ("damaged", ["failed to parse zip archive `{url}`: invalid zip archive: ", " entry `lib.sysml` ",
                 "\nhint: the server sent a damaged archive; once it serves a whole one, run the command again"]),
    ("dead", ["error making an HTTP request:\nConnect {{\n    url: \"{url}\",\n    detail: \"",
              "\nhint: check that the server is running and the URL is right, then run the command again"]),
]


def failing_download(tmp_path, index, kind, served):
    """`app` whose lock names acme/lib by a `kind` source at a URL with a
    password, and that URL as it may be shown."""
    archive = damaged(lib_archive(), "lib.sysml")
    index.documents["/idx/lib.kpar"] = archive
    base = index.base if served == "damaged" else f"http://127.0.0.1:{closed_port()}"
    url = secret_url(base, "/idx/lib.kpar")
    digest = hashlib.sha256(archive).hexdigest()
    app = app_with_lock(tmp_path, lock_text(f'{{ {kind} = "{url}", kpar_size = {len(archive)}, kpar_digest = "{digest}" }}'))
    return app, url.replace(f"user:{SECRET}", "<redacted>")


def assert_told(text, shown, url):
    for part in shown:
        assert part.format(url=url) in text, text
    # Never the file it would have been extracted to; a field dump only
    # where a failed request is shown whole.
    assert "failed to write file" not in text
    if not any(" {{\n" in part for part in shown):
        assert " {\n" not in text
    assert SECRET not in text


@pytest.mark.parametrize("kind", ["index_kpar", "remote_kpar"])
@pytest.mark.parametrize("served,shown", DOWNLOADS, ids=[d[0] for d in DOWNLOADS])
def test_a_failed_download_names_its_url_and_cause(home, tmp_path, index, kind, served, shown):
    app, url = failing_download(tmp_path, index, kind, served)
    before = (app / "kestro-lock.toml").read_bytes()

    done = run_cli(["sync", "--no-index"], home, cwd=app)

    assert done.code == 1
    assert_told(done.stderr + done.stdout, shown, url)
    assert (app / "kestro-lock.toml").read_bytes() == before
    assert not (app / ".kestro" / "lib" / "acme-lib_1.0.0").exists()


@pytest.mark.parametrize("served,shown", DOWNLOADS, ids=[d[0] for d in DOWNLOADS])
def test_the_python_sync_tells_a_failed_download_alike(km, registered, tmp_path, index, served, shown):
    app, url = failing_download(tmp_path, index, "index_kpar", served)
    text = (app / "kestro-lock.toml").read_text()

    with pytest.raises(registered["sync"]) as caught:
        km.do_sync_py(str(app), text, {"use_config": False, "no_index": True}, None, [], False)

    # The text is the failure's own; its hint is the exception's note.
    *told, hint = shown
    assert_told(str(caught.value), told, url)
    assert "hint:" not in str(caught.value)
    assert caught.value.__notes__ == [hint.lstrip("\n")]
    assert not (app / ".kestro" / "lib" / "acme-lib_1.0.0").exists()


def sync_outside_a_project(tmp_path):
    return tmp_path, ["sync", "--no-index"]


def sync_a_project_without_sources(tmp_path):
    return app_with_lock(tmp_path, lock_text("")), ["sync", "--no-index"]


def sources_before_sync(tmp_path):
    return app_with_lock(tmp_path, lock_text("")), ["sources"]


@pytest.mark.parametrize(
    "make,shown",
    [
        (sync_outside_a_project, "error: incomplete project <unknown input project>: missing info\n"),
        (sync_a_project_without_sources,
         "error: project with identifiers [\"pkg:kestro/acme/lib\"] has no known sources in lockfile\nhint: run "
         "`kestro lock` to record where to get it (with `--include-std` for a standard library), then `kestro sync`\n"),
        (sources_before_sync,
         "\nhint: run `kestro sync` to install the project's dependencies into its environment\n"),
    ],
    ids=["sync-outside-a-project", "no-known-sources", "sources-before-sync"],
)
def test_a_step_left_out_names_the_command_that_takes_it(home, tmp_path, make, shown):
    where, args = make(tmp_path)
    before = tree_state(tmp_path, skip=home)

    done = run_cli(args, home, cwd=where)

    assert done.code == 1
    assert shown.format(dir=where) in done.stderr, done.stderr
    # Nothing made: no lock file, no environment.
    after = tree_state(tmp_path, skip=home)
    assert {p: s for p, s in after.items() if "/.kestro" not in p} == before
    assert not any(p.endswith("/.kestro/lib/acme-lib_1.0.0") for p in after)


@pytest.fixture
def synced_from_index(home, tmp_path, index):
    """`app` using acme/lib 1.0.0 from the loopback index, locked and synced:
    its lock names the index's archive, `.kestro` holds the installed copy."""
    archive = lib_archive()
    digest = hashlib.sha256(archive).hexdigest()
    index.documents["/idx/acme/lib/1.0.0/project.kpar"] = archive
    index.documents["/idx/acme/lib/versions.json"] = (
        f'{{"versions": [{{"version": "1.0.0", "usage": [], "kpar_size": {len(archive)}, '
        f'"kpar_digest": "sha256:{digest}"}}]}}')
    info = info_record("lib", "1.0.0")
    index.documents["/idx/acme/lib/1.0.0/.project.json"] = json.dumps(info)
    index.documents["/idx/acme/lib/1.0.0/.meta.json"] = json.dumps(meta("Lib"))
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    done = run_cli(["add", "acme/lib", "^1.0", "--default-index", index.url], home, cwd=app)
    assert done.code == 0, done.stderr
    assert "index_kpar" in (app / "kestro-lock.toml").read_text()
    return app


@pytest.mark.parametrize("drop_lock", [False, True], ids=["lock", "sync-relocking"])
def test_a_lock_source_inside_the_environment_is_refused(home, synced_from_index, drop_lock):
    app = synced_from_index
    if drop_lock:
        (app / "kestro-lock.toml").unlink()
    before = tree_state(app)

    done = run_cli(["sync" if drop_lock else "lock", "--no-index"], home, cwd=app)

    assert done.code == 1
    assert done.stderr.startswith(
        "error: the lock source `.kestro/lib/acme-lib_1.0.0` of `pkg:kestro/acme/lib` lies inside the environment "
        "`.kestro`, a copy that only this checkout has: no other machine could sync the lock\nhint: lock with the "
        "index the project came from (`kestro lock` without `--no-index`), or add the dependency by a path outside "
        "`.kestro`\n"), done.stderr
    # Nothing written: the lock file as it was (or still absent), `.kestro` untouched.
    assert tree_state(app) == before
