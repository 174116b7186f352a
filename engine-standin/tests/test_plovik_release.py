"""The published releases of the language: their standard library (also as
the KPARs the newer one ships), example models and training models load with
the stand-in. Each release archive is unpacked once into a temporary
directory; without it that release's tests skip."""

import os
import pathlib
import tarfile
import zipfile

import pytest

import _plovik
from _plovik import core

from plovik_fixtures import build_files

# The folder the release archives sit in: `shared/data` beside the checkout.
DATA = pathlib.Path(
    os.environ.get("PLOVIK_RELEASE_DATA", pathlib.Path(__file__).resolve().parents[3] / "shared" / "data")
)

# Release -> how many example and training models it holds.
RELEASES = {"2025-02": 194, "2026-04": 195}


@pytest.fixture(scope="session", params=sorted(RELEASES))
def release_name(request):
    return request.param


@pytest.fixture(scope="session")
def release(release_name, tmp_path_factory):
    archive = DATA / f"sysml-v2-release-{release_name}.tar.xz"
    if not archive.is_file():
        pytest.skip(f"no release archive at {archive}")
    root = tmp_path_factory.mktemp(f"release-{release_name}")
    with tarfile.open(archive) as tar:
        tar.extractall(root, filter="data")
    return root


@pytest.fixture(scope="session")
def library(release):
    files = _plovik.collect_files_recursively(release / "sysml.library")
    return _plovik.Environment.from_stdlib_files(files)


def test_library_parses_and_resolves(library):
    diags = library.diagnostics
    assert not diags.parser and not diags.sema and not diags.validation, str(diags)
    kinds = {pathlib.Path(str(d.url)).suffix for d in library.documents}
    assert kinds == {".kerml", ".sysml"}
    assert {d.document_tier for d in library.documents} == {core.DocumentTier.StandardLibrary}


def test_library_kpars_hold_the_library_and_load_without_diagnostics(release, tmp_path):
    kpars = sorted((release / "sysml.library.kpar").glob("*.kpar"))
    if not kpars:
        pytest.skip("this release ships no KPARs")
    for kpar in kpars:
        with zipfile.ZipFile(kpar) as archive:
            archive.extractall(tmp_path / kpar.stem)
    files = _plovik.collect_files_recursively(tmp_path)
    assert sorted(p.name for p in files) == sorted(p.name for p in _plovik.collect_files_recursively(release / "sysml.library"))
    diags = _plovik.Environment.from_stdlib_files(files).diagnostics
    assert not diags.parser and not diags.sema and not diags.validation, str(diags)


@pytest.mark.parametrize(
    "name, cls",
    [
        ("ScalarValues::Real", core.AttributeDefinition),
        ("ISQ::mass", core.AttributeUsage),  # through ISQ's public import of ISQBase
        ("SI::kg", core.AttributeUsage),
        ("Parts::Part", core.PartDefinition),
        ("Actions::Action", core.ActionDefinition),
    ],
)
def test_library_names_users_import(library, name, cls):
    first, *rest = name.split("::")
    model = _plovik.Model(environment=library)
    (found,) = [e for e in model.nodes(core.Package) if e.qualified_name is not None and str(e.qualified_name) == first]
    for segment in rest:
        found = found.get_member(segment)
    assert isinstance(found, cls), (name, found)


def _models(release):
    src = release / "sysml" / "src"
    by_dir = {}
    for p in _plovik.collect_files_recursively(src / "examples"):
        by_dir.setdefault(p.parent, []).append(p)
    models = [(f"examples/{d.relative_to(src / 'examples')}", files) for d, files in sorted(by_dir.items())]
    # The training models import one another across their folders: one build.
    models.append(("training", _plovik.collect_files_recursively(src / "training")))
    return models


def test_examples_and_training_models_load_with_the_library_without_diagnostics(release_name, release, library):
    models = _models(release)
    assert sum(len(files) for _, files in models) == RELEASES[release_name]
    found = {}
    for name, files in models:
        result = build_files(library, files)
        assert result, "build failed"
        # The build lists its documents in the order of the files.
        lines = [
            f"{path.name}:{d.segment.range.start.line + 1}: {kind} {d.code}: {d.message}"
            for path, per_doc in zip(files, result.diagnostics)
            for kind in ("parser", "sema", "validation")
            for d in getattr(per_doc, kind)
        ]
        if lines:
            found[name] = lines
    assert not found, "\n".join(f"{k}: {v}" for k, v in found.items())
