"""A parse error quotes the offending line only of a file that lies inside
the project, its workspace or its environment once every link is resolved.
`kestro.toml`, `kestro-lock.toml` or `.kestro/env.toml` may be a link to any
file of the machine (a checkout can name the runner's credentials): the
command still fails on it, naming the file, the line and the column, and
nothing of what that file holds is in its output. A link that stays inside
the project keeps its excerpt. Command lines run through `_run_cli` in a
process of their own (cli_runner)."""

import pytest

from cli_runner import run_cli
from project_files import META, info_record, write_project

LIB = "pkg:kestro/acme/lib"
SECRET = "AKIAPLANTED7Q2W9E4R"

# What the outside file holds: a credentials file that is no TOML (the
# parser stops at the value), and a TOML one whose values the typed reads
# refuse (their reasons would quote the value).
OUTSIDE = {
    "not-toml": (f"[default]\naws_access_key_id = {SECRET}\n", "line 2, column 21"),
    "toml": (f'lock_version = "0.5"\nversion = "0.1"\nindex = "{SECRET}"\nproject = "{SECRET}"\n', "line "),
}


def app_project(tmp_path):
    root = write_project(tmp_path / "app", info_record("app", "0.1.0", [{"resource": LIB}]), META)
    (root / ".kestro").mkdir()
    return root


# Each file: where it lies in the project and the commands that read it.
FILES = {
    "kestro.toml": ("kestro.toml", [["lock", "--no-index"], ["sync", "--no-index"], ["env", "list"]]),
    "kestro-lock.toml": ("kestro-lock.toml", [["sync", "--no-index"], ["remove", LIB, "--no-index"]]),
    "env.toml": (".kestro/env.toml", [["lock", "--no-index"], ["sync", "--no-index"], ["env", "list"]]),
}
CASES = [(name, args) for name, (_, commands) in FILES.items() for args in commands]


def link_target(how, tmp_path, link):
    """The text of a link at `link` to `outside/credentials` in `tmp_path`,
    the run's current directory being the project (`tmp_path/app`)."""
    if how == "absolute":
        return str(tmp_path / "outside" / "credentials")
    if how == "relative":
        return "../" * (len(link.relative_to(tmp_path).parts) - 1) + "outside/credentials"
    if how == "proc-root":
        return f"/proc/self/root{tmp_path}/outside/credentials"
    assert how == "proc-cwd"
    return "/proc/self/cwd/../outside/credentials"


@pytest.mark.parametrize("content", list(OUTSIDE))
@pytest.mark.parametrize("how", ["absolute", "relative", "proc-root", "proc-cwd"])
@pytest.mark.parametrize("name,args", CASES, ids=[f"{n}-{a[0]}" for n, a in CASES])
def test_a_link_out_of_the_project_is_named_and_not_quoted(home, tmp_path, name, args, how, content):
    root = app_project(tmp_path)
    text, where = OUTSIDE[content]
    outside = tmp_path / "outside" / "credentials"
    outside.parent.mkdir()
    outside.write_text(text)
    link = root / FILES[name][0]
    link.symlink_to(link_target(how, tmp_path, link))
    done = run_cli(args, home, cwd=root)
    assert done.code == 1, done.stderr
    assert f"{link}`" in done.stderr, done.stderr
    assert "TOML parse error at " + where in done.stderr, done.stderr
    assert SECRET not in done.stdout + done.stderr
    # No line of the file is quoted: no excerpt's gutter.
    assert " | " not in done.stderr, done.stderr
    assert outside.read_text() == text


# A link that stays inside the project (a shared file beside it) is the
# project's own: its line is quoted, once by each error that shows it (the
# lock's TOML error shows it in its head and as its cause).
@pytest.mark.parametrize("name,args", CASES, ids=[f"{n}-{a[0]}" for n, a in CASES])
def test_a_link_inside_the_project_is_quoted(home, tmp_path, name, args):
    root = app_project(tmp_path)
    shared = root / "shared" / "file.toml"
    shared.parent.mkdir()
    shared.write_text("[[index]\nmark = 'inside-mark'\n")
    link = root / FILES[name][0]
    link.symlink_to(shared)
    done = run_cli(args, home, cwd=root)
    assert done.code == 1, done.stderr
    assert "TOML parse error at line 1" in done.stderr, done.stderr
    assert done.stderr.count("1 | [[index]") == (2 if name == "kestro-lock.toml" else 1), done.stderr


NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"


# The lock's TOML error is its head's text and its cause, so its chain shows
# it twice: with the offending line for the project's own file, without it
# (named by the path, the line and the column) for a file a link leads out
# to. The command line sets the chain below the lock file's path; Python's
# text is the chain after "invalid lockfile: ".
@pytest.mark.parametrize("where", ["own", "outside"])
def test_the_lock_error_repeats_its_toml_error_as_the_cause(registered, home, tmp_path, where):
    import _kestro_core

    root = app_project(tmp_path)
    lock = root / "kestro-lock.toml"
    unterminated = 'lock_version = "0.5'
    if where == "own":
        lock.write_text(unterminated)
    else:
        outside = tmp_path / "outside" / "lock.toml"
        outside.parent.mkdir()
        outside.write_text(unterminated)
        lock.symlink_to(outside)
    quoted = '  |\n1 | lock_version = "0.5\n  |                ^\n' if where == "own" else ""
    toml = "TOML parse error at line 1, column 16\n" + quoted + "unterminated string\n"
    chain = f"failed to parse lockfile: {toml}\n  caused by: {toml}\n"

    done = run_cli(["sync", "--no-index"], home, cwd=root)
    assert (done.code, done.stdout) == (1, "")
    assert done.stderr == f"error: invalid lockfile `{lock}`:\n{chain}\n" + NOTE

    with pytest.raises(registered["project"]) as caught:
        _kestro_core.do_sync_py(str(root), None, {"use_config": False, "no_index": True}, None, [], False)
    assert str(caught.value) == "invalid lockfile: " + chain
    assert getattr(caught.value, "__notes__", []) == []
    assert list((root / ".kestro").iterdir()) == []
