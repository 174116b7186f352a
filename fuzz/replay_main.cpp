// A main for the fuzz targets without libFuzzer, linked with all of them:
// `kestro_fuzz_replay TARGET FILE_OR_DIRECTORY...` runs the named target once
// on every file named on the command line, or found (recursively, in name
// order) under a directory named there. Lets any build, the sanitized tree
// among them, check the targets' properties on their seed corpora.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

struct ReplayTarget {
  std::string_view name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};

}  // namespace

// Every target's renamed entry point, and kReplayTargets naming them.
#include "replay_targets.inc"

namespace {

namespace fs = std::filesystem;

bool read_file(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  const ReplayTarget* target = nullptr;
  for (const auto& t : kReplayTargets)
    if (t.name == argv[1]) target = &t;
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s; the targets are:\n", argv[1]);
    for (const auto& t : kReplayTargets) std::fprintf(stderr, "  %.*s\n", int(t.name.size()), t.name.data());
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) {
    const fs::path arg(argv[i]);
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> found;
      for (auto it = fs::recursive_directory_iterator(arg, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        if (it->is_regular_file(ec)) found.push_back(it->path());
      if (ec) {
        std::fprintf(stderr, "cannot list %s: %s\n", arg.c_str(), ec.message().c_str());
        return 2;
      }
      std::sort(found.begin(), found.end());
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else {
      inputs.push_back(arg);
    }
  }
  std::vector<std::uint8_t> data;
  for (const auto& path : inputs) {
    if (!read_file(path, data)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    // A failed property traps inside the target; this names the input first.
    std::fprintf(stderr, "input: %s\n", path.c_str());
    target->run(data.data(), data.size());
  }
  std::printf("%zu inputs run\n", inputs.size());
  return 0;
}
