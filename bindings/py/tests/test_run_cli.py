"""`_run_cli`: start-up, logging, the error report, the dispatch of the
commands that are built, and the crash banner. Every invocation runs in a
process of its own (cli_runner)."""

import json

import _kestro_core
import pytest
from cli_runner import run_cli, run_python_code
from project_files import META, info_record, write_project

NOTE = "\nnote: pass `-v`/`--verbose` to output additional logs\n"
PROJECT = info_record("widgets", "1.2.0")


@pytest.fixture
def project(tmp_path):
    """A project with a subdirectory, outside any workspace."""
    root = tmp_path / "proj"
    (root / "sub" / "deeper").mkdir(parents=True)
    return write_project(root, PROJECT, META)


def test_version_and_bare_command(home, tmp_path):
    version = run_cli(["-V"], home, cwd=tmp_path)
    assert (version.code, version.stdout, version.stderr) == (0, "kestro 0.2.1\n", "")
    bare = run_cli([], home, cwd=tmp_path)
    assert bare.code == 2 and bare.stdout == ""
    assert bare.stderr.startswith("A package manager for SysML v2 and KerML\n")
    assert "Usage: kestro [OPTIONS] <COMMAND>" in bare.stderr


def test_help_goes_to_stdout_and_an_unknown_command_is_a_usage_error(home, tmp_path):
    shown = run_cli(["--help"], home, cwd=tmp_path)
    assert shown.code == 0 and shown.stderr == "" and "Usage: kestro" in shown.stdout
    unknown = run_cli(["frobnicate"], home, cwd=tmp_path)
    assert unknown.code == 2 and unknown.stdout == ""
    assert "`frobnicate` is no subcommand of kestro" in unknown.stderr


@pytest.mark.parametrize(
    "flags,stderr",
    [
        ([], "error: use `init` instead of `new`\n" + NOTE),
        (["-q"], "error: use `init` instead of `new`\n" + NOTE),
    ],
)
def test_new_points_to_init_with_the_note_below_debug(home, tmp_path, flags, stderr):
    done = run_cli([*flags, "new", "--name", "x"], home, cwd=tmp_path)
    assert (done.code, done.stdout, done.stderr) == (1, "", stderr)


def test_new_with_verbose_has_debug_lines_and_no_note(home, tmp_path):
    done = run_cli(["-v", "new", "--name", "x"], home, cwd=tmp_path)
    assert done.code == 1
    assert done.stderr.startswith("debug: kestro v0.2.1\n")
    assert done.stderr.endswith("error: use `init` instead of `new`\n")
    assert "note:" not in done.stderr


def test_a_malformed_credential_variable_stops_every_other_command(home, tmp_path):
    done = run_cli(["new"], home, cwd=tmp_path, env={"KESTRO_CRED_X": "https://example.com/**"})
    assert done.code == 1
    assert done.stderr == (
        "error: KESTRO_CRED_X has no matching authentication scheme, please specify\n"
        "KESTRO_CRED_X_BASIC_USER/KESTRO_CRED_X_BASIC_PASS or\n"
        "KESTRO_CRED_X_BEARER_TOKEN\n" + NOTE
    )


@pytest.mark.parametrize(
    "args",
    [["new"], ["env"], ["env", "list"], ["index", "init"], ["auth", "status"]],
    ids=lambda args: " ".join(args),
)
@pytest.mark.parametrize("where", ["project", "user", "explicit"])
def test_a_broken_configuration_file_fails_every_command(home, project, tmp_path, args, where):
    broken = {
        "project": project / "kestro.toml",
        "user": home / ".config" / "kestro" / "kestro.toml",
        "explicit": tmp_path / "explicit.toml",
    }[where]
    broken.parent.mkdir(parents=True, exist_ok=True)
    broken.write_text("[[index]]\nurl = 3\n")
    extra = ["--config-file", str(broken)] if where == "explicit" else []
    done = run_cli([*extra, *args], home, cwd=project / "sub")
    assert done.code == 1
    assert done.stderr.startswith(f"error: failed to deserialize TOML file `{broken}`: ")
    assert not (project / ".kestro").exists() and not (project / "sub" / "index.json").exists()


def test_no_config_skips_the_discovered_files_but_not_the_explicit_one(home, project, tmp_path):
    (project / "kestro.toml").write_text("not toml [")
    done = run_cli(["--no-config", "env", "list"], home, cwd=project)
    assert done.stderr == "error: unable to identify environment to list\n" + NOTE
    explicit = tmp_path / "explicit.toml"
    explicit.write_text("not toml [")
    done = run_cli(["--no-config", "--config-file", str(explicit), "env", "list"], home, cwd=project)
    assert done.stderr.startswith(f"error: failed to deserialize TOML file `{explicit}`: ")


@pytest.mark.parametrize("home_value", ["", None])
def test_an_empty_or_missing_home_reads_no_user_file(home, project, home_value):
    # XDG_CONFIG_HOME relative: ignored, so the home directory decides.
    (home / ".config" / "kestro").mkdir(parents=True)
    (home / ".config" / "kestro" / "kestro.toml").write_text("broken [")
    env = {"XDG_CONFIG_HOME": "relative", "HOME": home_value}
    done = run_cli(["env", "list"], home, cwd=project, env=env)
    assert "failed to deserialize" not in done.stderr


def test_env_in_a_subdirectory_creates_it_at_the_project_root(home, project):
    done = run_cli(["env"], home, cwd=project / "sub" / "deeper")
    assert (done.code, done.stdout, done.stderr) == (0, "", "    Creating env\n")
    assert (project / ".kestro" / "env.toml").is_file()
    assert not (project / "sub" / "deeper" / ".kestro").exists()


@pytest.mark.parametrize(
    "flags,check",
    [
        (["-q"], lambda err: err == ""),
        (["-v"], lambda err: err.startswith("debug: kestro v0.2.1\n") and "    Creating env\n" in err),
        ([], lambda err: err == "    Creating env\n"),
    ],
    ids=["quiet", "verbose", "default"],
)
def test_env_status_line_follows_the_log_level(home, project, flags, check):
    done = run_cli([*flags, "env"], home, cwd=project)
    assert done.code == 0 and check(done.stderr), done.stderr


def test_env_over_an_existing_directory_refuses_to_overwrite(home, project):
    (project / ".kestro").mkdir()
    done = run_cli(["env"], home, cwd=project)
    assert done.code == 1
    assert done.stderr == f"error: refusing to overwrite `{project / '.kestro'}`\n" + NOTE


def test_env_uninstall_and_list_without_an_environment(home, project):
    uninstall = run_cli(["env", "uninstall", "urn:kestro:acme/x"], home, cwd=project)
    assert (uninstall.code, uninstall.stderr) == (0, "warning: no environment to uninstall from\n")
    listed = run_cli(["env", "list"], home, cwd=project)
    assert (listed.code, listed.stdout) == (1, "")
    assert listed.stderr == "error: unable to identify environment to list\n" + NOTE


def test_env_list_reads_the_environment_found_at_start_up(home, project):
    assert run_cli(["-q", "env"], home, cwd=project).code == 0
    listed = run_cli(["env", "list"], home, cwd=project / "sub")
    assert (listed.code, listed.stdout, listed.stderr) == (0, "", "")


@pytest.mark.parametrize(
    "flags,env,stderr",
    [
        # The filter variable replaces the default directive `-v` chose.
        (["-v"], {"KESTRO_LOG": "error"}, ""),
        (["-q"], {"KESTRO_LOG": "kestro=warn"}, "warning: no environment to uninstall from\n"),
        ([], {"KESTRO_LOG_STYLE": "always"}, "\x1b[1m\x1b[33mwarning\x1b[0m: no environment to uninstall from\n"),
        ([], {"KESTRO_LOG_STYLE": "never", "CLICOLOR_FORCE": "1"}, "warning: no environment to uninstall from\n"),
        # No colours anywhere: NO_COLOR wins over `always`.
        ([], {"KESTRO_LOG_STYLE": "always", "NO_COLOR": "1"}, "warning: no environment to uninstall from\n"),
    ],
)
def test_log_filter_and_style_variables(home, project, flags, env, stderr):
    done = run_cli([*flags, "env", "uninstall", "urn:x"], home, cwd=project, env=env)
    assert (done.code, done.stderr) == (0, stderr)


def test_include_outside_a_project_and_of_a_missing_file(home, project, tmp_path):
    outside = run_cli(["include", "a.sysml"], home, cwd=tmp_path)
    assert outside.stderr == "error: unable to find interchange project in current directory\n" + NOTE
    missing = run_cli(["include", "nope.sysml"], home, cwd=project)
    assert missing.stderr == "error: `nope.sysml` does not exist or is not a file\n" + NOTE


def test_include_then_exclude_from_a_subdirectory(home, project):
    (project / "sub" / "a.sysml").write_text("package A;")
    included = run_cli(["include", "a.sysml"], home, cwd=project / "sub")
    assert included.code == 0, included.stderr
    meta = json.loads((project / ".meta.json").read_text())
    assert meta["index"] == {"A": "sub/a.sysml"}
    excluded = run_cli(["exclude", "a.sysml"], home, cwd=project / "sub")
    assert excluded.code == 0, excluded.stderr
    assert json.loads((project / ".meta.json").read_text()).get("index", {}) == {}


def test_index_init_defaults_to_the_current_directory(home, tmp_path):
    done = run_cli(["index", "init"], home, cwd=tmp_path)
    assert done.code == 0, done.stderr
    assert (tmp_path / "index.json").is_file()
    again = run_cli(["index", "init", "--index-root", str(tmp_path)], home, cwd=tmp_path / "..")
    assert again.code == 1


def test_the_crash_banner_is_installed_once_and_python_exceptions_are_no_crash(home, tmp_path):
    done = run_python_code(
        """
        import os, signal, sys
        import _kestro_core, _kestro_py_testing
        from _plovik_ext import project
        signal.signal(signal.SIGINT, signal.default_int_handler)
        for run_cli in [_kestro_core._run_cli, project._run_cli] * 150:
            assert run_cli(["kestro", "-V"]) == 0
        # Exceptions a call raises as Python's: a Ctrl-C while the first do_
        # call imports `logging`, a wrong argument.
        class CtrlCOnImport:
            def find_spec(self, name, path=None, target=None):
                sys.meta_path.remove(self)
                os.kill(os.getpid(), signal.SIGINT)
        for call in [lambda: sys.meta_path.insert(0, CtrlCOnImport()) or _kestro_core.do_root_py("."),
                     lambda: _kestro_core.do_root_py(1)]:
            try:
                call()
            except BaseException as e:
                print(type(e).__name__)
        sys.stdout.flush()
        os.write(2, b"--\\n")
        try:
            _kestro_py_testing.fail_internally("boom")
        except BaseException as e:
            print(type(e).__name__)
        """,
        home,
        cwd=tmp_path,
    )
    banner = (
        "\n\n"
        "Kestro crashed. This is likely a bug. We would appreciate a bug report at either\n"
        "Kestro issue tracker: https://git.quellgard.dev/quellgard/kestro/issues\n"
        "or Quellgard forum: https://forum.quellgard.dev/c/kestro\n"
        "or via email: kestro@quellgard.dev\n"
        "\n"
        "Below are details of the crash. It would be helpful to include them in the bug report.\n"
    )
    assert done.code == 0, done.stderr
    assert done.stdout == "kestro 0.2.1\n" * 300 + "KeyboardInterrupt\nTypeError\nInternalError\n"
    assert done.stderr == "--\n" + banner + "kestro: internal failure: internal error: boom\n"


def test_an_internal_failure_without_a_run_prints_the_report_alone(home, tmp_path):
    done = run_python_code(
        """
        import _kestro_py_testing
        try:
            _kestro_py_testing.fail_internally(None)
        except BaseException:
            pass
        """,
        home,
        cwd=tmp_path,
    )
    assert done.stderr == "kestro: internal failure: internal failure without a message\n"


def test_a_second_run_keeps_the_first_logger_and_takes_its_level(home, project):
    # The first run installs the logger at info; the second, quiet, only
    # lowers the process-wide level, so its warning is not written.
    done = run_python_code(
        """
        import _kestro_core
        _kestro_core._run_cli(["kestro", "env", "uninstall", "urn:x"])
        _kestro_core._run_cli(["kestro", "-q", "env", "uninstall", "urn:x"])
        """,
        home,
        cwd=project,
    )
    assert done.stderr == "warning: no environment to uninstall from\n"


def test_run_cli_refuses_a_str_for_its_list(home):
    with pytest.raises(TypeError):
        _kestro_core._run_cli("kestro")


@pytest.mark.parametrize(
    "args,expected",
    [
        (["sync"], "Usage: kestro sync"),
        (["frobnicate"], "`frobnicate` is no subcommand of kestro"),
    ],
)
def test_render_long_help_is_plain_text(args, expected):
    text = _kestro_core._render_long_help("kestro", args)
    assert expected in text
    assert "\x1b" not in text
