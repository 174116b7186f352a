"""The doors checked by name: every call the built product makes to the
system's file openers, removers, renamers, creators, permission and time
setters, links and file streams, whatever its spelling in the source (a
`using`, an alias, a pointer to the function, a macro), shows in its object
files as an undefined symbol. Each such call is traced to the source module
that makes it (through the objects' line tables, inlined code included) and
compared with the modules allowed to make it. The source scans
(test_read_paths.py, test_write_paths.py) keep what symbols cannot show,
such as the flags of an opening."""

import os
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cpp_source import NOT_PRODUCT, ROOT  # noqa: E402

# The modules that may call a door, each with why.
ALLOWED = {
    # The owned tree: every write and removal below a descriptor of the
    # owned root, no link followed.
    "core/src/utils/owned_tree.cpp": "the owned tree",
    # The one read, the locating of a path (O_PATH) and the writers below a
    # directory an owned tree hands them.
    "core/src/utils/fs.cpp": "the one read and the writers below descriptors",
    # A file opened below a directory held open, links kept inside it.
    "core/src/utils/open_inside.cpp": "the opening inside a held directory",
    # Private temporary directories the process makes and removes itself.
    "core/src/utils/temp_dir.cpp": "the owned temporary directory",
    # Lock files opened by path where the owned tree cannot hold them (the
    # credential store's, in the user's own data directory, among them).
    "core/src/utils/file_lock.cpp": "the lock files",
    # The ring of batched reads: its openings, made by the kernel, are
    # resolved beneath a directory held open.
    "core/src/utils/io_ring.cpp": "the batched reads below a held directory",
    # The terminal, opened to ask for a token without echoing it.
    "core/src/cli/commands/auth_login.cpp": "the terminal's prompt",
}

# The door's symbols, demangled: C library calls by their names (large-file
# and checked variants included), std::filesystem's writers, the file
# streams' constructors and openings.
C_DOORS = ("open|open64|__open_2|__open64_2|openat|openat64|__openat_2|__openat64_2|creat|creat64|fopen|fopen64|"
           "freopen|freopen64|unlink|unlinkat|rename|renameat|renameat2|remove|mkdir|mkdirat|rmdir|link|linkat|"
           "symlink|symlinkat|chmod|fchmod|fchmodat|lchmod|chown|fchown|fchownat|lchown|utime|utimes|lutimes|"
           "futimes|futimesat|utimensat|futimens|truncate|truncate64|ftruncate|ftruncate64|mkfifo|mkfifoat|"
           "mknod|mknodat|mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkostemps|mkdtemp|tmpfile|tmpfile64|"
           "syscall")
FS_DOORS = ("remove|remove_all|rename|create_directory|create_directories|create_hard_link|create_symlink|"
            "create_directory_symlink|copy|copy_file|copy_symlink|permissions|resize_file")
DOOR = re.compile(
    r"^(?:" + C_DOORS + r")$"
    r"|^std::filesystem::(?:__cxx11::)?(?:" + FS_DOORS + r")\("
    # With a time to set; the single path only reads it.
    r"|^std::filesystem::(?:__cxx11::)?last_write_time\(.*time_point"
    r"|^std::(?:__cxx11::)?basic_(?:i|o)?fstream<.*>::(?:basic_(?:i|o)?fstream|open)\("
    r"|^std::(?:__cxx11::)?basic_filebuf<.*>::open\(")


def build_dir():
    return Path(os.environ.get("KESTRO_BUILD_DIR") or ROOT / "build")


def product_objects(build: Path):
    """The object files of the build's product targets (test, benchmark and
    fuzzing targets left out; their calls would be traced to test sources
    anyway)."""
    test_target = re.compile(r"^(bench_|fuzz_)|_tests?\.dir$|test_support|_testing|test_main")
    objects = []
    for target in sorted((build / "CMakeFiles").glob("*.dir")):
        if not test_target.search(target.name):
            objects += sorted(target.rglob("*.o"))
    return objects


def run(argv, stdin=None) -> str:
    return subprocess.run(argv, input=stdin, capture_output=True, text=True, check=True, timeout=300).stdout


def demangled(names):
    if not names:
        return []
    return run(["c++filt"], "\n".join(names) + "\n").splitlines()


def door_symbols(obj: Path) -> dict:
    """The undefined symbols of `obj` that are doors: mangled name ->
    demangled."""
    mangled = [line.split()[0] for line in run(["nm", "-u", "--format=posix", str(obj)]).splitlines() if line.strip()]
    # Versioned references (`open@GLIBC_2.2.5`) are the same door.
    plain = [name.split("@")[0] for name in mangled]
    return {name: shown for name, shown in zip(mangled, demangled(plain)) if DOOR.search(shown)}


def relocations(obj: Path):
    """(section name, offset, symbol name) of every relocation of the
    relocatable ELF64 object `obj`, read from its section headers (readelf
    cuts long section names, which addr2line needs whole)."""
    data = obj.read_bytes()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shnum, shstrndx = struct.unpack_from("<HH", data, 0x3C)
    first = struct.unpack_from("<IIQQQQIIQQ", data, shoff)
    # Past 0xff00 sections the count and the names' index are in section 0.
    shnum = shnum or first[5]
    shstrndx = first[6] if shstrndx == 0xFFFF else shstrndx
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + 64 * i) for i in range(shnum)]

    def name_at(table, offset):
        start = sections[table][4] + offset
        return data[start:data.index(b"\0", start)].decode(errors="replace")

    names = [name_at(shstrndx, header[0]) for header in sections]
    for header in sections:
        if header[1] != 4:  # SHT_RELA
            continue
        symtab = sections[header[6]]
        for at in range(header[4], header[4] + header[5], 24):
            offset, info = struct.unpack_from("<QQ", data, at)
            symbol_name, = struct.unpack_from("<I", data, symtab[4] + 24 * (info >> 32))
            if symbol_name:
                yield names[header[7]], offset, name_at(symtab[6], symbol_name)


def module_of(path_text: str, root: Path):
    """The module (path below `root`) a path of the line tables names:
    the longest tail of it that is a file below `root` (the tables may name
    the tree that filled the compiler cache, or a path relative to it)."""
    parts = Path(os.path.normpath(path_text)).parts
    for start in range(len(parts)):
        tail = Path(*parts[start:])
        if not tail.is_absolute() and ".." not in tail.parts and (root / tail).is_file():
            return tail.as_posix()
    return None


def door_calls(obj: Path, root: Path = ROOT) -> set:
    """(module, door) of every call `obj` makes to a door: the module is
    the innermost frame of the call's place (inlining followed outwards)
    that is a file below `root`, or the object itself when none is."""
    doors = door_symbols(obj)
    if not doors:
        return set()
    places = {}
    for section, offset, symbol in relocations(obj):
        if symbol in doors:
            places.setdefault(section, []).append((offset, doors[symbol]))
    calls = set()
    for section, found in places.items():
        frames = run(["addr2line", "-e", str(obj), "-j", section, "-a", "-i"],
                     "\n".join(hex(offset) for offset, _ in found) + "\n")
        # Per address: the address, then its frames, innermost first.
        blocks = re.split(r"^0x[0-9a-f]+$", frames, flags=re.M)[1:]
        for (offset, door), block in zip(found, blocks):
            places = [frame.split(" (discriminator")[0].rsplit(":", 1)[0] for frame in block.strip().splitlines()]
            modules = [module_of(place, root) for place in places]
            module = next((m for m in modules if m), None)
            if places and places[0].startswith("/") and not module_of(places[0], root) and "::" not in door:
                # The system's library calling the C library from its own
                # inlined code (an atomic wait calls the kernel): no call of
                # the product's. A C++ door (a stream's constructor) reached
                # through inlined library code is the product's call.
                continue
            calls.add((module or f"{obj} (no line for {section}+{hex(offset)}: {places})", door))
    return calls


def is_product(module: str) -> bool:
    return not any(part in NOT_PRODUCT for part in Path(module).parts)


def offenders(objects, root: Path = ROOT, allowed=ALLOWED) -> list:
    found = set()
    for obj in objects:
        for module, door in door_calls(obj, root):
            if is_product(module) and module not in allowed:
                found.add(f"{module} calls `{door}` (in {obj})")
    return sorted(found)


needs_tools = pytest.mark.skipif(not all(shutil.which(tool) for tool in ("nm", "objdump", "addr2line", "c++filt")),
                                 reason="binutils are not installed")


@needs_tools
def test_no_door_is_called_outside_the_modules_allowed_to():
    build = build_dir()
    if "KESTRO_BUILD_DIR" not in os.environ and not (build / "CMakeFiles").is_dir():
        pytest.skip("no build tree")
    objects = product_objects(build)
    assert objects, f"no product objects in {build}"
    found = offenders(objects)
    assert not found, "doors called outside the modules allowed to:\n" + "\n".join(found)


PLANTED = r"""
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include "planted.hpp"

namespace stdfs = std::filesystem;
using std::filesystem::remove;

int removes(const stdfs::path& p) { return remove(p) ? 1 : 0; }
void links(const stdfs::path& a, const stdfs::path& b) { stdfs::create_hard_link(a, b); }
void stamps(const stdfs::path& p) { stdfs::last_write_time(p, stdfs::file_time_type{}); }
int modes(const char* p) { auto set = &::chmod; return set(p, 0600); }
void streams(const std::string& p) { std::ofstream out(p); out << "x"; }
int opens(const char* p, int flags) { return ::open(p, flags); }
long raw(const char* p) { return syscall(87, p); }
int reads(int fd, char* b) { return static_cast<int>(read(fd, b, 1)) + closes_later(fd); }
"""
PLANTED_HEADER = r"""
#pragma once
#include <unistd.h>
inline int closes_later(int fd) { return ::unlink(fd > 0 ? "x" : "y"); }
"""
CLEAN = r"""
#include <filesystem>
#include <unistd.h>
long reads(int fd, char* b) { return read(fd, b, 1); }
bool exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }
auto when(const std::filesystem::path& p) { return std::filesystem::last_write_time(p); }
"""


@needs_tools
@pytest.mark.skipif(not shutil.which("g++"), reason="no C++ compiler")
def test_the_check_finds_each_planted_call_and_names_its_module(tmp_path):
    """Compiled into a scratch object, as the build compiles (optimised,
    with line tables), every planted spelling is found and traced to the
    file that wrote it; an object without a door passes."""
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "planted.cpp").write_text(PLANTED)
    (tmp_path / "src" / "planted.hpp").write_text(PLANTED_HEADER)
    (tmp_path / "src" / "clean.cpp").write_text(CLEAN)
    objects = []
    for name in ("planted", "clean"):
        obj = tmp_path / f"{name}.o"
        subprocess.run(["g++", "-std=c++23", "-O2", "-g1", "-c", f"src/{name}.cpp", "-o", str(obj)],
                       cwd=tmp_path, check=True, timeout=300)
        objects.append(obj)
    planted = {(module, re.sub(r"\(.*", "", door)) for module, door in door_calls(objects[0], tmp_path)}
    expected = {
        ("src/planted.cpp", "std::filesystem::remove"),
        ("src/planted.cpp", "std::filesystem::create_hard_link"),
        ("src/planted.cpp", "std::filesystem::last_write_time"),
        ("src/planted.cpp", "chmod"),
        ("src/planted.cpp", "open"),
        ("src/planted.cpp", "syscall"),
        ("src/planted.hpp", "unlink"),
    }
    assert expected <= planted, sorted(planted)
    # The stream's constructor, inlined, opens through its buffer.
    assert any(module == "src/planted.cpp" and re.search("fstream|filebuf", door) for module, door in planted), \
        sorted(planted)
    assert door_calls(objects[1], tmp_path) == set()
    # The failure names the module, the door and the object.
    found = offenders(objects, tmp_path, allowed={"src/planted.hpp": "planted"})
    assert any(line.startswith("src/planted.cpp calls `chmod` (in ") for line in found), found
    assert not any("planted.hpp" in line for line in found), found


# A module's way round the owned tree, planted in a scratch module compiled
# against the product's headers: an opening by path with flags of its own,
# a folder it opened itself handed to a writer. Each is refused by the
# compiler (no such opener; the writers take only a directory an owned tree
# hands out) or, written with the system's calls, by the check above. The
# last forms are the owned tree's own, which both let through.
PLANTED_WAYS_ROUND = [
    ("auto fd = open_fd(p, O_RDWR);", "compiler"),
    ("auto fd = open_fd(p, O_WRONLY | O_CREAT | O_TRUNC, 0600);", "compiler"),
    ("auto fd = locate_path(p, O_RDWR);", "compiler"),
    ("auto dir = open_fd(p, O_PATH | O_DIRECTORY);\n"
     "  auto w = AtomicFileWriter::create_at(dir->get(), \"x\", p, ExistingFile::Replace, 0666, Durability::Stable);",
     "compiler"),
    ("auto dir = locate_directory(p);\n"
     "  auto w = AtomicFileWriter::create_at(dir->get(), \"x\", p, ExistingFile::Replace, 0666, Durability::Stable);",
     "compiler"),
    ("auto w = AtomicFileWriter::create_in_place_at(tree.fd(), \"x\", p, 0600, Durability::Scratch);", "compiler"),
    ("UniqueFd dir(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));\n"
     "  FileRewrites rewrites(dir.get(), \"x\", p);", "compiler"),
    ("FileRewrites rewrites(tree.fd(), \"x\", p);", "compiler"),
    # A handle made of a descriptor opened elsewhere: its maker is private.
    ("OwnedDir dir(std::move(*locate_directory(p)));\n"
     "  FileRewrites rewrites(dir, \"x\", p);", "compiler"),
    ("OwnedDir dir{std::move(*locate_directory(p))};\n"
     "  FileRewrites rewrites(dir, \"x\", p);", "compiler"),
    # A copy of the tree's own handle, kept past the tree: move-only.
    ("OwnedDir dir = tree.dir();", "compiler"),
    ("UniqueFd fd(::open(p.c_str(), O_RDWR | O_CLOEXEC));", "symbols"),
    ("auto dir = locate_directory(p);\n"
     "  UniqueFd fd(::openat(dir->get(), \"x\", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));", "symbols"),
    ("FileRewrites rewrites(tree.dir(), \"x\", p);\n  (void)rewrites.write(\"y\");", None),
    ("OwnedDir dir = tree.dir().copy();\n  FileRewrites rewrites(dir, \"x\", p);", None),
    ("auto located = locate_directory(p);\n  (void)tree.write_atomic(\"x\", \"y\");", None),
]

PLANTED_HEAD = """#include <fcntl.h>
#include <filesystem>
#include <utility>
#include "kestro/utils/owned_tree.hpp"

namespace kestro {
"""


def plant(tmp_path: Path, forms, *flags):
    """`forms` planted in the scratch module src/planted.cpp, each as the
    body of a function of its own, compiled against the product's headers
    with `flags`: the compiler's run, and the lines each form stands on."""
    text, spans = PLANTED_HEAD, []
    for n, form in enumerate(forms):
        first = text.count("\n") + 3
        text += f"\nvoid planted{n}(const std::filesystem::path& p, const OwnedTree& tree) {{\n  {form}\n}}\n"
        spans.append(range(first, first + form.count("\n") + 1))
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "planted.cpp").write_text(text + "\n}  // namespace kestro\n")
    compiled = subprocess.run(["g++", "-std=c++23", "-O2", "-g1", "-Wno-unused", "-I", str(ROOT / "core/include/utils"),
                               *flags, "src/planted.cpp"], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    return compiled, spans


@pytest.mark.skipif(not shutil.which("g++"), reason="no C++ compiler")
def test_the_compiler_refuses_every_way_round_the_owned_tree_made_of_its_functions(tmp_path):
    forms = [form for form, refused_by in PLANTED_WAYS_ROUND if refused_by == "compiler"]
    compiled, spans = plant(tmp_path, forms, "-fsyntax-only")
    lines = {int(n) for n in re.findall(r"^src/planted\.cpp:(\d+):\d+: error: ", compiled.stderr, re.M)}
    # Each form refused on its own lines; nothing else of the module (a
    # mistake of the scratch module would refuse it for another reason).
    accepted = [form for form, span in zip(forms, spans) if not lines & set(span)]
    assert not accepted, "compiled:\n" + "\n".join(accepted)
    assert all(any(line in span for span in spans) for line in lines), compiled.stderr


@needs_tools
@pytest.mark.skipif(not shutil.which("g++"), reason="no C++ compiler")
@pytest.mark.parametrize("form,refused_by", [case for case in PLANTED_WAYS_ROUND if case[1] != "compiler"])
def test_the_check_finds_a_way_round_made_of_the_systems_calls_and_passes_the_trees_own(tmp_path, form, refused_by):
    obj = tmp_path / "planted.o"
    compiled, _ = plant(tmp_path, [form], "-c", "-o", str(obj))
    assert compiled.returncode == 0, compiled.stderr
    found = offenders([obj], tmp_path)
    if refused_by == "symbols":
        assert any(line.startswith("src/planted.cpp calls `open") for line in found), found
    else:
        assert found == [], found
