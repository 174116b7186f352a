"""The README's "Use" section and the user guide in docs/ run as written.

The README's shell example runs through scripts/kestro from the checkout's
root, its Python examples in a scratch directory with the built modules and
the engine stand-in on the path; and scripts/kestro answers from any
directory.

Each page of the guide runs as one bash script: first the set-up block of
the guide's own README (from the checkout's root), then every `sh` block of
the page in order, each `python` block fed to the interpreter on the
standard input in the directory the shell is in at that point. A `text`
block shows what the block before it prints (standard output and error
together); `...` in it stands for any text. The loopback server a page
starts is moved to a free port and killed with the page's processes when the
page ends. Any other kind of fenced block fails the test, so that nothing
shown in the guide goes unrun. A page may be run one step past its end
(PAST_THE_END): what a reader tries next, with what it shows. The release
archives a page takes from `$SYSML_RELEASE` are a small stand-in the test
makes.

The modules are the ones this interpreter imports, so a run against another
build tree or CPython checks that tree."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import _kestro_core

ROOT = Path(__file__).resolve().parents[2]
LAUNCHER = ROOT / "scripts" / "kestro"
BUILD = Path(_kestro_core.__file__).resolve().parents[1]
GUIDE = ROOT / "docs"
# The port the guide's examples serve their index on; a run takes a free one.
GUIDE_PORT = "8080"
BLOCK = re.compile(r"^```(\w*)\n(.*?)^```\n", re.S | re.M)


def fenced_blocks(text):
    """The fenced blocks of a Markdown text, as (language, text)."""
    return BLOCK.findall(text)


def use_blocks():
    """The fenced blocks of the Use section, as (language, text)."""
    readme = (ROOT / "README.md").read_text()
    section = re.search(r"^## Use\n(.*?)^## ", readme, re.S | re.M)
    assert section, "README.md has no Use section"
    return fenced_blocks(section.group(1))


@pytest.fixture
def env(tmp_path):
    """A home and a temporary directory of the test's own; the launcher uses
    this interpreter and the tree its modules come from."""
    home = tmp_path / "home"
    home.mkdir()
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("KESTRO_") and key not in ("NO_COLOR", "CLICOLOR_FORCE", "XDG_CONFIG_HOME")}
    env.update(HOME=str(home), TMPDIR=str(tmp_path), KESTRO_PYTHON=sys.executable, KESTRO_BUILD_DIR=str(BUILD),
               PYTHONPATH=f"{BUILD / 'python'}:{ROOT / 'engine-standin'}")
    # The guide's `python3` (its loopback server) is this interpreter: one
    # found on PATH may be a version manager's shim, which starts a shell
    # and a dozen programs before Python.
    env["PATH"] = os.pathsep.join([str(Path(sys.executable).parent), env.get("PATH", os.defpath)])
    return env


def test_the_use_section_has_its_three_examples():
    assert [language for language, _ in use_blocks()] == ["sh", "python", "python"]
    for _, text in use_blocks():
        assert len(text.splitlines()) == 3, text


def test_the_shell_example_makes_a_project_and_its_lock(env, tmp_path):
    [shell] = [text for language, text in use_blocks() if language == "sh"]
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", shell + 'echo "$PWD"'], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    project = Path(done.stdout.splitlines()[-1])
    assert project.parent.parent == tmp_path and project.name == "demo"
    assert (project / ".project.json").is_file()
    assert "lock_version" in (project / "kestro-lock.toml").read_text()
    assert "Creating interchange project `demo`" in done.stderr


@pytest.mark.parametrize("index", [1, 2])
def test_the_python_examples_run(env, tmp_path, index):
    language, code = use_blocks()[index]
    assert language == "python"
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    if index == 1:
        assert (tmp_path / ".project.json").is_file()
        assert "'name': 'demo'" in done.stdout and "'publisher': 'acme'" in done.stdout
    else:
        assert done.stdout.splitlines() == ["title", "Car"]


def test_the_launcher_answers_from_any_directory(env, tmp_path):
    done = subprocess.run([str(LAUNCHER), "--help"], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    expected = subprocess.run(
        [sys.executable, "-c", "import sys, _kestro_core; sys.exit(_kestro_core._run_cli(['kestro', '--help']))"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert done.stdout == expected.stdout and "Usage: kestro" in done.stdout


@pytest.mark.parametrize("args, code", [(["init"], 2), (["lock", "--no-index"], 1)])
def test_the_launcher_exits_with_the_command_lines_code(env, tmp_path, args, code):
    # No publisher for the new project; no project to lock in an empty directory.
    done = subprocess.run([str(LAUNCHER), *args], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == code, done.stderr


# ---- the user guide ---------------------------------------------------------

MARK = "@@guide-block {}@@"
# What a reader tries one step past a page's end, run after the page's own
# steps: (language, text, the output it shows).
PAST_THE_END = {
    # Offline, with the server gone: the project's files and its
    # dependency's, as the page's last sync installed it.
    "getting-started.md": [
        ("sh", "kestro sources", "...app/app.sysml\n...app/.kestro/lib/acme-lib_1.0.0/units.sysml\n"),
    ],
    # The archive of the project the page edited carries the names and the
    # checksum the page recorded.
    "project-information-and-metadata.md": [
        ("sh", "kestro build", "...Building kpar `...output/shapes-0.2.0.kpar`..."),
        ("python", """import glob, json, zipfile
[kpar] = glob.glob("output/*.kpar")
with zipfile.ZipFile(kpar) as archive:
    meta = json.loads(archive.read(".meta.json"))
    print(sorted(archive.namelist()), meta["index"], sorted(meta["checksum"]))
""", "['.meta.json', '.project.json', 'shapes.sysml'] {'Shapes': 'shapes.sysml', 'Colours': 'shapes.sysml'} "
         "['shapes.sysml']\n"),
    ],
    # The last paragraph's claim: once a function of the module has handed
    # the records to Python's `logging`, the command line's go there too.
    "configuration.md": [
        ("python", """import logging, _kestro_core as k
logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
k.do_info_py_path(".")
print(k._run_cli(["kestro", "sync", "--no-index"]))
""", "...INFO kestro_core.commands.sync: ...nothing to do: env is already up to date\n0\n"),
        # No colours anywhere: the records handed to `logging` are plain
        # text, with no status column, though the command line ran.
        ("python", """import logging, os, _kestro_core as k
os.environ.update(NO_COLOR="1", TERM="dumb")
class Shown(logging.Handler):
    def emit(self, record):
        print(repr(record.getMessage()))
logging.getLogger().addHandler(Shown())
logging.getLogger().setLevel(logging.INFO)
k.do_info_py_path(".")
k._run_cli(["kestro", "sync", "--no-index"])
""", "...'Syncing env'\n'nothing to do: env is already up to date'\n"),
    ],
    # The edited project's archive, built from Python, lists the usage the
    # page left.
    "python-api.md": [
        ("python", """import json, zipfile, _kestro_core as k
k.do_build_py("app.kpar", "app", None)
with zipfile.ZipFile("app.kpar") as kpar:
    print(json.loads(kpar.read(".project.json"))["usage"])
""", "...[{'resource': 'pkg:kestro/acme/lib', 'versionConstraint': '>=1.2, <3'}]\n"),
    ],
    # The environment the page's last sync leaves is the one its sources
    # are listed from: the member `shapes` where it lies, `units` installed.
    "lock-environment-workspaces.md": [
        ("sh", "(cd app && kestro sources)", "...shapes/shapes.sysml\n...acme-units_1.0.0/units.sysml\n"),
        # Another project where the lock's `shapes` lay: neither sync nor
        # sources takes it for the locked one.
        ("sh", """mv shapes shapes.mine
kestro init shapes --publisher other --version 0.3.0 >/dev/null 2>&1
(cd app && kestro sync --no-index) || echo "exit code $?"
(cd app && kestro sources) || echo "exit code $?"
""", """...error: project `pkg:kestro/acme/shapes` is locked with `editable = "shapes"`, but `...shapes` holds another project:
  locked: name `shapes`, publisher `acme`
  there:  name `shapes`, publisher `other`
hint: put the locked project back there, or run `kestro lock`...
exit code 1
...`pkg:kestro/acme/shapes`...
hint: run `kestro sync`...
exit code 1
"""),
    ],
}


def guide_pages():
    """The guide's pages in reading order, as its README lists them."""
    index = (GUIDE / "README.md").read_text()
    return re.findall(r"^\d+\. \[[^]]+\]\(([\w-]+\.md)\)", index, re.M)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


def page_steps(page, port):
    """The runnable blocks of a page with the output each shows (or None), in
    order, with the guide's port replaced by `port`."""
    steps = []
    for language, text in fenced_blocks((GUIDE / page).read_text()):
        text = re.sub(rf"\b{GUIDE_PORT}\b", port, text)
        if language == "text":
            assert steps and steps[-1][2] is None, f"{page}: an output block follows no example"
            steps[-1] = (*steps[-1][:2], text)
        else:
            assert language in ("sh", "python"), f"{page}: a fenced block of kind `{language}` is not run"
            # Pasted as shown, the next command must not outrun the server.
            assert "http.server" not in text or f"/dev/tcp/127.0.0.1/{port}" in text, (
                f"{page}: a block that starts a server does not wait for it")
            steps.append((language, text, None))
    return steps


def page_script(steps):
    """The bash script that runs a page's steps, each after its mark."""
    [setup] = [text for language, text in fenced_blocks((GUIDE / "README.md").read_text()) if language == "sh"]
    lines = ["set -euo pipefail", "exec 2>&1", setup]
    for number, (language, text, _) in enumerate(steps):
        lines.append(f"echo '{MARK.format(number)}'")
        if language == "sh":
            lines.append(text)
        else:
            lines.append(f"\"$PY\" - <<'@@end-of-python@@'\n{text}@@end-of-python@@")
    return "\n".join(lines) + "\n"


def shown(expected, actual):
    """Whether `actual` is the output `expected` shows, `...` matching any text."""
    pattern = ".*?".join(re.escape(part) for part in expected.rstrip().split("..."))
    return re.fullmatch(pattern, actual.rstrip(), re.S) is not None


# The archives of a SysML v2 release that the guide takes from
# `$SYSML_RELEASE/sysml.library.kpar`, in a small stand-in: the records of
# the built-in table, with the usages of the Quantities and Units library
# the release's Geometry and Analysis libraries write, and one line per
# file.
RELEASE_KPARS = {
    "SysML_Quantities_and_Units_Library-2.0.0.kpar": ("SysML-Quantities-and-Units-Domain-Library", None),
    "SysML_Geometry_Library-2.0.0.kpar": ("SysML-Geometry-Domain-Library", "SysML"),
    "SysML_Analysis_Library-2.0.0.kpar": ("SysML-Analysis-Domain-Library", "KerML"),
}


def stand_in_release(root):
    kpars = root / "sysml.library.kpar"
    kpars.mkdir(parents=True)
    stdlib = ROOT / "core" / "data" / "stdlib"
    for name, (stem, language) in RELEASE_KPARS.items():
        info = json.loads((stdlib / f"{stem}.project.json").read_text())
        meta = json.loads((stdlib / f"{stem}.meta.json").read_text())
        del meta["checksum"]
        for usage in info["usage"]:
            if usage["resource"].endswith("/Quantities-and-Units-Domain-Library.kpar"):
                usage["resource"] = f"https://www.omg.org/spec/{language}/20250201/Quantities-and-Units-Library.kpar"
        with zipfile.ZipFile(kpars / name, "w") as kpar:
            kpar.writestr(".project.json", json.dumps(info))
            kpar.writestr(".meta.json", json.dumps(meta))
            for file in sorted(set(meta["index"].values())):
                kpar.writestr(file, f"standard library package {file.removesuffix('.sysml')};\n")
    return root


def run_page(env, tmp_path, steps):
    """Runs the page's steps: the exit code, the whole output and each
    step's output by its number."""
    env = {**env, "SYSML_RELEASE": str(stand_in_release(tmp_path / "sysml-release"))}
    log = tmp_path / "output.log"
    with open(log, "w") as output:
        # The output goes to a file: a server left running must not keep a
        # pipe open.
        run = subprocess.Popen(["bash", "-c", page_script(steps)], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                               stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            # A guard against a page that hangs, far above what a page takes
            # (the longest, about 20 commands, some 15 s on an idle machine).
            code = run.wait(timeout=300)
        finally:
            try:
                os.killpg(run.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    text = log.read_text()
    parts = re.split(r"^@@guide-block (\d+)@@\n", text, flags=re.M)
    return code, text, dict(zip(map(int, parts[1::2]), parts[2::2]))


def ran_through(page, steps, code, text, outputs):
    """Asserts that every step ran and ended well."""
    last = max(outputs, default=-1)
    assert code == 0, f"{page}: step {last} failed:\n{steps[last][1] if last >= 0 else 'set-up'}\n---\n{text}"
    assert last == len(steps) - 1, text


@pytest.mark.parametrize("page", guide_pages())
def test_the_guide_page_runs_as_written(env, tmp_path, page):
    steps = page_steps(page, free_port()) + PAST_THE_END.get(page, [])
    code, text, outputs = run_page(env, tmp_path, steps)
    ran_through(page, steps, code, text, outputs)
    for number, (_, example, expected) in enumerate(steps):
        if expected is not None:
            assert shown(expected, outputs[number]), (
                f"{page}: step {number}\n{example}\n--- shows\n{expected}\n--- printed\n{outputs[number]}")


# The step a reader of the tables page takes next: every view of the page's
# models exported at once, the files checked, and what each render told.
PAST_THE_TABLES_PAGE = """\
import json, os, pathlib, warnings, _plovik, _plovik_ext as ext
stdlib = pathlib.Path(os.environ["CHECKOUT"], "engine-standin", "_plovik", "stdlib")
model, diagnostics = _plovik.try_load_model(["fleet.sysml", "fans.sysml", "tree.sysml"], stdlib_paths=[stdlib])
assert str(diagnostics) == "", diagnostics
os.mkdir("every")
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    outcomes, _ = ext.export_views_from_model(model, "every")
print(json.dumps({
    "outcomes": [[str(o.qualified_name), o.written_file_name, o.skip_reason, o.notes] for o in outcomes],
    "files": {name: open(os.path.join("every", name)).read() for name in sorted(os.listdir("every"))},
    "warnings": [[w.category.__name__, str(w.message)] for w in caught],
}))
"""


def test_the_tables_page_runs_one_step_past_its_end(env, tmp_path):
    steps = page_steps("tables.md", free_port()) + [("python", PAST_THE_TABLES_PAGE, None)]
    code, text, outputs = run_page(env, tmp_path, steps)
    ran_through("tables.md", steps, code, text, outputs)
    past = json.loads(outputs[len(steps) - 1])
    fan = ("Column `wheels`: `UsageFan` fans rows out, so it must be the outermost call of a named view-level "
           "ref: declare one (e.g. `myRef = UsageFan(…);`), then bind the column with `:>> columnFeature = myRef` "
           "(or chain further steps from `myRef`).")
    old_owner = ("Column `oldOwner`: `featureToRender = CT::owner` is the pre-0.11 column notation. It still works, "
                 "is deprecated, and will not be supported in a future release — write `columnFeature = "
                 "PV::Owner(baseViewElement)` instead. \"Migrate grid views\" rewrites this for you.")
    declared = ("Column `declared`: `featureRepresentation = ColRep::declaredName` will be deprecated — use "
                "subsetting instead: `featureRepresentation :> ColRep::declaredName`.")
    assert past["outcomes"] == [
        ["F::cars", "table-F__cars.csv", None, [old_owner]],
        ["W::bound", "table-W__bound.csv", None, []],
        ["W::direct", "table-W__direct.csv", None, [fan, declared]],
        ["T::tree", "table-T__tree.csv", None, []],
        ["T::withRefs", "table-T__withRefs.csv", None, []],
    ]
    # Each file holds what the page's own exports showed.
    files = past["files"]
    assert sorted(files) == sorted(o[1] for o in past["outcomes"])
    assert files["table-F__cars.csv"].splitlines()[0] == "name,path,summary,owner,wheels,mass,general,oldOwner"
    assert files["table-W__direct.csv"] == "title,wheels,declared\nCar,,Car\n"
    assert files["table-T__tree.csv"].splitlines()[-1] == "1,Bolt,bolt"
    # Every note was issued as a warning, the notations as deprecations.
    assert past["warnings"] == [
        ["DeprecationWarning", old_owner], ["UserWarning", fan], ["DeprecationWarning", declared]]


def test_the_guide_lists_every_page():
    pages = guide_pages()
    assert pages and sorted(pages) == sorted(p.name for p in GUIDE.glob("*.md") if p.name != "README.md")


def help_texts(words=()):
    """The long help of every visible command below `words`, by its words.
    A command's line in the list starts with two blanks and its name; the
    lines of a longer description start further in."""
    text = _kestro_core._render_long_help("kestro", list(words))
    yield words, text
    commands = re.search(r"^Commands:\n(.*?)(?:\n\n|\Z)", text, re.S | re.M)
    names = re.findall(r"^  ([a-z][\w-]*)", commands.group(1), re.M) if commands else []
    assert len(words) < 3, words
    for name in names:
        if name != "help":
            yield from help_texts((*words, name))


def guide_sections():
    """The headings of the guide's pages (a page's title is its first),
    outside the fenced blocks, where a `#` line is an example's comment."""
    headings = set()
    for page in GUIDE.glob("*.md"):
        prose = BLOCK.sub("", page.read_text())
        headings.update(re.findall(r"^#+ (.+)$", prose, re.M))
    return headings


def guide_titles():
    return {re.match(r"# (.+)\n", page.read_text()).group(1) for page in GUIDE.glob("*.md")}


# How a text of the program points into the guide.
NAMED_SECTION = re.compile(r"user\s+guide's\s+`([^`]+)`\s+section")
NAMED_PAGE = re.compile(r"user\s+guide's\s+`([^`]+)`\s+page")


def test_guide_sections_are_headings_outside_examples():
    sections = guide_sections()
    assert "Project information and metadata" in sections and "Version constraints" in sections
    # A lock file's comment shown in an example is no heading.
    assert not any(heading.startswith("This file is automatically generated") for heading in sections)


def test_every_section_a_help_text_names_is_in_the_guide():
    named = {}
    for words, text in help_texts():
        for section in NAMED_SECTION.findall(text):
            named[section] = words
    assert named, "no help text names a section of the user guide"
    missing = {section: words for section, words in named.items() if section not in guide_sections()}
    assert not missing
    # Hidden commands show in no command list: the command line's sources
    # name no other section than the help texts shown above.
    sources = (ROOT / "core" / "src" / "cli").rglob("*.cpp")
    in_sources = {section for source in sources for section in NAMED_SECTION.findall(source.read_text())}
    assert in_sources <= set(named)


def test_every_page_the_python_functions_name_is_in_the_guide():
    texts = [getattr(_kestro_core, name).__doc__ or "" for name in _kestro_core.__all__]
    # The note of an option argument with a key missing.
    try:
        _kestro_core.do_lock_py(".", {}, None, [], False)
    except KeyError as error:
        texts += error.__notes__
    named = {page for text in texts for page in NAMED_PAGE.findall(text)}
    assert named and named <= guide_titles()
