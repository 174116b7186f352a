"""Model-source patterns over long names: a pattern of many stars decides
every name as Python's own matching decides it (an include takes in exactly
the matching files, an exclusion drops exactly them), and quickly."""

import fnmatch
import random
import time

import _plovik_ext as ext

PATTERN = "*a*a*a*a*a*a*a*a*b*a*a*a*a*a*a*c"


def stars_match(name, pattern):
    """The pattern's meaning for a file name, decided greedily in one pass:
    a star takes any run of characters but `/`, a leading star no leading
    `.`; each literal run is taken at its first place after the last."""
    if "/" in name or (pattern.startswith("*") and name.startswith(".")):
        return False
    parts = pattern.split("*")
    if not name.startswith(parts[0]) or not name.endswith(parts[-1]):
        return False
    at, end = len(parts[0]), len(name) - len(parts[-1])
    for part in parts[1:-1]:
        found = name.find(part, at, end)
        if found < 0:
            return False
        at = found + len(part)
    return at <= end


def long_names():
    """200 names of 200 letters, nearly all `a` with some `b`, ending in any
    of `a`, `b`, `c`; the first letter is an `x`, which no letter of the
    pattern stands for, so the pattern means here what it means to fnmatch."""
    rng = random.Random(2026)
    names = set()
    while len(names) < 200:
        names.add("x" + "".join(rng.choice("aaaaaaab") for _ in range(198)) + rng.choice("abc"))
    return sorted(names)


def test_a_pattern_of_many_stars_decides_long_names_exactly(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "xdg"))
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    models = tmp_path / "m"
    models.mkdir()
    names = long_names()
    for name in names:
        (models / f"{name}.sysml").write_text("")
    monkeypatch.chdir(tmp_path)
    matching = [n for n in names if fnmatch.fnmatchcase(n, PATTERN)]
    assert matching == [n for n in names if stars_match(n, PATTERN)]
    assert 0 < len(matching) < len(names)
    files = {name: models.resolve() / f"{name}.sysml" for name in names}

    began = time.monotonic()
    included, _ = ext.resolve_model_source([f"m/{PATTERN}.sysml"], [], [])
    kept, _ = ext.resolve_model_source(["m"], [], [f"{PATTERN}.sysml"])
    elapsed = time.monotonic() - began

    assert included == [files[n] for n in matching]
    assert kept == [files[n] for n in names if n not in matching]
    # Each name is decided in a few milliseconds at most; the bound is
    # generous for a loaded machine.
    assert elapsed < 3
