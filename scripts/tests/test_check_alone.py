"""scripts/check_alone.py on a small fixture tree: the standard and {fmt}
headers come from a precompiled header, and a source that leans on a header
of ours that it does not include still fails."""

import json
import subprocess
import sys
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[1] / "check_alone.py"

FILES = {
    "core/include/utils/kestro/utils/thing.hpp": "#pragma once\n#include <string>\nstruct Thing { std::string name; };\n",
    # Includes what it uses: passes.
    "core/src/utils/whole.cpp": (
        '#include "kestro/utils/thing.hpp"\n#include <vector>\n#include <fmt/format.h>\n'
        'std::string f() { std::vector<Thing> t{{"a"}}; return fmt::format("{}", t[0].name); }\n'),
    # Leans on the header of ours that `whole.cpp` brings in a unity batch.
    "core/src/utils/leaner.cpp": "#include <vector>\nstd::vector<Thing> things;\n",
    # A test source is not checked.
    "core/tests/leaner_test.cpp": "Thing broken;\n",
}


def test_the_standard_headers_are_precompiled_and_our_own_still_checked(tmp_path):
    root = tmp_path / "tree"
    for name, text in FILES.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    build = tmp_path / "build"
    build.mkdir()
    flags = ["c++", "-DFMT_SHARED", f"-I{root}/core/include/utils", "-std=c++23", "-Wall", "-Werror"]
    database = [{"directory": str(build), "file": str(root / name),
                 "arguments": flags + ["-o", f"{Path(name).stem}.o", "-c", str(root / name)]}
                for name in FILES if name.endswith(".cpp")]
    (build / "compile_commands.json").write_text(json.dumps(database))

    done = subprocess.run([sys.executable, str(SCRIPT), str(root), str(build / "compile_commands.json"), "2"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 1, done.stdout + done.stderr
    assert "1 of 2 sources do not compile alone: core/src/utils/leaner.cpp" in done.stdout
    assert "leaner.cpp:2:13: error:" in done.stdout and "Thing" in done.stdout, done.stdout
    # One precompiled header of the standard and {fmt} headers the tree
    # includes, none of ours; `whole.cpp` compiled with it (an unusable one
    # is an error of its own).
    headers = list((build / "check-alone-pch").glob("*/standard.hpp"))
    assert len(headers) == 1
    assert headers[0].read_text() == "#include <fmt/format.h>\n#include <string>\n#include <vector>\n"
    assert headers[0].with_name("standard.hpp.gch").exists()
