#!/usr/bin/env python3
"""Packs and unpacks the seed corpora of the fuzz targets. The seeds of the
target <name>_fuzz are one archive, fuzz/corpus/<name>_fuzz.tar.xz: a flat
list of regular files, so that the checkout tracks one file per target
instead of one per seed. The replay test of the build unpacks each archive
into the build tree; nothing unpacks into the checkout.

  fuzz-corpus.py unpack TARGET DIR   the target's seeds into DIR (made when
                                     absent; a seed already there by name
                                     is an error)
  fuzz-corpus.py pack TARGET DIR     rewrites the target's archive from the
                                     regular files directly in DIR

To add seeds: unpack into a directory of a build tree, copy the new files
there (or let libFuzzer add them), and pack that directory again. Packing is
deterministic (names sorted, times, owners and modes fixed), so packing an
unchanged set of seeds leaves the archive as it was.
"""

import contextlib
import io
import lzma
import os
import re
import stat
import sys
import tarfile
from pathlib import Path

CORPUS = Path(__file__).resolve().parent.parent / "fuzz" / "corpus"
SUFFIX = ".tar.xz"

# A seed is a plain file name of the corpus, as libFuzzer writes them; the
# limits bound what one archive may make a reader hold or write.
SEED_NAME = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}")
TARGET_NAME = re.compile(r"[a-z0-9_]+_fuzz")
MAX_SEED = 1 << 20
MAX_SEEDS = 100_000
MAX_TOTAL = 256 << 20
# xz's default preset: its 8 MiB window holds a whole target's seeds, at a
# tenth of the memory the largest presets ask for.
PRESET = 6
SLICE = 256 << 10

READ_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC


class CorpusError(Exception):
    pass


def archive_name(target: str) -> str:
    if not TARGET_NAME.fullmatch(target):
        raise CorpusError(f"{target!r} is not the name of a fuzz target (<name>_fuzz)")
    return target + SUFFIX


def read_regular(dir_fd: int, name: str, limit: int) -> bytes:
    """The whole regular file `name` below `dir_fd`, refused when it is
    anything else (a link among them) or larger than `limit`."""
    fd = os.open(name, READ_FLAGS, dir_fd=dir_fd)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise CorpusError(f"{name}: not a regular file")
        chunks = []
        size = 0
        while chunk := os.read(fd, 1 << 16):
            size += len(chunk)
            if size > limit:
                raise CorpusError(f"{name}: larger than {limit} bytes")
            chunks.append(chunk)
        return b"".join(chunks)
    finally:
        os.close(fd)


def open_directory(path: str, *, make: bool) -> int:
    if make:
        os.makedirs(path, exist_ok=True)
    return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)


def write_new(dir_fd: int, name: str, data: bytes) -> None:
    """`data` as the new file `name` below `dir_fd`: no file there before,
    no link followed."""
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644, dir_fd=dir_fd)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    finally:
        os.close(fd)


def pack_bytes(seeds: list[tuple[str, bytes]]) -> bytes:
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in seeds:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 0
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            tar.addfile(info, io.BytesIO(data))
    # Compressed a slice at a time, so that Ctrl-C is seen between slices;
    # the stream is the same as one call makes.
    data = raw.getbuffer()
    compressor = lzma.LZMACompressor(format=lzma.FORMAT_XZ, preset=PRESET)
    parts = [compressor.compress(data[at:at + SLICE]) for at in range(0, len(data), SLICE)]
    return b"".join(parts) + compressor.flush()


def read_seeds(source: str) -> list[tuple[str, bytes]]:
    """The seeds in the directory `source`, by name: every entry must be a
    regular file with a seed's name (a link, a directory or a device is
    refused, not followed)."""
    seeds = []
    total = 0
    src_fd = open_directory(source, make=False)
    try:
        for name in sorted(os.listdir(src_fd)):
            if not SEED_NAME.fullmatch(name):
                raise CorpusError(f"{name!r}: not a seed's file name (letters, digits, '.', '_', '-'; "
                                  "at most 100; no leading '.')")
            data = read_regular(src_fd, name, MAX_SEED)
            total += len(data)
            if len(seeds) >= MAX_SEEDS or total > MAX_TOTAL:
                raise CorpusError(f"{source}: more seeds than one archive holds")
            seeds.append((name, data))
    finally:
        os.close(src_fd)
    return seeds


def pack(target: str, source: str) -> None:
    archive = archive_name(target)
    seeds = read_seeds(source)
    packed = pack_bytes(seeds)

    corpus_fd = open_directory(str(CORPUS), make=False)
    try:
        try:
            if read_regular(corpus_fd, archive, MAX_TOTAL) == packed:
                print(f"{archive}: {len(seeds)} seeds, unchanged")
                return
        except FileNotFoundError:
            pass
        # Written beside the archive, then renamed over it: a reader sees the
        # old archive or the new one, never part of one.
        temp = f".{archive}.new"
        try:
            write_new(corpus_fd, temp, packed)
            os.replace(temp, archive, src_dir_fd=corpus_fd, dst_dir_fd=corpus_fd)
        except BaseException:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(temp, dir_fd=corpus_fd)
            raise
    finally:
        os.close(corpus_fd)
    print(f"{archive}: {len(seeds)} seeds")


def unpack_bytes(packed: bytes, destination: str, label: str) -> int:
    """The seeds of the archive `packed` (called `label` in errors) as new
    files in `destination`; returns how many. Any member but a regular file
    with a seed's name is refused."""
    count = 0
    total = 0
    dest_fd = open_directory(destination, make=True)
    try:
        with lzma.open(io.BytesIO(packed)) as raw, tarfile.open(fileobj=raw, mode="r|") as tar:
            for member in tar:
                if not member.isreg() or not SEED_NAME.fullmatch(member.name):
                    raise CorpusError(f"{label}: {member.name!r} is not a seed")
                count += 1
                total += member.size
                if member.size > MAX_SEED or count > MAX_SEEDS or total > MAX_TOTAL:
                    raise CorpusError(f"{label}: more than one archive may hold")
                write_new(dest_fd, member.name, tar.extractfile(member).read(MAX_SEED + 1))
    except (lzma.LZMAError, EOFError, tarfile.TarError) as err:
        raise CorpusError(f"{label}: {err}") from None
    finally:
        os.close(dest_fd)
    return count


def unpack(target: str, destination: str) -> None:
    archive = archive_name(target)
    corpus_fd = open_directory(str(CORPUS), make=False)
    try:
        packed = read_regular(corpus_fd, archive, MAX_TOTAL)
    finally:
        os.close(corpus_fd)
    unpack_bytes(packed, destination, archive)


def main(argv: list[str]) -> int:
    if len(argv) != 4 or argv[1] not in ("pack", "unpack"):
        print("usage:\n" + __doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    command, target, directory = argv[1:]
    try:
        (pack if command == "pack" else unpack)(target, directory)
    except (CorpusError, OSError) as err:
        print(f"fuzz-corpus.py {command}: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
