// Building a KPAR from a project of many SysML files through `do_build_py`
// (every file read, checksummed, its symbols extracted and deflated), beside
// Python's `zipfile` writing the same files as deflated entries.
// Usage: bench_build_kpar [files=10000] [total_mb=50] [rounds=3]
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "kestro/model/records.hpp"
#include "kestro/project/record_files.hpp"
#include "peer.hpp"

using namespace kestro;
using namespace kestro::model;
using namespace kestro::project;

namespace {

// Takes the project root, the archive path and the round count, and prints a name and the shortest
// time in seconds for each writer that ran. Both writers use the same archive path and do_build_py
// goes last, so the file main measures afterwards is the one it leaves. If _kestro_core cannot be
// imported, the do_build_py line is missing, which main treats as a failed run. Descriptor 2
// itself is redirected, because output from native code would bypass a change to sys.stderr.
constexpr std::string_view kScript = R"(import sys, time, zipfile
root, out, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = [line.rstrip('\n') for line in open(root + '/files.txt', encoding='utf-8')]
def best(run):
    shortest = 1e300
    for _ in range(rounds):
        t0 = time.perf_counter()
        run()
        shortest = min(shortest, time.perf_counter() - t0)
    return shortest
def with_zipfile():
    with zipfile.ZipFile(out, 'w', compression=zipfile.ZIP_DEFLATED) as archive:
        for name in names:
            archive.write(root + '/' + name, name)
print('zipfile', best(with_zipfile))
try:
    import os, _kestro_core
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(devnull, 2)  # the progress lines
    try:
        ours = best(lambda: _kestro_core.do_build_py(out, root, None))
    finally:
        os.dup2(saved, 2)
    print('do_build_py', ours)
except ImportError:
    pass
)";

// A SysML text of about `size` bytes: a package of part definitions with
// attributes, ports and comments, names varied so that it compresses like
// a real model rather than a repeated line.
std::string sysml_file(std::mt19937_64& rng, int index, std::size_t size) {
  static constexpr std::string_view kTypes[] = {"Real", "Integer", "Boolean", "String", "MassValue", "LengthValue"};
  std::string text = fmt::format("package Model{} {{\n    private import ScalarValues::*;\n", index);
  // The length is tested between definitions, so the text runs past `size` by up to one definition
  // and the closing brace. A `size` of 0 gives a package with just the import.
  for (int def = 0; text.size() < size; ++def) {
    const auto seed = rng();
    text += fmt::format("    /* Definition {} of model {}, revision {}. */\n", def, index, seed % 97);
    text += fmt::format("    part def Component{}_{} {{\n", def, seed % 1000);
    // One draw supplies all the variation of a definition through remainders and shifts. `3 + seed
    // % 4` gives 3 to 6 attributes, so `a` reaches 5 at most and the largest shift is 40, inside
    // the 64 bits. The 6 must match the length of kTypes.
    for (unsigned a = 0; a < 3 + seed % 4; ++a) {
      text += fmt::format("        attribute value{}_{} : {};\n", a, (seed >> (8 * a)) % 251, kTypes[(seed >> a) % 6]);
    }
    text += fmt::format("        port connection{} : Interface{};\n", seed % 13, (seed >> 20) % 29);
    text += "    }\n";
  }
  text += "}\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int total_mb = argc > 2 ? std::atoi(argv[2]) : 50;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  auto dir = std::filesystem::temp_directory_path() / fmt::format("kestro-bench-build-{}", ::getpid());
  auto root = dir / "project";
  std::filesystem::create_directories(root);

  // Widening before the multiplication keeps the byte count out of int, which 2048 MB would
  // overflow. The defaults give 52428800 / 10000 = 5242 bytes per file, the remainder dropped.
  const std::size_t file_size = static_cast<std::size_t>(total_mb) * 1024 * 1024 / static_cast<std::size_t>(files);
  std::mt19937_64 rng(42);
  InterchangeProjectInfoRaw info;
  info.name = "Bench Project";
  info.version = "1.0.0";
  InterchangeProjectMetadataRaw meta;
  meta.created = "2025-01-01T00:00:00Z";
  meta.checksum.emplace();
  std::ofstream list(root / "files.txt", std::ios::binary);
  std::uint64_t bytes = 0;
  for (int i = 0; i < files; ++i) {
    std::string name = fmt::format("pkg{}/Model{}.sysml", i % 41, i);
    std::filesystem::create_directories(root / name.substr(0, name.find('/')));
    const std::string text = sysml_file(rng, i, file_size);
    // Counts the real text, which is longer than file_size, so that the rates rest on what was
    // written.
    bytes += text.size();
    std::ofstream(root / name, std::ios::binary) << text;
    list << name << '\n';
    // Keyed by the same relative path as the line in files.txt, so the project metadata and the
    // zipfile run cover the same files.
    meta.checksum->insert_or_assign(name, InterchangeProjectChecksumRaw{"", "NONE"});
  }
  // Flushes the names to disk before the Python process reads them.
  list.close();
  LocalSrcProject project{root};
  if (!write_project_info(project, info, true) || !write_project_meta(project, meta, true)) return 1;

  auto peer = bench::run_python(dir, kScript, fmt::format("'{}' '{}' {}", root.string(), (dir / "out.kpar").string(), rounds));
  if (!peer || !peer->contains("do_build_py")) {
    fmt::print(stderr, "the Python run failed\n");
    std::filesystem::remove_all(dir);
    return 1;
  }
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const auto archive_kib = std::filesystem::file_size(dir / "out.kpar") / 1024;
  fmt::print("project: {} SysML files, {:.1f} MiB; archive {} KiB; best of {} rounds, MB/s\n", files, mb,
             archive_kib, rounds);
  bench::header();
  bench::row("do_build_py (deflated)", mb / peer->at("do_build_py"),
             peer->contains("zipfile") ? std::optional(mb / peer->at("zipfile")) : std::nullopt, "MB/s",
             "zipfile ZIP_DEFLATED");
  std::filesystem::remove_all(dir);
  return 0;
}
