"""The option records of the resolving functions (`resolution`, `auth`,
`provided`) as read from Python, the provided-project table, and the
authentication policy built from `auth`."""
import os
import types
from collections import UserDict

import _kestro_py_testing as testing
import pytest

RESOLUTION = {"use_config": False}
INFO = {
    "name": "lib", "publisher": None, "description": None, "version": "1.0.0", "license": None,
    "maintainer": [], "website": None, "topic": [], "usage": [],
}
META = {
    "index": {}, "created": "2025-01-01T00:00:00Z", "metamodel": None, "includes_derived": None,
    "includes_implied": None, "checksum": None,
}


def options(resolution=RESOLUTION, auth=None, provided=()):
    return testing.call_options(resolution, auth, list(provided))


def raised(resolution=RESOLUTION, auth=None, provided=()):
    with pytest.raises(Exception) as caught:
        options(resolution, auth, provided)
    return caught.value


class NoItems:
    """A mapping whose every lookup fails with its own exception."""

    def __getitem__(self, key):
        raise LookupError(f"no {key}")


@pytest.mark.parametrize(
    "resolution, expected",
    [
        ({"use_config": True}, ([], [], False, False, True)),
        ({"use_config": False, "index": ("https://a/",), "default_index": ["https://b/", "https://c/"],
          "no_index": True, "include_std": True},
         (["https://a/"], ["https://b/", "https://c/"], True, True, False)),
        # Any mapping is read by item access; attributes are never looked at.
        (UserDict({"use_config": True, "no_index": True}), ([], [], True, False, True)),
    ],
)
def test_resolution_fields_and_defaults(resolution, expected):
    assert options(resolution)[0] == expected


@pytest.mark.parametrize(
    "resolution, kind, text, cause",
    [
        # The required key missing: the lookup's own exception, unchanged.
        ({}, KeyError, "'use_config'", None),
        (NoItems(), LookupError, "no use_config", None),
        # Attributes are never read: a plain attribute holder fails on the required key.
        (types.SimpleNamespace(use_config=True), TypeError, "'types.SimpleNamespace' object is not subscriptable",
         None),
        ({"use_config": None}, TypeError, "failed to extract field ResolutionSpec.use_config", TypeError),
        ({"use_config": 1}, TypeError, "failed to extract field ResolutionSpec.use_config", TypeError),
        ({"use_config": True, "no_index": None}, TypeError, "failed to extract field ResolutionSpec.no_index", TypeError),
        ({"use_config": True, "index": "https://a/"}, TypeError, "failed to extract field ResolutionSpec.index",
         TypeError),
        ({"use_config": True, "index": None}, TypeError, "failed to extract field ResolutionSpec.index", TypeError),
        ({"use_config": True, "default_index": [1]}, TypeError,
         "failed to extract field ResolutionSpec.default_index", TypeError),
    ],
)
def test_resolution_failures(resolution, kind, text, cause):
    error = raised(resolution)
    assert type(error) is kind
    assert str(error) == text
    if cause is None:
        assert error.__cause__ is None
    else:
        assert type(error.__cause__) is cause
    # The failure names the argument that was being read; a failed lookup
    # also says what was expected (below).
    assert error.__notes__[-1] == "while processing 'resolution'"
    assert len(error.__notes__) == (2 if cause is None else 1)


GUIDE = "(the user guide's `Python API` page lists the keys)"
RESOLUTION_LIKE = "such as {'use_config': False}"


@pytest.mark.parametrize(
    "arguments, kind, note",
    [
        # The exception stays the lookup's own; its note names the argument,
        # the key and the shape expected.
        ({"resolution": {}}, KeyError,
         f"resolution: missing key 'use_config'; a mapping {RESOLUTION_LIKE} is expected {GUIDE}"),
        ({"resolution": UserDict({"index": []})}, KeyError,
         f"resolution: missing key 'use_config'; a mapping {RESOLUTION_LIKE} is expected {GUIDE}"),
        ({"resolution": NoItems()}, LookupError,
         f"resolution: missing key 'use_config'; a mapping {RESOLUTION_LIKE} is expected {GUIDE}"),
        ({"resolution": None}, TypeError,
         f"resolution: expected a mapping with the key 'use_config', {RESOLUTION_LIKE}, not 'NoneType' {GUIDE}"),
        ({"resolution": types.SimpleNamespace(use_config=True)}, TypeError,
         f"resolution: expected a mapping with the key 'use_config', {RESOLUTION_LIKE}, "
         f"not 'types.SimpleNamespace' {GUIDE}"),
        ({"resolution": [False]}, TypeError,
         f"resolution: expected a mapping with the key 'use_config', {RESOLUTION_LIKE}, not 'list' {GUIDE}"),
        ({"auth": {"url_glob": "g"}}, KeyError,
         f"auth: missing key 'kind'; a mapping such as {{'kind': 'none'}} is expected {GUIDE}"),
        ({"auth": "none"}, TypeError,
         f"auth: expected a mapping with the key 'kind', such as {{'kind': 'none'}}, not 'str' {GUIDE}"),
        ({"provided": [{"iri": "urn:x", "meta": META}]}, KeyError,
         "provided (an item): missing key 'info'; a mapping such as {'iri': ..., 'info': {...}, 'meta': {...}} "
         f"is expected {GUIDE}"),
    ],
)
def test_a_wrong_shape_says_what_is_expected(arguments, kind, note):
    argument = next(iter(arguments))
    error = raised(**arguments)
    assert type(error) is kind
    assert error.__notes__ == [note, f"while processing '{argument}'"]


@pytest.mark.parametrize("interruption", [KeyboardInterrupt, SystemExit])
def test_an_interrupted_lookup_is_raised_as_it_is(interruption):
    class Interrupting:
        def __getitem__(self, key):
            if key == "use_config":
                raise interruption
            raise KeyError(key)

    with pytest.raises(interruption) as caught:
        options(Interrupting())
    assert not any(note.startswith("resolution:") for note in getattr(caught.value, "__notes__", []))


def test_a_str_for_a_list_is_refused_as_a_sequence_of_strings():
    error = raised({"use_config": True, "index": "https://a/"})
    assert str(error.__cause__) == "a `str` cannot be taken as a sequence of strings"


def test_optional_lookups_that_fail_take_their_defaults():
    class OnlyRequired:
        def __getitem__(self, key):
            if key == "use_config":
                return False
            raise RuntimeError("any failure")

    assert options(OnlyRequired())[0] == ([], [], False, False, False)


@pytest.mark.parametrize(
    "auth, credentials",
    [
        (None, []),
        ({"kind": "none", "url_glob": "x", "secret": "s", "keyring": True}, []),
        ({"kind": "bearer", "url_glob": "https://idx/**", "secret": "tok"}, ["https://idx/**: bearer tok (python)"]),
        ({"kind": "bearer", "url_glob": "https://idx/**", "secret": "tok", "label": "ci", "username": "ignored"},
         ["https://idx/**: bearer tok (ci)"]),
        ({"kind": "bearer", "url_glob": "https://idx/**", "secret": "tok", "label": None},
         ["https://idx/**: bearer tok (python)"]),
        ({"kind": "basic", "url_glob": "https://idx/**", "secret": "pw", "username": "me", "label": "ignored"},
         ["https://idx/**: basic me/pw"]),
    ],
)
def test_auth_policies(auth, credentials):
    _, configured, stored, _ = options(auth=auth)
    assert configured == credentials
    # Only the "env" kind may consult the secret store.
    assert stored is False


@pytest.mark.parametrize(
    "auth, kind, text",
    [
        ({"kind": "Bearer", "url_glob": "g", "secret": "s"}, ValueError, "unknown AuthPolicy kind `Bearer`"),
        ({"kind": "basic", "url_glob": "g", "secret": "s"}, ValueError, "incomplete AuthPolicy specification"),
        ({"kind": "basic", "username": "u", "secret": "s"}, ValueError, "incomplete AuthPolicy specification"),
        ({"kind": "bearer", "secret": "s"}, ValueError, "incomplete AuthPolicy specification"),
        ({"kind": "bearer", "url_glob": "g", "secret": None}, ValueError, "incomplete AuthPolicy specification"),
        ({"kind": "bearer", "url_glob": "https://idx/[x", "secret": "s"}, ValueError,
         "invalid URL glob `https://idx/[x`: error parsing glob 'https://idx/[x': unclosed character class; "
         "missing ']'"),
        ({"url_glob": "g"}, KeyError, "'kind'"),
        ({"kind": 3}, TypeError, "failed to extract field AuthSpec.kind"),
        ({"kind": "env", "keyring": None}, TypeError, "failed to extract field AuthSpec.keyring"),
        ({"kind": "bearer", "url_glob": 5, "secret": "s"}, TypeError, "failed to extract field AuthSpec.url_glob"),
    ],
)
def test_auth_failures(auth, kind, text):
    error = raised(auth=auth)
    assert type(error) is kind
    assert str(error) == text


@pytest.fixture
def cred_env(monkeypatch):
    """The environment without any credential variable."""
    for name in list(os.environ):
        if name.startswith("KESTRO_CRED"):
            monkeypatch.delenv(name)
    return monkeypatch


def test_env_policy_from_the_environment(cred_env):
    cred_env.setenv("KESTRO_CRED_CORP", "https://corp/**")
    cred_env.setenv("KESTRO_CRED_CORP_BEARER_TOKEN", "t1")
    _, configured, stored, _ = options(auth={"kind": "env", "url_glob": "ignored", "secret": "ignored"})
    assert configured == ["https://corp/**: bearer t1 (CORP)"]
    assert stored is False


def test_env_policy_with_the_keyring_asks_for_the_store(cred_env):
    cred_env.delenv("KESTRO_TEST_CREDENTIAL_STORE", raising=False)
    assert options(auth={"kind": "env", "keyring": True})[2] is True
    # A store that cannot be opened: no stored source, the call goes on.
    cred_env.setenv("KESTRO_TEST_CREDENTIAL_STORE", "")
    assert options(auth={"kind": "env", "keyring": True})[2] is False


def test_malformed_env_credentials_raise_the_auth_class(registered, cred_env):
    cred_env.setenv("KESTRO_CRED_X_BEARER_TOKEN", "t")
    error = raised(auth={"kind": "env"})
    assert type(error) is registered["auth"]
    assert str(error) == "please specify URL pattern KESTRO_CRED_X for credential"


def provided(iri, name="lib"):
    return {"iri": iri, "info": dict(INFO, name=name), "meta": META}


def test_provided_projects_by_iri_in_order():
    table = options(provided=[provided("urn:a", "a1"), provided("urn:b", "b1"), provided("urn:a", "a2")])[3]
    assert table == {"urn:a": ["a1", "a2"], "urn:b": ["b1"]}
    assert options(provided=())[3] == {}


@pytest.mark.parametrize(
    "items, kind, text",
    [
        ([provided("urn:a"), provided("not an iri")], ValueError, "invalid IRI `not an iri`: "),
        ([{"iri": "urn:a", "info": INFO}], KeyError, "'meta'"),
        ([{"iri": "urn:a", "info": [], "meta": META}], TypeError, "failed to extract field ProvidedSpec.info"),
        ([{"iri": None, "info": INFO, "meta": META}], TypeError, "failed to extract field ProvidedSpec.iri"),
    ],
)
def test_provided_failures(items, kind, text):
    error = raised(provided=items)
    assert type(error) is kind
    assert str(error).startswith(text)


def test_provided_must_be_a_sequence_but_not_a_str():
    with pytest.raises(TypeError, match="a `str` cannot be taken as a sequence of strings"):
        testing.call_options(RESOLUTION, None, "urn:a")
    with pytest.raises(TypeError):
        testing.call_options(RESOLUTION, None, None)
