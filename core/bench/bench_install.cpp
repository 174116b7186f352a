// Installing a large project into a fresh environment: a source directory of
// many files, and the same tree packed as a KPAR (python3's zipfile,
// deflated), each installed through the install command (copied into a
// staging directory, moved into `lib/`, `env.toml` written), in MB/s of file
// content beside `cp -r` of the directory and `unzip` of the archive. Every
// round installs into a new environment; the best round counts.
//
//   bench_install [files [file_kib [rounds]]]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "kestro/utils/root_names.hpp"
#include "kestro/env/install.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/project/local_kpar.hpp"
#include "peer.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;
using kestro::project::LocalKparProject;
using kestro::project::LocalSrcProject;

// A project of `files` files of `kib` KiB of SysML-like words in 100
// directories, every file listed in the index.
static void generate_tree(const fs::path& dir, int files, int kib) {
  const char* words[] = {"part", "def", "attribute", "item", "port", "action", "state", "x1", "mass"};
  std::mt19937 random(7);
  std::string index;
  for (int i = 0; i < files; ++i) {
    const std::string rel = fmt::format("d{}/f{}.sysml", i % 100, i);
    std::string text;
    while (text.size() < static_cast<std::size_t>(kib) * 1024) {
      text += words[random() % 9];
      text += ' ';
    }
    text.resize(static_cast<std::size_t>(kib) * 1024);
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
    index += fmt::format("{}\"S{}\":\"{}\"", i == 0 ? "" : ",", i, rel);
  }
  std::ofstream(dir / ".project.json") << R"({"name":"big","publisher":"acme","version":"1.0.0"})";
  std::ofstream(dir / ".meta.json") << "{\"index\":{" << index << "},\"created\":\"2025-01-01T00:00:00Z\"}";
}

static bool pack(const fs::path& tree, const fs::path& archive) {
  auto script = archive.parent_path() / "pack.py";
  std::ofstream(script) << "import os, sys, zipfile\n"
                           "root, out = sys.argv[1], sys.argv[2]\n"
                           "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    for d, _, names in os.walk(root):\n"
                           "        for n in sorted(names):\n"
                           "            p = os.path.join(d, n)\n"
                           "            z.write(p, os.path.relpath(p, root))\n";
  return std::system(fmt::format("python3 '{}' '{}' '{}'", script.string(), tree.string(), archive.string()).c_str()) ==
         0;
}

// The best time of `rounds` installs of `project`, each into a new
// environment under `work`; none when one fails.
template <typename P>
static std::optional<double> install_best(const fs::path& work, const P& project, int rounds) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const fs::path home = work / fmt::format("env{}", round);
    fs::create_directories(home);
    auto env = kestro::env::do_env_local_dir(home / kestro::kEnvDirName);
    if (!env) return std::nullopt;
    auto start = Clock::now();
    auto installed =
        kestro::env::install_project("urn:kestro:acme/big", "1.0.0", project, std::nullopt, *env, false, false);
    const double took = seconds_since(start);
    if (!installed) {
      fmt::print(stderr, "install failed: {}\n", kestro::render_error_chain(installed.error()));
      return std::nullopt;
    }
    best = std::min(best, took);
    fs::remove_all(home);
  }
  return best;
}

// The best time of `rounds` runs of `command` with `{}` replaced by a fresh
// destination under `work`.
static std::optional<double> command_best(const fs::path& work, const std::string& command, int rounds) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const fs::path dest = work / fmt::format("peer{}", round);
    auto start = Clock::now();
    if (std::system(fmt::format(fmt::runtime(command), dest.string()).c_str()) != 0) return std::nullopt;
    best = std::min(best, seconds_since(start));
    fs::remove_all(dest);
  }
  return best;
}

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int kib = argc > 2 ? std::atoi(argv[2]) : 10;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const fs::path work = fs::temp_directory_path() / fmt::format("bench_install_{}", ::getpid());
  const fs::path tree = work / "tree";
  const fs::path archive = work / "big.kpar";
  fs::create_directories(tree);
  generate_tree(tree, files, kib);
  if (!pack(tree, archive)) {
    fmt::print(stderr, "packing the archive failed\n");
    return 1;
  }
  const double mb = static_cast<double>(files) * kib * 1024 / 1e6;
  fmt::print("{} files of {} KiB ({:.1f} MB), best of {} rounds, MB/s of file content\n", files, kib, mb, rounds);
  bench::header();
  const auto rate = [&](std::optional<double> seconds) -> std::optional<double> {
    if (!seconds) return std::nullopt;
    return mb / *seconds;
  };
  auto dir_ours = rate(install_best(work, LocalSrcProject(tree), rounds));
  auto dir_peer = rate(command_best(work, "cp -r '" + tree.string() + "' '{}'", rounds));
  auto kpar_ours = rate(install_best(work, LocalKparProject(archive), rounds));
  auto kpar_peer = rate(command_best(work, "unzip -q '" + archive.string() + "' -d '{}'", rounds));
  int status = 0;
  if (dir_ours) {
    bench::row("install from a directory", *dir_ours, dir_peer, "MB/s", "cp -r");
  } else {
    status = 1;
  }
  if (kpar_ours) {
    bench::row("install from a KPAR", *kpar_ours, kpar_peer, "MB/s", "unzip");
  } else {
    status = 1;
  }
  fs::remove_all(work);
  return status;
}
