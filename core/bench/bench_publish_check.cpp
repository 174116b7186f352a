// The publish check over a large archive: builds a publishable KPAR of many
// deflated SysML files with the project's zip writer, then runs
// `check_kpar_for_publish` on it (every entry inflated, hashed and its
// exported names extracted, the whole file read and hashed) and prints MB/s
// of file content beside Python's zipfile and hashlib doing the entry and
// whole-file hashing alone on the same archive.
//
//   bench_publish_check [files [file_kib [rounds]]]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestro/commands/publish/check.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/zip_writer.hpp"
#include "peer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static std::string source_text(int file, int kib) {
  std::string text;
  for (int i = 0; text.size() < static_cast<std::size_t>(kib) * 1024; ++i)
    text += fmt::format("part def Item{}_{} {{ attribute mass; attribute volume; }}\n", file, i);
  return text;
}

// A KPAR that passes every rule: the sources, the licence text and the two
// records naming each source's digest and its first exported name.
static std::string publishable_archive(int files, int kib) {
  kestro::zip::ZipWriter writer(kestro::zip::ZipWriteOptions{});
  std::string out, index, checksum;
  for (int f = 0; f < files; ++f) {
    const std::string name = fmt::format("src/file{}.sysml", f);
    const std::string text = source_text(f, kib);
    if (!writer.add(name, text, kestro::zip::kMethodDeflated, out)) return {};
    index += fmt::format("{}\"Item{}_0\":\"{}\"", f ? "," : "", f, name);
    checksum += fmt::format("{}\"{}\":{{\"value\":\"{}\",\"algorithm\":\"SHA256\"}}", f ? "," : "", name,
                            kestro::sha256_hex(text));
  }
  const std::string info =
      R"({"name":"bench","publisher":"bench-pub","version":"1.0.0","license":"MIT","usage":[]})";
  const std::string meta = fmt::format(
      R"({{"index":{{{}}},"created":"2025-01-02T03:04:05Z","metamodel":"https://www.omg.org/spec/SysML/20250201",)"
      R"("checksum":{{{}}}}})",
      index, checksum);
  for (auto [name, data] : {std::pair<const char*, std::string>{"README.md", "# bench\n"},
                            {"CHANGELOG.md", "## 1.0.0\n"},
                            {"LICENSES/MIT.txt", "MIT License\n"},
                            {".project.json", info},
                            {".meta.json", meta}})
    if (!writer.add(name, data, kestro::zip::kMethodDeflated, out)) return {};
  writer.finish(out);
  return out;
}

static constexpr const char* kPeer = R"(import sys, time, zipfile, hashlib, json
path, rounds = sys.argv[1], int(sys.argv[2])
best = 1e300
for _ in range(rounds):
    start = time.perf_counter()
    with zipfile.ZipFile(path) as z:
        sums = json.loads(z.read('.meta.json'))['checksum']
        for name, entry in sums.items():
            if hashlib.sha256(z.read(name)).hexdigest() != entry['value'].lower():
                sys.exit(1)
    with open(path, 'rb') as f:
        hashlib.sha256(f.read()).hexdigest()
    best = min(best, time.perf_counter() - start)
print('check', best)
)";

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 256;
  const int kib = argc > 2 ? std::atoi(argv[2]) : 256;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const fs::path dir = fs::temp_directory_path() / fmt::format("bench_publish_check_{}", ::getpid());
  fs::create_directories(dir);
  const fs::path archive = dir / "project.kpar";
  {
    const std::string bytes = publishable_archive(files, kib);
    if (bytes.empty()) {
      fmt::print(stderr, "writing the archive failed\n");
      return 1;
    }
    std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const double archive_mb = static_cast<double>(fs::file_size(archive)) / 1e6;
  const double content_mb = static_cast<double>(files) * kib * 1024 / 1e6;

  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    auto checked = kestro::commands::check_kpar_for_publish(archive.string());
    if (!checked) {
      fmt::print(stderr, "the check failed: {}\n", checked.error().message());
      return 1;
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  auto peer = bench::run_python(dir, kPeer, fmt::format("'{}' {}", archive.string(), rounds));
  std::optional<double> peer_rate;
  if (peer && peer->contains("check")) peer_rate = content_mb / peer->at("check");

  fmt::print("{} files of {} KiB: archive {:.1f} MB, content {:.1f} MB\n", files, kib, archive_mb, content_mb);
  bench::header();
  bench::row("publish check (with symbols)", content_mb / best, peer_rate, "MB/s", "zipfile+hashlib");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
