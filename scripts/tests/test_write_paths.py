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

# A plain call of a function by its bare name (`unlink(`, `::unlink(`), not a
# member (`tree.rename(`, `x->mkdir(`, `OwnedTree::rename(`) nor a declaration
# (`bool rename(`: a type stands before the name).
CALL = r"(?:(?<![\w:.>])::|(?<![\w:.>]))"
# Words that may stand before a call where a type would stand before a
# declaration.
NOT_TYPES = {"return", "co_return", "else", "do", "case", "throw"}

# Calls that write, rename or remove by path, or make a file or directory by path.
FORBIDDEN = [
    (r"\b(std::)?(fs|filesystem)::(remove_all|remove|rename|create_directories|create_directory|copy|copy_file|"
     r"create_symlink|create_directory_symlink|resize_file|permissions)\s*\(", "std::filesystem write"),
    (r"\bstd::(remove|rename|tmpfile|tmpnam)\s*\(|(?<![\w:.>])::remove\s*\(", "C library write by path"),
    (CALL + r"(unlink|rmdir|mkdir|rename|link|symlink|truncate|mkdtemp|mkstemp|mkostemp|creat|mkfifo|mknod)"
     r"\s*\(", "path-based system call"),
    (r"\b(unlinkat|renameat2?|mkdirat|linkat|symlinkat)\s*\(\s*AT_FDCWD", "system call from the working directory"),
    (r"\bwrite_file_(atomic|directly|in_place)\s*\(", "path-based file write"),
    (r"\bAtomicFileWriter::create(_in_place)?\s*\(", "path-based atomic writer"),
    (r"\bFileRewrites\s*\(\s*[\w.]+\s*\)", "path-based rewrites"),
    (r"\bstd::ofstream\b|\bstd::fstream\b|\bfopen\s*\(", "stream opened by path"),
    (r"\bopen_fd\s*\([^;]*O_(CREAT|WRONLY|RDWR|TRUNC)", "file opened for writing by path"),
    # The terminal is no file a command owns.
    (CALL + r"open\s*\((?!\s*\"/dev/tty\")[^;]*O_(CREAT|WRONLY|RDWR|TRUNC)", "file opened for writing by path"),
]


def is_declaration(text: str, start: int) -> bool:
    """Whether the name matched at `start` is declared rather than called:
    an identifier other than a keyword like `return` stands before it."""
    before = re.search(r"([\w>&*]+)\s*$", text[max(0, start - 80):start])
    return bool(before) and before.group(1) not in NOT_TYPES


def scan_text(text: str, patterns) -> list:
    """(line, what, matched text) of every forbidden form in `text`."""
    text = strip_comments(text)
    found = []
    for pattern, what in patterns:
        for match in re.finditer(pattern, text):
            if pattern.startswith(CALL) and is_declaration(text, match.start()):
                continue
            line = text.count("\n", 0, match.start()) + 1
            found.append((line, what, match.group(0).strip()))
    return found


def strip_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def product_files(allowed):
    for top in PRODUCT:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".inc", ".h"):
                continue
            relative = path.relative_to(ROOT).as_posix()
            if relative not in allowed:
                yield relative, path.read_text(encoding="utf-8", errors="replace")


def offenders():
    return [f"{relative}:{line}: {what}: {matched}" for relative, text in product_files(ALLOWED)
            for line, what, matched in scan_text(text, FORBIDDEN)]


# Every form the scan refuses, and forms close to them that it lets through.
REFUSED = [
    "::unlink(path.c_str());",
    "unlink(path.c_str());",
    "if (rename(a, b) != 0) return;",
    "return ::rmdir(p);",
    "mkdir(p.c_str(), 0777);",
    "std::remove(name.c_str());",
    "std::rename(a, b);",
    "fs::remove_all(dir);",
    "std::filesystem::create_directories(dir);",
    "int fd = open(p, O_WRONLY | O_CREAT, 0666);",
    "UniqueFd fd(::open(p.c_str(), O_RDWR));",
    "auto fd = open_fd(p, O_CREAT | O_EXCL, 0600);",
    "renameat(AT_FDCWD, a, AT_FDCWD, b);",
    "write_file_atomic(target, bytes);",
    "AtomicFileWriter::create(target);",
    "FileRewrites(path).write(text);",
    "::remove(name.c_str());",
    "std::ofstream out(path);",
    "FILE* f = fopen(p, \"w\");",
]
LET_THROUGH = [
    "tree.rename(from, to);",
    "x->mkdir(name);",
    "OwnedTree::rename(from, to);",
    "std::expected<void, FsIoError> rename(const fs::path& from, const fs::path& to) const;",
    "bool unlink(int fd);",
    "~OwnedTempDir() { remove(); }",
    "::unlinkat(dir.fd(), name.c_str(), 0);",
    "tree.write_atomic(name, bytes);",
    "UniqueFd tty(::open(\"/dev/tty\", O_WRONLY | O_CLOEXEC | O_NOCTTY));",
    "auto fd = open_fd(p, O_PATH | O_DIRECTORY);",
    "// unlink(path) in a comment",
    "my_rename(a, b); remove_all_items(); premkdir(x);",
]


def test_the_scan_refuses_every_form_of_a_write_by_path():
    missed = [sample for sample in REFUSED if not scan_text(sample, FORBIDDEN)]
    assert not missed, "not refused:\n" + "\n".join(missed)


def test_the_scan_lets_members_declarations_and_descriptor_calls_through():
    flagged = [sample for sample in LET_THROUGH if scan_text(sample, FORBIDDEN)]
    assert not flagged, "refused:\n" + "\n".join(flagged)


def test_no_write_or_removal_by_plain_path_outside_the_handle():
    found = offenders()
    assert not found, "writes or removals by plain path:\n" + "\n".join(found)
