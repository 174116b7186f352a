"""Every write and removal of the product goes through the owned-tree handle
(core/src/utils/owned_tree.cpp), which resolves names below a descriptor of
the owned root and never follows a link. This scan of the product sources
fails on a call that writes, renames or removes by plain path anywhere else;
the few modules that implement the handle and its lower-level helpers are
the only ones allowed to make such calls."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

PRODUCT = ["core/src", "core/include", "bindings/py/src", "bindings/py/include", "modeler-common/src",
           "modeler-common/include", "modeler-py/src", "modeler-py/include", "modeler-tables-ext/src"]

# The handle and the helpers it is built from.
ALLOWED = {
    "core/src/utils/fs.cpp",
    "core/src/utils/owned_tree.cpp",
    "core/src/utils/temp_dir.cpp",
    "core/src/utils/file_lock.cpp",
    "core/include/utils/kestro/utils/fs.hpp",
}

# The credential store's lock lives in the user's own data directory, which
# no checkout or server chooses, and whose links are the user's to make.
ALLOWED |= {"core/src/credentials/credential_store.cpp"}

# Calls that write, rename or remove by path, or make a file or directory by path.
FORBIDDEN = [
    (r"\b(std::)?(fs|filesystem)::(remove_all|remove|rename|create_directories|create_directory|copy|copy_file|"
     r"create_symlink|create_directory_symlink|resize_file|permissions)\s*\(", "std::filesystem write"),
    (r"(?<![\w.>])::(unlink|rmdir|mkdir|rename|link|symlink|truncate|mkdtemp|mkstemp|mkostemp|creat)\s*\(",
     "path-based system call"),
    (r"\b(unlinkat|renameat2?|mkdirat|linkat|symlinkat)\s*\(\s*AT_FDCWD", "system call from the working directory"),
    (r"\bwrite_file_(atomic|directly|in_place)\s*\(", "path-based file write"),
    (r"\bAtomicFileWriter::create(_in_place)?\s*\(", "path-based atomic writer"),
    (r"\bFileRewrites\s*\(\s*[\w.]+\s*\)", "path-based rewrites"),
    (r"\bstd::ofstream\b|\bstd::fstream\b|\bfopen\s*\(", "stream opened by path"),
    (r"\bopen_fd\s*\([^;]*O_(CREAT|WRONLY|RDWR|TRUNC)", "file opened for writing by path"),
    # The terminal is no file a command owns.
    (r"(?<![\w.>])::open\s*\((?!\s*\"/dev/tty\")[^;]*O_(CREAT|WRONLY|RDWR|TRUNC)", "file opened for writing by path"),
]


def strip_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def offenders():
    found = []
    for top in PRODUCT:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".inc", ".h"):
                continue
            relative = path.relative_to(ROOT).as_posix()
            if relative in ALLOWED:
                continue
            text = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
            for pattern, what in FORBIDDEN:
                for match in re.finditer(pattern, text):
                    line = text.count("\n", 0, match.start()) + 1
                    found.append(f"{relative}:{line}: {what}: {match.group(0).strip()}")
    return found


def test_no_write_or_removal_by_plain_path_outside_the_handle():
    found = offenders()
    assert not found, "writes or removals by plain path:\n" + "\n".join(found)
