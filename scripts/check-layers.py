#!/usr/bin/env python3
"""Checks the include graph against the layering: every `#include` of a
library's sources and headers names a header of the library itself, of a
library its role lets it see, or of no library of this tree (the standard
library and outside packages), and a header of an outside library whose
link is private to one of ours appears only where that link is seen.

What each library may see comes from the link graph of CMakeLists.txt:
`kestro_layer(<name> DEPS <lower layers>)` and `target_link_libraries(...)`.
A library sees itself, what it links, and what those pass on publicly. One
role narrows that: a front end calls the commands layer and turns its
requests and outcomes to and from its own terms, so it sees the commands
layer, the utilities and the libraries it links directly only, never a layer
the commands layer stands on (its link to them is the commands layer's own).
The front ends are the command line, which maps words to requests and
outcomes back to text, and the Python bindings (`bindings/py`), which map
Python values to requests and run the command line; a link to the whole core
counts as one to the commands layer, and a front end linking another front
end sees what that one sees. Where a front end needs a lower layer's header
of its own, the table of justified includes names it and says why.

Includes are resolved as the compiler resolves them: a quoted include next
to the including file first, then every include root of the tree, so an
internal header reached by a relative path counts for the library that owns
it. A failure names the file and line, the include, the library it reaches
and the rule it breaks.

Run from anywhere:  python3 scripts/check-layers.py [--root DIR] [--rules]
(ctest runs it as `layering_include_graph`).
"""

import argparse
import re
import sys
from pathlib import Path

# The libraries beyond the core's layers, with the files each owns (a path
# prefix; the longest match owns a file) and its include roots. The core's
# layers own core/src/<layer>/ and core/include/<layer>/, their root.
OTHER_LIBRARIES = {
    "kestro_modeler_common": (["modeler-common/src/", "modeler-common/include/"], ["modeler-common/include"]),
    "kestro_py_ref": (["bindings/py/ref/"], ["bindings/py/ref/include"]),
    "plovik_api": (["modeler-py/src/api/", "modeler-py/include/plovik/api/"], ["modeler-py/include"]),
    "plovik_tables": (["modeler-py/src/tables/", "modeler-py/include/plovik/tables/"], ["modeler-py/include"]),
    "kestro_py": (["bindings/py/src/", "bindings/py/include/"], ["bindings/py/include"]),
    "_kestro_core": (["bindings/py/src/kestro_core_init.cpp"], []),
    "_kestro_py_testing": (["bindings/py/tests/testing_module.cpp"], []),
    "plovik_tables_ext": (["modeler-tables-ext/src/", "modeler-tables-ext/include/"], ["modeler-tables-ext/include"]),
}

# The front ends: each sees the libraries it links directly and the utilities.
FRONT_ENDS = {
    "kestro_cli": "the command line",
    "kestro_py": "the Python functions",
    "_kestro_core": "the Python module",
    "_kestro_py_testing": "the Python test module",
}
UTILITIES = "kestro_utils"
COMMANDS = "kestro_commands"

# The headers of a layer below the commands layer that a front end includes
# all the same, with why: the front end's library and the include as written.
JUSTIFIED_INCLUDES = {
    "kestro_py": {
        "kestro/model/records.hpp": "the project records, which the bindings turn into Python values and back "
                                    "field by field",
        "kestro/project/env_checksum.hpp": "an installed project's checksum, a field of the environment's entries "
                                           "the bindings turn into Python values",
        "kestro/env/metadata.hpp": "the environment's entries, which the bindings turn into Python values",
        "kestro/lock/lock.hpp": "the lock's projects, which the bindings turn into Python values",
        "kestro/project/record_files.hpp": "the record files of a project, whose text the Python record functions "
                                           "read and write themselves",
        "kestro/env/local_directory.hpp": "the environment directory, which the Python environment functions "
                                          "open and list themselves",
        "kestro/env/discover.hpp": "the workspace around a directory, which the Python environment functions "
                                   "look for themselves",
    },
    "_kestro_py_testing": {
        "kestro/project/record_files.hpp": "the record files the test module writes for its fixtures",
        "kestro/resolve/combined_resolver.hpp": "the resolver the test module builds to drive a call's set-up",
    },
}

# Outside libraries whose headers only the libraries that link them may
# include: the header's path prefix and the imported targets that carry it.
GUARDED_HEADERS = [
    ("curl/", {"PkgConfig::CURL"}),
    ("git2", {"PkgConfig::LIBGIT2"}),
    ("libsecret/", {"PkgConfig::LIBSECRET"}),
    ("Python.h", {"Python3::Module", "Python3::Python"}),
]

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".inc", ".ipp"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">]+)[">]', re.M)
LAYER_CALL = re.compile(r"\bkestro_layer\s*\(([^)]*)\)")
LINK_CALL = re.compile(r"\btarget_link_libraries\s*\(([^)]*)\)")
SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}
# The whole core: every layer, passed on.
WHOLE_CORE = "kestro_core"


def strip_cmake_comments(text):
    return re.sub(r"#[^\n]*", "", text)


COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def blank_comments(text):
    """C and C++ comments replaced by blanks, line breaks kept (so line
    numbers stay), and string literals left alone."""
    def blank(m):
        s = m.group(0)
        return s if s[0] in "\"'" else re.sub(r"[^\n]", " ", s)
    return COMMENT_OR_LITERAL.sub(blank, text)


class Graph:
    """The libraries, what each links (with the scope), and their files."""

    def __init__(self, root):
        self.root = root
        self.layers = []
        self.links = {}  # library -> [(scope, item)]
        cmake = strip_cmake_comments((root / "CMakeLists.txt").read_text(encoding="utf-8"))
        for m in LAYER_CALL.finditer(cmake):
            words = m.group(1).split()
            if not words or "${" in words[0]:
                continue
            name = f"kestro_{words[0]}"
            self.layers.append(words[0])
            deps = words[words.index("DEPS") + 1:] if "DEPS" in words else []
            self.links.setdefault(name, []).extend(("PUBLIC", f"kestro_{d}") for d in deps)
        for m in LINK_CALL.finditer(cmake):
            words = m.group(1).split()
            if not words or "${" in words[0]:
                continue
            scope = "PUBLIC"
            for word in words[1:]:
                if word in SCOPES:
                    scope = word
                    continue
                if "${" in word:
                    continue
                # A generator expression naming a library, such as
                # "$<LINK_LIBRARY:WHOLE_ARCHIVE,name>", counts as that library.
                item = re.sub(r'^"?\$<[A-Z_]+:(?:[A-Z_]+,)?([^>]+)>"?$', r"\1", word)
                self.links.setdefault(words[0], []).append((scope, item))
        self.links[WHOLE_CORE] = [("INTERFACE", f"kestro_{layer}") for layer in self.layers]

        # Who owns which files, and where includes are looked up.
        self.owners = []  # (prefix, library)
        self.include_roots = []
        for layer in self.layers:
            self.owners += [(f"core/src/{layer}/", f"kestro_{layer}"), (f"core/include/{layer}/", f"kestro_{layer}")]
            self.include_roots.append(f"core/include/{layer}")
        for library, (prefixes, roots) in OTHER_LIBRARIES.items():
            present = [p for p in prefixes if (root / p).exists()]
            if not present:
                continue
            if library not in self.links:
                raise SystemExit(f"check-layers: {library} owns {present[0]} but CMakeLists.txt links nothing to it")
            self.owners += [(p, library) for p in present]
            self.include_roots += [r for r in roots if r not in self.include_roots and (root / r).is_dir()]
        self.owners.sort(key=lambda owner: -len(owner[0]))

    def owner(self, relative):
        for prefix, library in self.owners:
            if relative == prefix or relative.startswith(prefix):
                return library
        return None

    def passed_on(self, item):
        """The item and everything it passes on through public links."""
        seen, todo = {item}, [item]
        while todo:
            for scope, linked in self.links.get(todo.pop(), []):
                if scope != "PRIVATE" and linked not in seen:
                    seen.add(linked)
                    todo.append(linked)
        return seen

    def visible(self, library):
        """Libraries and outside targets whose headers the library sees."""
        seen = {library}
        for _, linked in self.links.get(library, []):
            seen |= self.passed_on(linked)
        return seen

    def allowed(self, library):
        """The libraries of this tree the library may include, and the
        outside targets whose guarded headers it may include."""
        visible = self.visible(library)
        ours = {lib for lib in visible if lib in self.links and lib != WHOLE_CORE}
        if library in FRONT_ENDS:
            ours = self.front_end_sees(library)
        return ours, visible - set(self.links)

    def front_end_sees(self, library):
        """The libraries of this tree a front end includes: itself, the
        utilities, what it links directly (the whole core as the commands
        layer) and what a front end it links sees."""
        ours = {library, UTILITIES}
        for _, linked in self.links.get(library, []):
            if linked == WHOLE_CORE:
                ours.add(COMMANDS)
            elif linked in FRONT_ENDS:
                ours |= self.front_end_sees(linked)
            elif linked in self.links:
                ours.add(linked)
        return ours


def display(library):
    return f"`{library[len('kestro_'):]}`" if library.startswith("kestro_") and library != "kestro_py" and \
        library != "kestro_py_ref" and library != "kestro_modeler_common" else f"`{library}`"


def rule_text(graph, library, listing=False):
    """The rule of a library; `listing` names each justified include of a
    front end (as --rules prints it) where a failure only points at them."""
    ours, _ = graph.allowed(library)
    names = ", ".join(display(lib) for lib in sorted(ours))
    if library in FRONT_ENDS:
        justified = sorted(JUSTIFIED_INCLUDES.get(library, {}))
        also = ""
        if justified:
            also = f", and {', '.join(justified)}" if listing else ", and the includes JUSTIFIED_INCLUDES names for it"
        return f"{FRONT_ENDS[library]} ({display(library)}) is a front end and includes only {names}{also}"
    return f"{display(library)} includes only what it links: {names}"


def resolve(graph, including, quote, name, found):
    """The file of this tree an include names, relative to the root, or None
    (`found` keeps what a look-up along the include roots gave)."""
    if quote == '"' and (including.parent / name).is_file():
        return as_relative(graph.root, including.parent / name)
    if name not in found:
        found[name] = next((as_relative(graph.root, graph.root / r / name) for r in graph.include_roots
                            if (graph.root / r / name).is_file()), None)
    return found[name]


def as_relative(root, path):
    try:
        return path.resolve().relative_to(root).as_posix()
    except ValueError:
        return None


def check(root):
    root = root.resolve()
    graph = Graph(root)
    files = sorted({p for prefix, _ in graph.owners for p in ((root / prefix).rglob("*") if (root / prefix).is_dir()
                                                                 else [root / prefix])
                    if p.is_file() and p.suffix in SOURCE_SUFFIXES})
    failures, counted, found, justified_seen = [], 0, {}, set()
    for path in files:
        relative = path.relative_to(root).as_posix()
        library = graph.owner(relative)
        ours, outside = graph.allowed(library)
        text = blank_comments(path.read_text(encoding="utf-8", errors="replace"))
        for m in INCLUDE.finditer(text):
            quote, name = m.group(1), m.group(2).strip()
            line = text.count("\n", 0, m.start()) + 1
            spelled = f'#include {quote}{name}{">" if quote == "<" else chr(34)}'
            target = resolve(graph, path, quote, name, found)
            if target is not None:
                counted += 1
                reached = graph.owner(target)
                if reached is None or reached in ours:
                    continue
                if name in JUSTIFIED_INCLUDES.get(library, {}) and reached in graph.visible(library):
                    justified_seen.add((library, name))
                    continue
                failures.append(f"{relative}:{line}: {spelled} reaches {display(reached)} ({target}); "
                                f"{rule_text(graph, library)}")
                continue
            for prefix, carriers in GUARDED_HEADERS:
                if name.startswith(prefix) and not carriers & outside:
                    failures.append(f"{relative}:{line}: {spelled} is a header of {'/'.join(sorted(carriers))}, "
                                    f"which {display(library)} does not link")
    # A justification outlives its include only by mistake.
    for library, includes in JUSTIFIED_INCLUDES.items():
        for name in includes:
            if (library, name) not in justified_seen and resolve(graph, root, "<", name, found) is not None:
                failures.append(f"{display(library)} no longer needs the justified include {name}: "
                                "take it out of JUSTIFIED_INCLUDES")
    return graph, files, counted, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    parser.add_argument("--rules", action="store_true", help="print what each library may include")
    args = parser.parse_args()
    graph, files, counted, failures = check(args.root)
    if args.rules:
        for library in sorted({library for _, library in graph.owners}):
            print(rule_text(graph, library, listing=True))
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) break the layering")
        return 1
    print(f"{len(files)} files, {counted} includes of this tree: each within its library's rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
