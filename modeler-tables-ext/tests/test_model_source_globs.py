"""Model-source patterns over long names: a pattern of many stars decides
every name as Python's own matching decides it (an include takes in exactly
the matching files, an exclusion drops exactly them), at a cost not far from a
pattern of one star's."""

import fnmatch
import random
import time

import _plovik_ext as ext

PATTERN = "*a*a*a*a*a*a*a*a*b*a*a*a*a*a*a*c"
# A pattern of one star, and how many times its resolution the many stars'
# may cost.
PLAIN = "x*"
FACTOR = 50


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

    def resolve(pattern):
        return (ext.resolve_model_source([f"m/{pattern}.sysml"], [], []),
                ext.resolve_model_source(["m"], [], [f"{pattern}.sysml"]))

    (included, _), (kept, _) = resolve(PATTERN)
    assert included == [files[n] for n in matching]
    assert kept == [files[n] for n in names if n not in matching]
    # Deciding every name under the pattern costs a small multiple of the
    # same resolution under a pattern of one star, where trying each way the
    # stars could split a name took most of a minute.
    assert_costs_at_most(FACTOR, lambda: resolve(PATTERN), lambda: resolve(PLAIN))


def assert_costs_at_most(factor, work, baseline, rounds=7):
    """That `work` costs at most `factor` times what `baseline` does, both at
    their best over up to `rounds` turns each. The cost is the processor time
    the process spends, so that waiting for a processor on a busy machine
    does not count; the turns keep a run slowed otherwise from deciding.
    Passes as soon as the best times are within the bound."""
    baseline()  # on cold caches it would look dearer than it is
    best_work = best_baseline = float("inf")
    for _ in range(rounds):
        began = time.process_time()
        baseline()
        best_baseline = min(best_baseline, time.process_time() - began)
        began = time.process_time()
        work()
        best_work = min(best_work, time.process_time() - began)
        if best_work <= factor * best_baseline:
            return
    raise AssertionError(f"{best_work:.4f} s at best, {best_work / best_baseline:.1f} times the "
                         f"{best_baseline:.4f} s of the plain pattern")
