"""A second checkout of the same tree at another place compiles its unity
batches from the compiler cache the first one filled (scripts/compiler-cache.sh
and the batches of CMakeLists.txt), as a fresh clone beside a worktree does."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# What configuring the tree reads.
TREE = ("CMakeLists.txt", "cmake", "core", "modeler-common", "modeler-py", "bindings", "modeler-tables-ext",
        "scripts")


def checkout(dest: Path) -> Path:
    dest.mkdir(parents=True)
    for name in TREE:
        source = ROOT / name
        if source.is_dir():
            shutil.copytree(source, dest / name, symlinks=True,
                            ignore=shutil.ignore_patterns("__pycache__", ".pytest_cache"))
        else:
            shutil.copy2(source, dest / name)
    return dest


def cache_stats(env: dict) -> dict:
    out = subprocess.run(["ccache", "--print-stats"], env=env, capture_output=True, text=True, check=True).stdout
    return {key: int(value) for key, value in (line.split("\t") for line in out.splitlines() if "\t" in line)
            if value.isdigit()}


# The one unity batch of a small library. Its object alone, not the library:
# a library's target waits for the libraries it links (the utilities' two
# large batches), which would only make the compile longer.
BATCH = "CMakeFiles/kestro_symbols.dir/unity/kestro_symbols/unity_0.cxx.o"


def build_with_cache(root: Path, env: dict) -> dict:
    """Configures `root` with unity batches as scripts/build.sh does from
    scratch, compiles one small library's batch through the cache and
    returns the cache's counters for that compile."""
    script = ('source scripts/compiler-cache.sh && '
              'cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_UNITY=ON '
              f'-DPython3_EXECUTABLE={sys.executable} "${{launcher[@]}}" >/dev/null && ccache -z >/dev/null && '
              f'cmake --build build -j 2 --target {BATCH} >/dev/null')
    done = subprocess.run(["bash", "-c", f"root={root} && {script}"], cwd=root, env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    return cache_stats(env)


def test_a_second_checkout_elsewhere_compiles_from_the_cache(tmp_path):
    env = {key: value for key, value in os.environ.items() if not key.startswith(("KESTRO_", "CCACHE_"))}
    env["CCACHE_DIR"] = str(tmp_path / "cache")
    first = build_with_cache(checkout(tmp_path / "one"), env)
    second = build_with_cache(checkout(tmp_path / "elsewhere" / "two"), env)
    hits = lambda stats: stats.get("direct_cache_hit", 0) + stats.get("preprocessed_cache_hit", 0)
    assert first.get("cache_miss", 0) > 0 and hits(first) == 0, first
    assert hits(second) == first["cache_miss"] and second.get("cache_miss", 0) == 0, second
