"""The product's C++ sources as the source scans read them: a lexer that
tells code from comments and literals, and the calls found in the code with
their arguments.

`Source(text).code` is the text with every comment blanked (its line breaks
kept) and the contents of every string and character literal neutralised:
letters, digits and `_ / . -` stay (so a literal like "/dev/tty" can still be
recognised), everything else becomes `_`, so no `(`, `;` or `//` inside a
literal ever reaches a pattern. Line continuations (a backslash ending a
line) are spliced first, as the compiler does, and `line_at` maps an offset
of the code back to its line in the file."""

import bisect
import functools
import os
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Folders that hold no product code: tests, benchmarks, fuzzers, builds.
NOT_PRODUCT = {"tests", "bench", "fuzz", "engine-standin", "docs", "scripts", "cmake", ".git", ".ci"}
SUFFIXES = (".cpp", ".hpp", ".inc", ".h", ".cc", ".cxx")

KEEP = re.compile(r"[A-Za-z0-9_/.\-]")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# A preprocessing number: digits, letters, `.`, digit separators and the
# signs of an exponent (`1'000`, `0x1p-3`, `1e+9`).
PP_NUMBER = re.compile(r"\.?\d(?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
STRING_PREFIXES = {"L", "u", "U", "u8"}
RAW_PREFIXES = {"R", "LR", "uR", "UR", "u8R"}
RAW_OPENING = re.compile(r'"([^()\\\s"]{0,16})\(')


def neutral(text: str) -> str:
    return "".join(c if c == "\n" or KEEP.match(c) else "_" for c in text)


def splice(text: str):
    """The text with every backslash-newline removed, and the offsets (in
    the spliced text) where one was."""
    pieces, removed, at, taken = [], [], 0, 0
    for match in re.finditer(r"\\\r?\n", text):
        pieces.append(text[at:match.start()])
        taken += match.start() - at
        removed.append(taken)
        at = match.end()
    pieces.append(text[at:])
    return "".join(pieces), removed


def lex(text: str) -> str:
    """The code of `text` (spliced already) with comments blanked and
    literals neutralised; every offset and line break stays where it was."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == '"' or c == "'":
            out.append(quoted(text, i))
            i += len(out[-1])
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            match = PP_NUMBER.match(text, i)
            out.append(match.group(0).replace("'", "_"))
            i = match.end()
        elif c.isalpha() or c == "_":
            word = IDENTIFIER.match(text, i).group(0)
            end = i + len(word)
            out.append(word)
            i = end
            if end < n and text[end] == '"' and word in RAW_PREFIXES:
                opening = RAW_OPENING.match(text, end)
                if opening:
                    close = text.find(")" + opening.group(1) + '"', opening.end())
                    if close < 0:
                        out.append('"' + neutral(text[end + 1:]))
                        i = n
                    else:
                        close += len(opening.group(1)) + 2
                        out.append('"' + neutral(text[end + 1:close - 1]) + '"')
                        i = close
            elif end < n and text[end] in "\"'" and word in STRING_PREFIXES:
                out.append(quoted(text, end))
                i = end + len(out[-1])
        else:
            out.append(c)
            i += 1
    return "".join(out)


def quoted(text: str, start: int) -> str:
    """The literal opened by the quote at `start`, its contents neutralised
    (as long as the literal); an unterminated one ends with its line."""
    quote = text[start]
    i = start + 1
    while i < len(text):
        c = text[i]
        if c == "\\":
            i += 2
            continue
        if c == quote:
            return quote + neutral(text[start + 1:i]) + quote
        if c == "\n":
            break
        i += 1
    i = min(i, len(text))
    return quote + neutral(text[start + 1:i])


class Source:
    def __init__(self, text: str):
        spliced, self._spliced_at = splice(text)
        self.code = lex(spliced)

    def line_at(self, offset: int) -> int:
        return self.code.count("\n", 0, offset) + bisect.bisect_right(self._spliced_at, offset) + 1


def call_arguments(code: str, open_paren: int):
    """The top-level arguments of the call whose `(` is at `open_paren`, each
    stripped; none when the brackets do not close."""
    depth, start, args = 0, open_paren + 1, []
    for i in range(open_paren, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                last = code[start:i].strip()
                if last or args:
                    args.append(last)
                return args
        elif c == "," and depth == 1:
            args.append(code[start:i].strip())
            start = i + 1
        elif c == ";" and depth <= 1:
            return None
    return None


def product_files(allowed=frozenset()):
    """(path relative to the checkout, text) of every product source: every
    C++ file outside the folders of tests, benchmarks, fuzzers and builds,
    headers included."""
    for top, dirs, files in os.walk(ROOT):
        relative_top = Path(top).relative_to(ROOT)
        dirs[:] = sorted(d for d in dirs if d not in NOT_PRODUCT and not d.startswith("build")
                         and not (relative_top == Path(".") and d.startswith(".")))
        for name in sorted(files):
            if not name.endswith(SUFFIXES):
                continue
            relative = (relative_top / name).as_posix()
            if relative not in allowed:
                yield relative, (Path(top) / name).read_text(encoding="utf-8", errors="replace")


# A plain call of a function by its bare name (`unlink(`, `::unlink(`), not a
# member (`tree.rename(`, `x->mkdir(`, `OwnedTree::rename(`).
CALL = r"(?:(?<![\w:.>])::|(?<![\w:.>]))"
# Words that may stand before a call where a type would stand before a
# declaration.
NOT_TYPES = {"return", "co_return", "else", "do", "case", "throw", "co_await", "co_yield", "new", "delete"}


def is_declaration(code: str, start: int) -> bool:
    """Whether the name at `start` is declared rather than called: a type
    stands before it (`bool rename(`, `std::string* read_file(`, `auto&
    f(`), not a keyword like `return` nor an operator (`return *read_file(`,
    `ok && read_file(`). A `*` or `&` belongs to a type when it is written
    against the type's name."""
    before = code[max(0, start - 120):start]
    match = re.search(r"([\w>]*)([*&]*)\s*$", before)
    if match.group(2) and not re.search(r"[\w>][*&]+\s*$", before):
        return False
    word = match.group(1)
    return bool(word) and word not in NOT_TYPES


class Rule:
    """A forbidden form: `pattern` found in the code, and when `refuse` is
    given, refused only if `refuse(arguments, match)` says so (the pattern
    ending at the call's opening bracket; the arguments none when the
    brackets do not close). A pattern starting with CALL matches no
    declaration; `{filesystem}` in a pattern stands for the names the file
    gives std::filesystem."""

    def __init__(self, pattern: str, what: str, refuse=None):
        self.pattern = pattern
        self.what = what
        self.refuse = refuse
        self.call = pattern.startswith(CALL)
        # Every match holds one of the pattern's words: a file holding none
        # is passed over without running the pattern.
        self.words = set(re.findall(r"[A-Za-z_]{3,}", re.sub(r"\\.", " ", pattern)))

    def find(self, code: str, context: dict):
        if not any(word in code for word in self.words):
            return
        for match in re.finditer(self.pattern.replace("{filesystem}", context["filesystem"]), code):
            if self.call and is_declaration(code, match.start()):
                continue
            if self.refuse is not None:
                args = call_arguments(code, match.end() - 1) if code[match.end() - 1] == "(" else None
                if not self.refuse(args, match):
                    continue
            yield match


def arity(*counts):
    """A `refuse` for a call with one of `counts` arguments."""
    return lambda args, match: args is None or len(args) in counts


def file_context(code: str) -> dict:
    """What a file declares that changes how its calls read: the names it
    gives std::filesystem."""
    aliases = set(re.findall(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?std\s*::\s*filesystem\s*;", code))
    return {"filesystem": "(?:" + "|".join(sorted({"fs", "filesystem"} | aliases)) + ")"}


@functools.lru_cache(maxsize=4096)
def lexed(text: str) -> Source:
    return Source(text)


def scan_text(text: str, rules) -> list:
    """(line, what, matched text) of every forbidden form in `text`."""
    source = lexed(text)
    context = file_context(source.code)
    found = []
    for rule in rules:
        for match in rule.find(source.code, context):
            found.append((source.line_at(match.start()), rule.what, match.group(0).strip()))
    return found


def offenders(rules, allowed=frozenset(), rules_for=None) -> list:
    """`file:line: what: text` of every forbidden form in the product's
    sources but those `allowed`; `rules_for(relative)` may give a file rules
    of its own."""
    found = []
    for relative, text in product_files(allowed):
        for line, what, matched in scan_text(text, rules_for(relative) if rules_for else rules):
            found.append(f"{relative}:{line}: {what}: {matched}")
    return found


# Access modes and flags of open(2) that make or change a file.
WRITE_FLAGS = {"O_CREAT", "O_WRONLY", "O_RDWR", "O_TRUNC", "O_APPEND", "O_TMPFILE"}


def open_flags(args, name: str):
    """The flags argument of an opening by path (`open`, `open_fd`, or an
    `openat` from the working directory); none when the call opens below a
    descriptor, or is no opening of a file (a member `open(x)` of one
    argument)."""
    if not args:
        return None
    if name.endswith("openat"):
        return args[2] if len(args) > 2 and args[0] in ("AT_FDCWD", "::AT_FDCWD") else None
    return args[1] if len(args) > 1 else None


def flag_kind(flags: str) -> str:
    """`write`, `path` (O_PATH: nothing opened for reading or writing),
    `variable` (some flag the scan cannot read) or `read` (read-only,
    written out or implicit: O_RDONLY is 0)."""
    names = set(re.findall(r"[A-Za-z_]\w*", flags))
    if names & WRITE_FLAGS:
        return "write"
    if "O_PATH" in names:
        return "path"
    if any(not name.startswith("O_") for name in names):
        return "variable"
    return "read"


OPEN_BY_PATH = CALL + r"(open_fd|open|openat)\s*\("
