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


def test_signatures_and_docstrings(km):
    for name, signature in SIGNATURES.items():
        function = getattr(km, name)
        assert str(inspect.signature(function)) == signature
        assert function.__module__ == km.__name__
        assert not function.__doc__ or not function.__doc__.startswith(name)
    assert km._register_errors.__doc__.startswith("Hand this extension the exception classes it should raise.\n\n")
    assert km._register_errors.__doc__.endswith("(e.g. `importlib.reload`)")
    assert km.do_add_usage_py.__doc__ == (
        "Add a usage of any kind, given as the model dict itself rather than an\n"
        "IRI, so that a new usage kind needs no new entry point here."
    )
    assert km.do_set_usage_constraint_py.__doc__.startswith(
        "Returns `(matched_identifier, found, changed, old_constraint, new_constraint)`.\n\nEvery failure"
    )
    assert km.do_set_usage_constraint_py.__doc__.endswith(
        "requirement the same way. A missing usage is *not* an error here \u2014\n"
        "`found` is `False` and the Python side decides."
    )
    assert km.do_versions_py.__doc__ == "`(iri, versions highest first, ignored non-semver strings)`."
    assert km.do_remove_py.__doc__ == "Returns the usages that were removed, in declaration order."
    for edit in (km.do_include_py, km.do_exclude_py):
        assert edit.__doc__ == (
            "`src_path` must be relative to and under the project root\n"
            "and use Unix separators. No normalization will be performed"
        )


def test_every_function_says_what_it_takes_and_gives(km):
    # The text after the signature header: what `help()` shows beside the
    # signature.
    for name in SIGNATURES:
        doc = getattr(km, name).__doc__
        assert doc and doc.strip(), name
    # Where the text is not one of the fixed ones above, it names every
    # parameter.
    for name in ("_run_cli", "do_init_py_local_file", "do_env_py_local_dir", "do_info_py_path",
                 "_do_model_roundtrip_py", "do_info_py", "do_root_py", "do_build_py", "do_sources_env_py",
                 "do_sources_project_py", "do_add_py", "do_env_install_path_py"):
        doc = getattr(km, name).__doc__
        parameters = inspect.signature(getattr(km, name)).parameters
        assert all(f"`{parameter}`" in doc for parameter in parameters), (name, doc)
    # The shapes of `resolution` and `auth` are on the guide's page.
    assert "the user guide's `Python API` page" in " ".join(km.do_info_py.__doc__.split())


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
