import importlib.util
import inspect

import _kestro_core
import _plovik_ext
import pytest

# The functions built so far, in the order the module adds them, with their
# Python signatures.
SIGNATURES = {
    "_register_errors": "(*, project, env, resolution, not_found, auth, index_protocol, solve, sync)",
    "_run_cli": "(args)",
    "_render_long_help": "(prog, args)",
    "do_init_py_local_file": "(name, publisher, version, path, license=None)",
    "do_env_py_local_dir": "(path)",
    "do_info_py_path": "(path)",
    "_do_model_roundtrip_py": "(info, metadata)",
    "do_info_py": "(uri, resolution, auth)",
    "do_versions_py": "(iri, resolution, auth)",
    "do_lock_py": "(path, resolution, auth, provided, write)",
    "do_sync_py": "(path, lock_text, resolution, auth, provided, no_prune)",
    "do_root_py": "(path)",
    "do_build_py": "(output_path, project_path, compression)",
    "do_sources_env_py": "(env_path, iri, version, no_own, dependencies)",
    "do_sources_project_py": "(path, no_own, dependencies, env_path)",
    "do_add_py": "(path, iri, version_constraint)",
    "do_add_usage_py": "(path, usage)",
    "do_set_usage_constraint_py": "(path, identifier, constraint)",
    "do_remove_py": "(path, iri)",
    "do_include_py": "(path, src_path, compute_checksum, index_symbols, force_format)",
    "do_exclude_py": "(path, src_path)",
    "do_env_install_path_py": "(env_path, iri, location)",
    "do_env_projects_py": "(env_path)",
    "do_discover_py": "(path)",
}


def test_all_lists_the_functions_in_order_then_the_constant(km):
    assert km.__all__ == [*SIGNATURES, "DEFAULT_ENV_NAME"]
    assert km.DEFAULT_ENV_NAME == ".kestro"


# Every function's text after its signature header, exactly; "" where the
# docstring is the header alone.
SRC_PATH_DOC = (
    "`src_path` must be relative to and under the project root\n"
    "and use Unix separators. No normalization will be performed"
)
DOCSTRINGS = {
    "_register_errors": (
        "Hand this extension the exception classes it should raise.\n"
        "\n"
        "Called by `_errors.py` when the package is imported.\n"
        "\n"
        "The first registration wins. All subsequent ones are ignored, since\n"
        "the calling module may be initialized multiple times (e.g. `importlib.reload`)"
    ),
    "_run_cli": "",
    "_render_long_help": (
        "Return the long help of the command that `args` names, as a string.\n"
        "\n"
        "This serves an embedding command line that must return help text rather\n"
        "than print it: the command-line parser writes to the process's file\n"
        "descriptors, which a Python redirect of `sys.stdout`/`sys.stderr` does\n"
        "not capture.\n"
        "\n"
        "`prog` is the program name spelled in usage lines.\n"
        "\n"
        "Arguments that do not parse give the parser's error text rather than an\n"
        "exception, since a caller asking for help has nowhere useful to put a\n"
        "failure.\n"
        "\n"
        "Unlike `_run_cli`, this keeps the GIL: it only formats strings, with no\n"
        "I/O and no network."
    ),
    "do_init_py_local_file": "",
    "do_env_py_local_dir": "",
    "do_info_py_path": "",
    "_do_model_roundtrip_py": "",
    "do_info_py": "",
    "do_versions_py": "`(iri, versions highest first, ignored non-semver strings)`.",
    "do_lock_py": "Returns `(canonical lockfile text, projects)`",
    "do_sync_py": (
        "The outcome as a `SyncOutcome` dict, and the environment's entries once\n"
        "it is written, from which the Python side takes each synced project's\n"
        "install path."
    ),
    "do_root_py": "",
    "do_build_py": "",
    "do_sources_env_py": "",
    "do_sources_project_py": "",
    "do_add_py": "",
    "do_add_usage_py": (
        "Add a usage of any kind, given as the model dict itself rather than an\n"
        "IRI, so that a new usage kind needs no new entry point here."
    ),
    "do_set_usage_constraint_py": (
        "Returns `(matched_identifier, found, changed, old_constraint, new_constraint)`.\n"
        "\n"
        "Every failure raises `ProjectError` (`wrote` stays `False`: nothing is\n"
        "written unless the edit succeeds), matching `do_add_py` and\n"
        "`do_remove_py`, which reject a malformed shorthand or an invalid version\n"
        "requirement the same way. A missing usage is *not* an error here \u2014\n"
        "`found` is `False` and the Python side decides."
    ),
    "do_remove_py": "Returns the usages that were removed, in declaration order.",
    "do_include_py": SRC_PATH_DOC,
    "do_exclude_py": SRC_PATH_DOC,
    "do_env_install_path_py": "",
    "do_env_projects_py": (
        "Returns the entries of the environment's `env.toml`, each converted to a dict\n"
        "(publisher, name, version, path, identifiers, usages, editable, workspace,\n"
        "checksum); `path` is returned verbatim (relative to the environment directory,\n"
        "or to the workspace or project root for editable entries)."
    ),
    "do_discover_py": (
        "`(project_root, workspace_root)`, both canonicalized as `do_root_py` does,\n"
        "found by walking up from `path` exactly as the CLI does before every\n"
        "command."
    ),
}


def test_signatures_and_docstrings(km):
    assert list(DOCSTRINGS) == list(SIGNATURES)
    for name, signature in SIGNATURES.items():
        function = getattr(km, name)
        assert str(inspect.signature(function)) == signature, name
        assert function.__module__ == km.__name__
        # CPython splits the docstring into the signature, taken from its
        # "name(...)\n--\n\n" header, and the text after it (None when empty);
        # put together they are the docstring as written.
        assert function.__text_signature__ == signature, name
        assert function.__doc__ == (DOCSTRINGS[name] or None), name
        written = f"{name}{function.__text_signature__}\n--\n\n{function.__doc__ or ''}"
        assert written == f"{name}{signature}\n--\n\n{DOCSTRINGS[name]}", name


def test_module_docstring_is_empty():
    assert _kestro_core.__doc__ == ""


def test_the_two_modules_have_their_own_function_objects():
    assert _plovik_ext.project._register_errors is not _kestro_core._register_errors
    assert _plovik_ext.project._register_errors.__module__ == "plovik._plovik_ext.project"


def fresh_module(preset_all):
    """Executes `_kestro_core` once more on a new module object whose
    `__all__` is set beforehand."""
    spec = importlib.util.find_spec("_kestro_core")
    module = importlib.util.module_from_spec(spec)
    module.__all__ = preset_all
    spec.loader.exec_module(module)
    return module


def test_an_existing_all_list_is_appended_to():
    module = fresh_module(["already"])
    assert module.__all__ == ["already", *SIGNATURES, "DEFAULT_ENV_NAME"]


def test_an_all_that_is_not_a_list_fails_the_import():
    with pytest.raises(TypeError):
        fresh_module(("already",))
