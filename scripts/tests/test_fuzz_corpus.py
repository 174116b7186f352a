"""scripts/fuzz-corpus.py: the fuzz targets' seed archives.

Every fuzz target has its archive, and each archive is exactly what packing
its own seeds again makes (so a hand-made or stale archive fails here rather
than churning on the next pack). Unpacking refuses any member but a regular
file with a seed's name, and packing refuses a directory entry that is not a
regular file, links among them."""

import importlib.util
import io
import os
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "fuzz-corpus.py"
CORPUS = ROOT / "fuzz" / "corpus"

spec = importlib.util.spec_from_file_location("fuzz_corpus", SCRIPT)
fuzz_corpus = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fuzz_corpus)

TARGETS = sorted(path.stem for path in (ROOT / "fuzz").glob("*_fuzz.cpp"))


def test_one_archive_per_target_and_nothing_else():
    assert TARGETS
    assert sorted(path.name for path in CORPUS.iterdir()) == [f"{name}.tar.xz" for name in TARGETS]


@pytest.mark.parametrize("target", TARGETS)
def test_archive_is_what_packing_its_seeds_makes(tmp_path, target):
    packed = (CORPUS / f"{target}.tar.xz").read_bytes()
    count = fuzz_corpus.unpack_bytes(packed, str(tmp_path / "seeds"), target)
    seeds = fuzz_corpus.read_seeds(str(tmp_path / "seeds"))
    assert count == len(seeds) > 0
    assert fuzz_corpus.pack_bytes(seeds) == packed


def test_pack_then_unpack_keeps_every_seed(tmp_path):
    seeds = [("a", b""), ("b.toml", b"x = 1\n"), ("c_d-e", bytes(range(256)) * 10)]
    fuzz_corpus.unpack_bytes(fuzz_corpus.pack_bytes(seeds), str(tmp_path / "out"), "test")
    assert fuzz_corpus.read_seeds(str(tmp_path / "out")) == seeds
    with tarfile.open(fileobj=io.BytesIO(fuzz_corpus.pack_bytes(seeds)), mode="r:xz") as tar:
        assert [(m.name, m.mtime, m.uid, m.gid, m.uname, m.gname, m.mode) for m in tar] == [
            (name, 0, 0, 0, "", "", 0o644) for name, _ in seeds]


def archive_with(member: tarfile.TarInfo, data: bytes = b"") -> bytes:
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w:xz", format=tarfile.PAX_FORMAT) as tar:
        tar.addfile(member, io.BytesIO(data) if member.isreg() else None)
    return raw.getvalue()


def member(name: str, kind: bytes = tarfile.REGTYPE, **fields) -> tarfile.TarInfo:
    info = tarfile.TarInfo(name)
    info.type = kind
    for key, value in fields.items():
        setattr(info, key, value)
    return info


@pytest.mark.parametrize("bad", [
    member("../escape", size=1),
    member("sub/seed", size=1),
    member("/abs", size=1),
    member(".hidden", size=1),
    member("link", tarfile.SYMTYPE, linkname="/etc/passwd"),
    member("hard", tarfile.LNKTYPE, linkname="a"),
    member("dir", tarfile.DIRTYPE),
    member("fifo", tarfile.FIFOTYPE),
], ids=lambda info: info.name)
def test_unpack_refuses_what_is_not_a_seed(tmp_path, bad):
    packed = archive_with(bad, b"x" * bad.size)
    with pytest.raises(fuzz_corpus.CorpusError, match="is not a seed"):
        fuzz_corpus.unpack_bytes(packed, str(tmp_path / "out"), "bad")
    assert list((tmp_path / "out").iterdir()) == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]


def test_unpack_refuses_a_seed_over_the_limit(tmp_path, monkeypatch):
    monkeypatch.setattr(fuzz_corpus, "MAX_SEED", 8)
    packed = fuzz_corpus.pack_bytes([("small", b"12345678"), ("large", b"123456789")])
    with pytest.raises(fuzz_corpus.CorpusError, match="more than one archive may hold"):
        fuzz_corpus.unpack_bytes(packed, str(tmp_path / "out"), "large")


@pytest.mark.parametrize("make", [
    lambda d: (d / "link").symlink_to(d.parent / "outside"),
    lambda d: (d / "sub").mkdir(),
    lambda d: os.mkfifo(d / "fifo"),
    lambda d: (d / ".hidden").write_bytes(b"x"),
], ids=["link", "directory", "fifo", "hidden"])
def test_pack_refuses_what_is_not_a_seed(tmp_path, make):
    (tmp_path / "outside").write_bytes(b"secret")
    seeds = tmp_path / "seeds"
    seeds.mkdir()
    (seeds / "ok").write_bytes(b"ok")
    make(seeds)
    with pytest.raises((fuzz_corpus.CorpusError, OSError)):
        fuzz_corpus.read_seeds(str(seeds))


def test_command_line_unpacks_into_a_new_directory_and_refuses_a_target_name(tmp_path):
    target = TARGETS[0]
    out = tmp_path / "a" / "b"
    done = subprocess.run([sys.executable, str(SCRIPT), "unpack", target, str(out)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert len(list(out.iterdir())) == len(fuzz_corpus.read_seeds(str(out))) > 0
    again = subprocess.run([sys.executable, str(SCRIPT), "unpack", target, str(out)], capture_output=True,
                           text=True, timeout=120)
    assert again.returncode == 1 and "File exists" in again.stderr
    for args in (["unpack", "../zip_fuzz", str(tmp_path / "c")], ["pack"]):
        done = subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True, timeout=120)
        assert done.returncode in (1, 2) and not (tmp_path / "c").exists()
