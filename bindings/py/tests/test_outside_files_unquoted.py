"""A parse error quotes the offending line only of a file that lies inside
the project, its workspace or its environment once every link is resolved.
`kestro.toml`, `kestro-lock.toml` or `.kestro/env.toml` may be a link to any
file of the machine (a checkout can name the runner's credentials): the
command still fails on it, naming the file, the line and the column, and
nothing of what that file holds is in its output. A link that stays inside
the project keeps its excerpt, which the lock's error shows once. Command
lines run through `_run_cli` in a process of their own (cli_runner)."""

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
    "kestro-lock.toml": ("kestro-lock.toml", [["sync", "--no-index"]]),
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
# project's own: its line is quoted, once.
@pytest.mark.parametrize("name,args", CASES, ids=[f"{n}-{a[0]}" for n, a in CASES])
def test_a_link_inside_the_project_is_quoted_once(home, tmp_path, name, args):
    root = app_project(tmp_path)
    shared = root / "shared" / "file.toml"
    shared.parent.mkdir()
    shared.write_text("[[index]\nmark = 'inside-mark'\n")
    link = root / FILES[name][0]
    link.symlink_to(shared)
    done = run_cli(args, home, cwd=root)
    assert done.code == 1, done.stderr
    assert "TOML parse error at line 1" in done.stderr, done.stderr
    assert done.stderr.count("1 | [[index]") == 1, done.stderr


def test_the_lock_error_quotes_its_excerpt_once(home, tmp_path):
    root = app_project(tmp_path)
    (root / "kestro-lock.toml").write_text('lock_version = "0.5"\nproject = [1\n')
    done = run_cli(["sync", "--no-index"], home, cwd=root)
    assert done.code == 1, done.stderr
    assert done.stderr.count("TOML parse error at line 2") == 1, done.stderr
    assert done.stderr.count("2 | project = [1") == 1, done.stderr
