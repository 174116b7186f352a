"""The project records the tests write, serve and pack: a project's
information (`.project.json`) and metadata (`.meta.json`), a project
directory holding them, a lock file of one project, and the state of a tree
to compare before and after a run."""
import json
import os
import textwrap

CREATED = "2025-01-01T00:00:00Z"


def meta(*symbols, **extra):
    """Metadata created at CREATED whose index maps each symbol to
    `<symbol in lower case>.sysml`, then the `extra` fields (an `index`
    among them replaces that index in its place)."""
    return {"index": {s: f"{s.lower()}.sysml" for s in symbols}, "created": CREATED, **extra}


# Metadata with an empty index.
META = meta()


def info_record(name, version, usage=(), publisher="acme", **extra):
    """The information of `publisher`'s project `name` with its usages,
    then the `extra` fields."""
    return {"name": name, "publisher": publisher, "version": version, "usage": list(usage), **extra}


def write_project(path, info=None, meta_record=None, files=None):
    """Writes the information and metadata records (a record that is None
    is left out) and the `files` (name to text or bytes) into `path`, made
    when missing; returns `path`."""
    path.mkdir(parents=True, exist_ok=True)
    if info is not None:
        (path / ".project.json").write_text(json.dumps(info))
    if meta_record is not None:
        (path / ".meta.json").write_text(json.dumps(meta_record))
    for name, text in (files or {}).items():
        (path / name).parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            (path / name).write_bytes(text)
        else:
            (path / name).write_text(text)
    return path


def one_project_lock(name, version, sources, publisher="acme"):
    """The text of a lock file holding one project, `publisher`'s `name` at
    `version` identified as `pkg:kestro/<publisher>/<name>`, whose sources
    array holds `sources` (inline tables as TOML text, or nothing)."""
    return textwrap.dedent(f"""\
        lock_version = "0.5"

        [[project]]
        publisher = "{publisher}"
        name = "{name}"
        version = "{version}"
        identifiers = ["pkg:kestro/{publisher}/{name}"]
        sources = [{sources}]
        """)


def tree_state(root, skip=None):
    """Every file, directory and link below `root` but `skip`, each with its
    bytes, "/", where it leads or "special" (a FIFO, say, which is never
    opened)."""
    out = {}
    for base, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(base, d) != str(skip)]
        for name in dirs + files:
            path = os.path.join(base, name)
            if os.path.islink(path):
                out[path] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                out[path] = "/"
            elif not os.path.isfile(path):
                out[path] = "special"
            else:
                with open(path, "rb") as f:
                    out[path] = f.read()
    return out
