"""A persistent, incrementally rebuilt set of SysML/KerML documents."""

from __future__ import annotations


class WorkspaceError(RuntimeError):
    """The workspace can no longer match a from-scratch load; discard it."""


class Workspace:
    def __init__(self, paths, environment=None, *, sysml_source=None, attach_comments=False, stdlib_dir=None):
        raise NotImplementedError("Workspace is not available yet")
