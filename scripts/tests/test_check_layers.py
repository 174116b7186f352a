"""scripts/check-layers.py on small fixture trees: a tree within its rules
passes, and each way of breaking the layering fails with the file, the line,
the include and the rule in its report."""

import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[1] / "check-layers.py"

CMAKE = """\
# A comment naming kestro_layer(ghost DEPS cli) is not a layer.
kestro_layer(utils)
kestro_layer(model DEPS utils)
kestro_layer(http DEPS utils)
target_link_libraries(kestro_http PRIVATE PkgConfig::CURL)
kestro_layer(commands DEPS model http)
kestro_layer(cli DEPS commands)
target_link_libraries(kestro_py PUBLIC kestro_core kestro_cli)
"""

# Every include within its library's rule.
CLEAN = {
    "core/include/utils/kestro/utils/text.hpp": "#include <string>\n",
    "core/include/model/kestro/model/record.hpp": '#include "kestro/utils/text.hpp"\n',
    "core/include/http/kestro/http/client.hpp": '#include "kestro/utils/text.hpp"\n',
    "core/src/http/client.cpp": '#include <curl/curl.h>\n#include "kestro/http/client.hpp"\n',
    "core/src/model/detail.hpp": '#include "kestro/model/record.hpp"\n',
    "core/src/model/record.cpp": '#include "detail.hpp"\n',
    "core/include/commands/kestro/commands/lock.hpp": (
        '#include "kestro/model/record.hpp"\n#include "kestro/http/client.hpp"\n'),
    "core/include/cli/kestro/cli/lock.hpp": (
        '#include "kestro/commands/lock.hpp"\n#include "kestro/utils/text.hpp"\n'
        '// #include "kestro/model/record.hpp" (a comment)\n'
        '/* #include "kestro/http/client.hpp"\n   neither */\n'),
    "core/src/cli/lock.cpp": '#include "kestro/cli/lock.hpp"\nconst char* s = "// not a comment";\n',
    "bindings/py/src/lock_functions.cpp": (
        '#include "kestro/commands/lock.hpp"\n#include "kestro/cli/lock.hpp"\n#include "kestro/utils/text.hpp"\n'),
}

CLI_RULE = "the command line (`cli`) is a front end and includes only `cli`, `commands`, `utils`"
PY_RULE = ("the Python functions (`kestro_py`) is a front end and includes only `cli`, `commands`, `kestro_py`, "
           "`utils`, and the includes JUSTIFIED_INCLUDES names for it")

# (what is added, the line the report must hold)
BREAKS = [
    pytest.param({"core/include/cli/kestro/cli/lock.hpp": '#include "kestro/commands/lock.hpp"\n'
                                                          '#include "kestro/model/record.hpp"\n'},
                 'core/include/cli/kestro/cli/lock.hpp:2: #include "kestro/model/record.hpp" reaches `model` '
                 f"(core/include/model/kestro/model/record.hpp); {CLI_RULE}", id="cli-header-includes-model"),
    pytest.param({"core/src/cli/lock.cpp": '#include "kestro/cli/lock.hpp"\n#  include "../model/detail.hpp"\n'},
                 'core/src/cli/lock.cpp:2: #include "../model/detail.hpp" reaches `model` '
                 f"(core/src/model/detail.hpp); {CLI_RULE}", id="cli-reaches-internal-header-by-path"),
    pytest.param({"bindings/py/src/lock_functions.cpp": '#include "kestro/commands/lock.hpp"\n'
                                                        '#include "kestro/http/client.hpp"\n'},
                 'bindings/py/src/lock_functions.cpp:2: #include "kestro/http/client.hpp" reaches `http` '
                 f"(core/include/http/kestro/http/client.hpp); {PY_RULE}", id="bindings-include-a-lower-layer"),
    pytest.param({"core/src/model/record.cpp": '#include "detail.hpp"\n#include "kestro/http/client.hpp"\n'},
                 'core/src/model/record.cpp:2: #include "kestro/http/client.hpp" reaches `http` '
                 "(core/include/http/kestro/http/client.hpp); `model` includes only what it links: `model`, `utils`",
                 id="layer-includes-sideways"),
    pytest.param({"core/src/utils/text.cpp": '#include "kestro/commands/lock.hpp"\n'},
                 'core/src/utils/text.cpp:1: #include "kestro/commands/lock.hpp" reaches `commands` '
                 "(core/include/commands/kestro/commands/lock.hpp); `utils` includes only what it links: `utils`",
                 id="layer-includes-upwards"),
    pytest.param({"core/src/commands/fetch.cpp": "#include <curl/curl.h>\n"},
                 "core/src/commands/fetch.cpp:1: #include <curl/curl.h> is a header of PkgConfig::CURL, "
                 "which `commands` does not link", id="private-library-header-elsewhere"),
]


def write_tree(root, files):
    (root / "CMakeLists.txt").write_text(CMAKE)
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)


def run_check(root):
    return subprocess.run([sys.executable, str(SCRIPT), "--root", str(root)], capture_output=True, text=True,
                          timeout=60, stdin=subprocess.DEVNULL)


def test_tree_within_its_rules_passes(tmp_path):
    write_tree(tmp_path, CLEAN)
    result = run_check(tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "each within its library's rule" in result.stdout


@pytest.mark.parametrize("change, report", BREAKS)
def test_break_fails_naming_file_include_and_rule(tmp_path, change, report):
    write_tree(tmp_path, {**CLEAN, **change})
    result = run_check(tmp_path)
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stdout.splitlines() == [report, "1 include(s) break the layering"]
