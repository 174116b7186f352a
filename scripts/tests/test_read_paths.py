"""Every read of a whole file by the product goes through one function
(`read_file` / `read_utf8_file` in core/src/utils/fs.cpp, or the owned-tree
handle's `read_file` below a descriptor it holds): opened without blocking,
regular files only, up to a limit the caller names. This scan of the product
sources fails on any other way to read a file by path, and on a whole read
of a descriptor without a limit."""

from cpp_source import CALL, OPEN_BY_PATH, arity, Rule, flag_kind, offenders, open_flags, scan_text

# The one door and the helpers it is built from.
ALLOWED = {
    "core/src/utils/fs.cpp",
    "core/include/utils/kestro/utils/fs.hpp",
    "core/src/utils/owned_tree.cpp",
}

# Files that open a file for reading by path without reading it whole, each
# with what makes that safe.
OPENERS = {
    # A file located (O_PATH) below a directory held open and found inside
    # it, opened again through its own descriptor (/proc/thread-self/fd), never by
    # a name a checkout chooses.
    "core/src/utils/open_inside.cpp",
}

# Files that read a descriptor whole without a limit, each with why it is
# no file a checkout or server chooses.
UNBOUNDED: set[str] = set()


def opens_for_reading(args, match):
    """An opening by path for reading: read-only written out or implicit
    (O_RDONLY is 0), not O_PATH."""
    flags = open_flags(args, match.group(1))
    if flags is None:
        return args is None
    return flag_kind(flags) == "read"


# Reads of a file by path other than through the door.
FORBIDDEN = [
    Rule(r"\bstd::(?:ifstream|fstream|filebuf|basic_ifstream|basic_fstream|basic_filebuf)\b"
         r"|\busing\s+(?:::)?std::(?:ifstream|fstream|basic_ifstream|basic_fstream)\b|\bf?reopen\s*\(|\bfopen\s*\(",
         "stream opened by path"),
    # The door without its limit.
    Rule(CALL + r"read_(?:utf8_)?file\s*\(", "whole-file read without a size limit", arity(1)),
]
# A descriptor read whole without a limit: it may be one opened below a
# folder, as large as the file there is.
UNBOUNDED_READS = [
    Rule(CALL + r"read_fd\s*\(", "whole read of a descriptor without a size limit", arity(1)),
    Rule(CALL + r"read_fd_into\s*\(", "whole read of a descriptor without a size limit", arity(2)),
]
# Opening by path for reading.
OPENS = [
    Rule(OPEN_BY_PATH, "file opened for reading by path", opens_for_reading),
    Rule(r"\bopenat2\s*\(\s*(?:::)?AT_FDCWD\b", "file opened from the working directory"),
]


def rules_for(relative):
    return (FORBIDDEN + ([] if relative in OPENERS else OPENS)
            + ([] if relative in UNBOUNDED else UNBOUNDED_READS))


def test_no_read_of_a_file_by_path_outside_the_one_door():
    found = offenders(None, ALLOWED, rules_for)
    assert not found, "reads by path outside the one door:\n" + "\n".join(found)


ALL = FORBIDDEN + UNBOUNDED_READS + OPENS

# Every form the scan refuses, and forms close to them that it lets through.
REFUSED = [
    "std::ifstream in(path, std::ios::binary);",
    "std::fstream f(path);",
    "using std::ifstream;",
    "FILE* f = fopen(path.c_str(), \"rb\");",
    "auto text = read_file(path);",
    "auto text = read_utf8_file(project.info_path());",
    "if (auto t = read_utf8_file(dir / name(x))) use(*t);",
    "return *read_file(p);",
    "return use(*read_utf8_file(p));",
    "if (ok && read_file(p)) go();",
    "auto text = read_fd(fd.get());",
    "read_fd_into(fd, out);",
    "auto fd = open_fd(path, O_RDONLY);",
    "auto fd = open_fd(path, O_RDONLY | O_CLOEXEC);",
    "auto fd = open_fd(p, O_CLOEXEC);",
    "auto fd = open_fd(p, O_NONBLOCK | O_NOCTTY);",
    "UniqueFd fd(::open(path.c_str(), O_RDONLY));",
    "int fd = ::open(p, 0);",
    "int fd = open(path, O_RDONLY | O_NONBLOCK);",
    "int fd = openat(AT_FDCWD, path, O_RDONLY);",
    "int fd = openat(AT_FDCWD, path, O_CLOEXEC);",
    "long fd = openat2(AT_FDCWD, path, &how, sizeof how);",
    # What follows a literal or a comment marker inside a literal is code.
    "auto url = \"https://example.org\"; auto t = read_file(p);",
    "const char* s = \"/*\"; std::ifstream in(p); const char* e = \"*/\";",
    "auto raw = R\"d(// \")d\"; int fd = ::open(p, 0);",
]
LET_THROUGH = [
    "auto text = read_file(path, kMaxRecordFileSize);",
    "auto text = read_utf8_file(dir / name(x), kMaxIgnoreFileSize);",
    "auto text = tree.read_file(relative, kMaxIndexListFileSize);",
    "auto text = tree->read_file(relative, kMaxIndexListFileSize);",
    "auto text = tree.read_file(relative);",
    "std::expected<std::string, FsIoError> read_file(const fs::path& relative) const;",
    "std::string* read_file(int x);",
    "const Text& read_file(int x);",
    "auto text = read_fd(fd.get(), kMaxPlacedTreesSize);",
    "read_fd_into(fd, out, kMaxDocumentFileSize, st);",
    "auto fd = open_fd(path, O_PATH | O_DIRECTORY);",
    "auto fd = open_for_reading(path, kMaxDocumentFileSize);",
    "auto list = dir.open_file(relative, O_RDONLY | O_NONBLOCK);",
    "int fd = openat(dir.get(), name, O_RDONLY);",
    "auto env = LocalDirectoryEnv::open(path);",
    "// std::ifstream in a comment",
    "auto text = \"read_file(p) std::ifstream open(p, 0)\";",
]


def test_the_scan_refuses_every_form_of_a_read_by_path():
    missed = [sample for sample in REFUSED if not scan_text(sample, ALL)]
    assert not missed, "not refused:\n" + "\n".join(missed)


def test_the_scan_lets_bounded_and_descriptor_reads_through():
    flagged = [(sample, scan_text(sample, ALL)) for sample in LET_THROUGH if scan_text(sample, ALL)]
    assert not flagged, "refused:\n" + "\n".join(map(str, flagged))
