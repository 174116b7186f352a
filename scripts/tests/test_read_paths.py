"""Every read of a whole file by the product goes through one function
(`read_file` / `read_utf8_file` in core/src/utils/fs.cpp, or the owned-tree
handle's `read_file` below a descriptor it holds): opened without blocking,
regular files only, up to a limit the caller names. This scan of the product
sources fails on any other way to read a file by path."""

from test_write_paths import CALL, product_files, scan_text

# The one door and the helpers it is built from.
ALLOWED = {
    "core/src/utils/fs.cpp",
    "core/include/utils/kestro/utils/fs.hpp",
    "core/src/utils/owned_tree.cpp",
}

# Files that open a file for reading by path without reading it whole, each
# with what makes that safe.
OPENERS = {
    # A record read into a reused buffer, after `ready_for_reading`'s checks
    # on a descriptor opened without blocking.
    "core/src/project/record_files.cpp",
}

# A call of the one door without its limit: the brackets hold no top-level comma.
UNBOUNDED_READ = CALL + r"read_(utf8_)?file\s*\((?:[^(),;]|\((?:[^()]|\([^()]*\))*\))*\)"

# Reads of a file by path other than through the door.
FORBIDDEN = [
    (r"\bstd::(ifstream|fstream|filebuf|basic_ifstream)\b|\bfopen\s*\(|\bfreopen\s*\(", "stream opened by path"),
    (UNBOUNDED_READ, "whole-file read without a size limit"),
]
# Opening by path for reading.
OPENS = [
    (r"\bopen_fd\s*\([^;]*\bO_RDONLY\b", "file opened for reading by path"),
    (CALL + r"open\s*\([^;]*\bO_RDONLY\b", "file opened for reading by path"),
    (r"\bopenat2?\s*\(\s*AT_FDCWD", "file opened from the working directory"),
]


def offenders():
    found = []
    for relative, text in product_files(ALLOWED):
        patterns = FORBIDDEN if relative in OPENERS else FORBIDDEN + OPENS
        found += [f"{relative}:{line}: {what}: {matched}" for line, what, matched in scan_text(text, patterns)]
    return found


def test_no_read_of_a_file_by_path_outside_the_one_door():
    found = offenders()
    assert not found, "reads by path outside the one door:\n" + "\n".join(found)


# Every form the scan refuses, and forms close to them that it lets through.
REFUSED = [
    "std::ifstream in(path, std::ios::binary);",
    "std::fstream f(path);",
    "FILE* f = fopen(path.c_str(), \"rb\");",
    "auto text = read_file(path);",
    "auto text = read_utf8_file(project.info_path());",
    "if (auto t = read_utf8_file(dir / name(x))) use(*t);",
    "auto fd = open_fd(path, O_RDONLY);",
    "auto fd = open_fd(path, O_RDONLY | O_CLOEXEC);",
    "UniqueFd fd(::open(path.c_str(), O_RDONLY));",
    "int fd = open(path, O_RDONLY | O_NONBLOCK);",
    "int fd = openat(AT_FDCWD, path, O_RDONLY);",
]
LET_THROUGH = [
    "auto text = read_file(path, kMaxRecordFileSize);",
    "auto text = read_utf8_file(dir / name(x), kMaxIgnoreFileSize);",
    "auto text = tree.read_file(relative, kMaxIndexListFileSize);",
    "auto text = tree->read_file(relative, kMaxIndexListFileSize);",
    "std::expected<std::string, FsIoError> read_file(const fs::path& relative) const;",
    "auto fd = open_fd(path, O_PATH | O_DIRECTORY);",
    "auto fd = open_for_reading(path, kMaxDocumentFileSize);",
    "auto list = dir.open_file(relative, O_RDONLY | O_NONBLOCK);",
    "auto env = LocalDirectoryEnv::open(path);",
    "// std::ifstream in a comment",
]


def test_the_scan_refuses_every_form_of_a_read_by_path():
    missed = [sample for sample in REFUSED if not scan_text(sample, FORBIDDEN + OPENS)]
    assert not missed, "not refused:\n" + "\n".join(missed)


def test_the_scan_lets_bounded_and_descriptor_reads_through():
    flagged = [sample for sample in LET_THROUGH if scan_text(sample, FORBIDDEN + OPENS)]
    assert not flagged, "refused:\n" + "\n".join(flagged)
