"""Where every candidate of a usage fails, the failure keeps what each one
said and shows it without `-v`, its own wording unchanged: `add` with a URL
or a source option, a usage of the URL in `lock` and `sync`, and
`do_lock_py`. The causes are real ones: a loopback server that
answers 404 or sends what is no archive, a git URL of a missing repository.
A failed `add` leaves the project's files as they were."""
import io
import json
import zipfile

import pytest
from cli_runner import run_cli
from project_files import META, info_record, meta, tree_state, write_project
from test_do_lock import index  # noqa: F401 (the loopback index fixture)

SECRET = "s3cret-pass"
DAMAGED_HINT = "hint: the server sent a damaged archive; once it serves a whole one, run the command again"


def half_an_archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as kpar:
        kpar.writestr(".project.json", json.dumps(info_record("lib", "1.0.0")))
        kpar.writestr(".meta.json", json.dumps(meta("Lib")))
        kpar.writestr("lib.sysml", "package Lib;\n" * 200)
    whole = out.getvalue()
    return whole[: len(whole) // 2]


def record_cut_short():
    """A whole archive whose `.project.json` stops mid-way."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as kpar:
        kpar.writestr(".project.json", '{"name": "lib", "publisher": ')
        kpar.writestr(".meta.json", json.dumps(meta("Lib")))
    return out.getvalue()


@pytest.fixture
def served(index):
    """The loopback server with a truncated archive and a file that is no
    archive; `url(name)` is where it serves `name`, with a password."""
    index.documents["/x/half.kpar"] = half_an_archive()
    index.documents["/x/text.kpar"] = b"this is not a zip archive\n"
    index.documents["/x/record.kpar"] = record_cut_short()
    index.url_of = lambda name: index.base.replace("http://", f"http://user:{SECRET}@") + "/x/" + name
    return index


def shown(url):
    return url.replace(f"user:{SECRET}", "<redacted>")


NOT_ZIP = "failed to parse zip archive `{url}`: invalid zip archive: "
NOT_FOUND = "no resolver was able to resolve the project"
NO_VALID = "error: failed to retrieve project(s): no valid candidates found for project IRI `pkg:kestro/acme/lib`\n"


# The `add` arguments (the URL of `name` in place of {url}), what the error
# says, line by line as far as the test knows it, and the hint line if any.
ADDS = [
    ("url-truncated", ["add", "{url}"], "half.kpar",
     ["error: failed to retrieve project(s): project IRI `{url}` not found: " + NOT_FOUND + "\n",
      "\n  caused by: " + NOT_ZIP], DAMAGED_HINT),
    ("url-not-zip", ["add", "{url}"], "text.kpar",
     ["error: failed to retrieve project(s): project IRI `{url}` not found: " + NOT_FOUND + "\n",
      "\n  caused by: " + NOT_ZIP, "\n  caused by: git clone from `{url}` failed: "], DAMAGED_HINT),
    ("remote-kpar-not-zip", ["add", "acme/lib", "--as-remote-kpar", "{url}"], "text.kpar",
     [NO_VALID, "  caused by: failed to obtain version of resolved usage IRI `pkg:kestro/acme/lib`\n",
      "  caused by: " + NOT_ZIP], DAMAGED_HINT),
    ("remote-kpar-record", ["add", "acme/lib", "--as-remote-kpar", "{url}"], "record.kpar",
     [NO_VALID, "failed to deserialize `.project.json`: "], "hint: the record is the one inside the archive at `{url}`"),
    ("remote-kpar-404", ["add", "acme/lib", "--as-remote-kpar", "{url}"], "missing.kpar",
     [NO_VALID, "  caused by: HTTP request to `{url}` returned status 404 Not Found\n"], None),
    ("remote-git-missing", ["add", "acme/lib", "--as-remote-git", "file:///nonexistent/kestro-repo.git"], None,
     [NO_VALID, "  caused by: git clone from `file:///nonexistent/kestro-repo.git` failed: "], None),
]


@pytest.mark.parametrize("args,name,lines,hint", [a[1:] for a in ADDS], ids=[a[0] for a in ADDS])
def test_add_shows_what_each_candidate_said(home, tmp_path, served, args, name, lines, hint):
    app = write_project(tmp_path / "app", info_record("app", "0.1.0"), META)
    url = served.url_of(name) if name else ""
    before = tree_state(app)

    done = run_cli([a.format(url=url) for a in args] + ["--no-index"], home, cwd=app)

    assert done.code == 1
    for line in lines:
        assert line.format(url=shown(url)) in done.stderr, done.stderr
    assert (f"\n{hint.format(url=shown(url))}\n" in done.stderr) if hint else ("hint:" not in done.stderr), done.stderr
    assert "(in the archive at" not in done.stderr
    assert SECRET not in done.stderr + done.stdout
    assert tree_state(app) == before


def app_using(tmp_path, url):
    return write_project(tmp_path / "app", info_record("app", "0.1.0", [{"resource": url}]), META)


@pytest.mark.parametrize("command", ["lock", "sync"])
def test_a_usage_of_a_url_shows_its_cause_in_lock_and_sync(home, tmp_path, served, command):
    url = served.url_of("text.kpar")
    app = app_using(tmp_path, url)

    done = run_cli([command, "--no-index"], home, cwd=app)

    assert done.code == 1
    assert f"not found: {NOT_FOUND}\n  caused by: {NOT_ZIP.format(url=shown(url))}" in done.stderr, done.stderr
    assert f"\n{DAMAGED_HINT}\n" in done.stderr
    assert not (app / "kestro-lock.toml").exists()


def test_do_lock_keeps_the_cause_in_the_text_and_the_hint_in_the_notes(km, registered, tmp_path, served):
    url = served.url_of("text.kpar")
    app = app_using(tmp_path, url)

    with pytest.raises(Exception) as caught:
        km.do_lock_py(str(app), {"use_config": False, "no_index": True}, None, [], True)

    # The causes follow the text on its line, each after ": ".
    message = str(caught.value)
    assert f"not found: {NOT_FOUND}: {NOT_ZIP.format(url=shown(url))}" in message, message
    assert SECRET not in message and "hint:" not in message
    assert caught.value.__notes__ == [DAMAGED_HINT]
    assert not (app / "kestro-lock.toml").exists()
