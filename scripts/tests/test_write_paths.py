"""Every write and removal of the product goes through the owned-tree handle
(core/src/utils/owned_tree.cpp), which resolves names below a descriptor of
the owned root and never follows a link. This scan of the product sources
fails on a call that writes, renames or removes by plain path anywhere else;
the few modules that implement the handle and its lower-level helpers are
the only ones allowed to make such calls. The check over the built objects
(test_door_symbols.py) sees every call whatever its spelling; this scan
sees what symbols cannot show, such as the flags of an opening."""

import pytest

from cpp_source import CALL, OPEN_BY_PATH, arity, ROOT, Rule, flag_kind, offenders, open_flags, scan_text

# The handle and the helpers it is built from. The writers and the one read
# (core/src/utils/fs.cpp) are no such helper: they write only below a
# directory an owned tree hands them and open by path only to locate or to
# read, which this scan checks of them as of any other file.
ALLOWED = {
    "core/src/utils/owned_tree.cpp",
    "core/src/utils/temp_dir.cpp",
    "core/src/utils/file_lock.cpp",
}

FS_WRITERS = ("remove_all|remove|rename|create_directories|create_directory|create_hard_link|create_symlink|"
              "create_directory_symlink|copy|copy_file|copy_symlink|resize_file|permissions")
STREAMS_OUT = r"ofstream|fstream|basic_ofstream|basic_fstream|filebuf|basic_filebuf"
PATH_CALLS = ("unlink|rmdir|mkdir|rename|link|symlink|truncate|mkdtemp|mkstemps?|mkostemps?|creat|mkfifo|mknod|"
              "chmod|lchmod|chown|lchown|utimes?|lutimes|tmpnam|tempnam")
AT_CALLS = "unlinkat|renameat2?|mkdirat|linkat|symlinkat|fchmodat|fchownat|utimensat|mknodat|mkfifoat|futimesat"


def at_working_directory(args, match):
    return args is None or any(arg in ("AT_FDCWD", "::AT_FDCWD") for arg in args)


def opens_for_writing(args, match):
    """An opening by path that makes or changes a file, or whose flags the
    scan cannot read; the terminal is no file a command owns."""
    flags = open_flags(args, match.group(1))
    if flags is None:
        return args is None
    if args[0] == '"/dev/tty"':
        return False
    return flag_kind(flags) in ("write", "variable")


# Calls that write, rename or remove by path, or make a file or directory by path.
FORBIDDEN = [
    Rule(r"\b(?:std::)?{filesystem}::(?:" + FS_WRITERS + r")\s*\(", "std::filesystem write"),
    # With a time to set; a single path (and an error code) only reads it.
    Rule(r"\b(?:std::)?{filesystem}::last_write_time\s*\(", "std::filesystem write", arity(2, 3)),
    Rule(r"\busing\s+(?:::)?std::{filesystem}::(?:" + FS_WRITERS + r"|last_write_time)\b"
         r"|\busing\s+namespace\s+(?:::)?std::{filesystem}\b"
         r"|\busing\s+(?:::)?std::(?:" + STREAMS_OUT + r"|remove|rename)\b", "writer brought in by `using`"),
    # The C library's remove, or std::filesystem's found by the argument's
    # type; with three arguments it is the algorithm, without any a member.
    Rule(CALL + r"(?:std::)?remove\s*\(", "remove by path", arity(1, 2)),
    Rule(r"\bstd::(?:rename|tmpfile|tmpnam)\s*\(", "C library write by path"),
    Rule(CALL + r"(?:" + PATH_CALLS + r")\s*\(", "path-based system call"),
    Rule(r"\b(?:" + AT_CALLS + r")\s*\(", "system call from the working directory", at_working_directory),
    Rule(r"\bwrite_file_(?:atomic|directly|in_place)\s*\(", "path-based file write"),
    Rule(r"\bAtomicFileWriter::create(?:_in_place)?\s*\(", "path-based atomic writer"),
    Rule(r"\bFileRewrites\s*\(\s*[\w.]+\s*\)", "path-based rewrites"),
    Rule(r"\bstd::(?:" + STREAMS_OUT + r")\b|\bf?reopen\s*\(|\bfopen\s*\(", "stream opened by path"),
    Rule(OPEN_BY_PATH, "file opened for writing by path (or with flags the scan cannot read)", opens_for_writing),
    Rule(r"\bopenat2\s*\(\s*(?:::)?AT_FDCWD\b", "file opened from the working directory"),
]


def test_no_write_or_removal_by_plain_path_outside_the_handle():
    found = offenders(FORBIDDEN, ALLOWED)
    assert not found, "writes or removals by plain path:\n" + "\n".join(found)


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
    "fs::create_hard_link(a, b);",
    "std::filesystem::permissions(p, fs::perms::owner_all);",
    "fs::last_write_time(p, when);",
    "fs::last_write_time(p, when, ec);",
    "namespace stdfs = std::filesystem; void f() { stdfs::remove(p); }",
    "using std::filesystem::remove;",
    "using namespace std::filesystem;",
    "using std::ofstream;",
    "remove(path);",
    "remove(path, ec);",
    "::chmod(p, 0600);",
    "chown(p, uid, gid);",
    "utimes(p, times);",
    "utimensat(AT_FDCWD, p, times, 0);",
    "fchmodat(AT_FDCWD, p, 0600, 0);",
    "linkat(dir, a, AT_FDCWD, b, 0);",
    "int fd = open(p, O_WRONLY | O_CREAT, 0666);",
    "UniqueFd fd(::open(p.c_str(), O_RDWR));",
    "auto fd = open_fd(p, O_CREAT | O_EXCL, 0600);",
    "auto fd = open_fd(p, flags);",
    "int fd = ::open(p, mode | O_CLOEXEC);",
    "int fd = openat(AT_FDCWD, p, O_WRONLY);",
    "int fd = openat2(AT_FDCWD, p, &how, sizeof how);",
    "renameat(AT_FDCWD, a, AT_FDCWD, b);",
    "write_file_atomic(target, bytes);",
    "AtomicFileWriter::create(target);",
    "FileRewrites(path).write(text);",
    "::remove(name.c_str());",
    "std::ofstream out(path);",
    "std::basic_filebuf<char> buf;",
    "FILE* f = fopen(p, \"w\");",
    # What follows a literal or a comment marker inside a literal is code.
    "auto url = \"https://example.org\"; unlink(p);",
    "const char* open = \"/*\"; unlink(p); const char* close = \"*/\";",
    "auto raw = R\"x(a \" // )\" b)x\"; unlink(p);",
    "auto wide = LR\"(\")\"; unlink(p);",
    "char quote = '\"'; unlink(p); char end = '\"';",
    "char slash = '\\\\'; unlink(p);",
    "int n = 1'000; unlink(p); char c = 'x';",
    "auto s = \"a\\\"b // c\"; unlink(p);",
    "x = 1; /* a */ unlink(p); /* b */",
    "return st\\\nd::filesystem::remove(p);",
]
LET_THROUGH = [
    "tree.rename(from, to);",
    "x->mkdir(name);",
    "OwnedTree::rename(from, to);",
    "std::expected<void, FsIoError> rename(const fs::path& from, const fs::path& to) const;",
    "bool unlink(int fd);",
    "~OwnedTempDir() { remove(); }",
    "auto end = std::remove(v.begin(), v.end(), x);",
    "auto when = fs::last_write_time(p);",
    "using std::filesystem::path;",
    "::unlinkat(dir.fd(), name.c_str(), 0);",
    "linkat(dir, a, other, b, 0);",
    "fchmod(fd, 0600);",
    "tree.write_atomic(name, bytes);",
    "UniqueFd tty(::open(\"/dev/tty\", O_WRONLY | O_CLOEXEC | O_NOCTTY));",
    "auto fd = open_fd(p, O_PATH | O_DIRECTORY);",
    "auto fd = openat(dir, name, flags);",
    "// unlink(path) in a comment",
    "/* unlink(path) */ x();",
    "// a comment continued \\\n unlink(path);",
    "auto text = \"unlink(p); fs::remove(p); std::ofstream\";",
    "auto raw = R\"(unlink(p); \" remove(p);)\";",
    "my_rename(a, b); remove_all_items(); premkdir(x);",
]


def test_the_scan_refuses_every_form_of_a_write_by_path():
    missed = [sample for sample in REFUSED if not scan_text(sample, FORBIDDEN)]
    assert not missed, "not refused:\n" + "\n".join(missed)


def test_the_scan_lets_members_declarations_literals_and_descriptor_calls_through():
    flagged = [(sample, scan_text(sample, FORBIDDEN)) for sample in LET_THROUGH if scan_text(sample, FORBIDDEN)]
    assert not flagged, "refused:\n" + "\n".join(map(str, flagged))


def test_the_scan_names_the_line_of_the_file():
    text = "// one\nauto s = \"/*\";\nx(); \\\ny();\n/* two\n */ unlink(p);\n"
    assert [line for line, _, _ in scan_text(text, FORBIDDEN)] == [6]


# An opener by path that takes its caller's flags, declared where every
# module may call it: a module would open for writing through it, and the
# symbol check would see only the module that defines it, which may open.
# The product's headers declare none; only the owned tree opens with a
# caller's flags, below its root.
OPENER_WITH_FLAGS = [Rule(r"\b\w+\s*\(\s*const\s+(?:std::)?{filesystem}::path\s*&\s*\w*\s*,"
                          r"\s*(?:unsigned\s+)?int\s+\w*flags\b", "opener by path with the caller's flags")]
OPENER_ALLOWED = {"core/include/utils/kestro/utils/owned_tree.hpp"}


def test_no_header_declares_an_opener_by_path_with_the_callers_flags():
    found = offenders(None, OPENER_ALLOWED,
                      lambda relative: OPENER_WITH_FLAGS if relative.endswith((".hpp", ".h")) else [])
    assert not found, "openers by path with the caller's flags:\n" + "\n".join(found)


@pytest.mark.parametrize("sample,refused", [
    ("std::expected<UniqueFd, IoError> open_fd(const fs::path& path, int flags, unsigned mode = 0);", True),
    ("UniqueFd open_path(const std::filesystem::path& p, int open_flags);", True),
    ("int reopen(const fs::path&, unsigned int flags);", True),
    ("std::expected<UniqueFd, IoError> locate_path(const fs::path& path);", False),
    ("std::expected<UniqueFd, IoError> locate_directory(const fs::path& path);", False),
    ("std::optional<UniqueFd> open_beneath(int dir_fd, const std::string& relative);", False),
])
def test_the_declaration_scan_refuses_an_opener_taking_flags(sample, refused):
    assert bool(scan_text(sample, OPENER_WITH_FLAGS)) == refused


# Product lines that a stripper blind to literals took for comments: after
# a literal holding `/*` or a character literal of a quote, and after a URL.
PLANTED = [
    ("core/src/symbols/lex.cpp", 200, "unlink(p);"),
    ("core/src/symbols/lex.cpp", 157, "::chmod(p, 0600);"),
    ("core/src/symbols/lex.cpp", 230, "remove(p);"),
    ("core/src/model/validation.cpp", 14, "fs::create_hard_link(a, b);"),
]


def test_a_write_planted_in_a_copy_of_a_product_file_is_found_on_its_line():
    for relative, line, planted in PLANTED:
        lines = (ROOT / relative).read_text(encoding="utf-8").split("\n")
        lines[line - 1] += " " + planted
        found = [at for at, _, _ in scan_text("\n".join(lines), FORBIDDEN)]
        assert found == [line], (relative, line, planted, found)
