// Cloning a project kept in a git repository that holds many references
// (branches and tags beside the one checked out, all in `packed-refs`),
// over HTTP from the loopback server answering with git's own upload-pack:
// our clone and check-out (RemoteGitProject) beside `git clone` of the same
// URL from the same server. Figures are clones a second; the ratio is ours
// over git's. Pin it to one CPU (`taskset -c 2 bench_git_clone`); the
// server's upload-pack and git share it.
//
//   bench_git_clone [references] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/http/client.hpp"
#include "kestro/model/records.hpp"
#include "kestro/remote/remote_git.hpp"
#include "kestro/utils/temp_dir.hpp"
#include "peer.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"

using namespace kestro;
namespace fs = std::filesystem;

namespace {

bool run(const std::vector<std::string>& argv) {
  const auto done = testing::run_command(argv);
  if (done.status != 0) fmt::print(stderr, "{} failed:\n{}\n", argv[0] + " " + argv[1], done.out);
  return done.status == 0;
}

// A bare repository at `dir`/repo.git whose branch `main` holds a small
// project, with `extra` more references to its commit, half branches and
// half tags, written as git's own packing writes them.
std::optional<fs::path> make_repository(const fs::path& dir, long extra) {
  const fs::path work = dir / "work";
  const fs::path repo = dir / "repo.git";
  fs::create_directories(work);
  std::ofstream(work / ".project.json") << R"({"name":"P","version":"1.0.0","usage":[]})";
  std::ofstream(work / ".meta.json") << R"({"index":{},"created":"2025-01-01T00:00:00Z"})";
  std::ofstream(work / "a.sysml") << "part a;\n";
  const std::vector<std::string> git{"git", "-C", work.string(), "-c", "user.name=b", "-c", "user.email=b@b"};
  auto in_work = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  };
  if (!in_work({"init", "-q", "-b", "main"}) || !in_work({"add", "-A"}) || !in_work({"commit", "-q", "-m", "p"}) ||
      !run({"git", "clone", "-q", "--bare", work.string(), repo.string()}))
    return std::nullopt;
  auto commit = testing::run_command({"git", "-C", repo.string(), "rev-parse", "main"});
  if (commit.status != 0 || commit.out.size() < 40) return std::nullopt;
  const std::string oid = commit.out.substr(0, 40);
  std::vector<std::string> names{"refs/heads/main"};
  for (long i = 0; i < extra; ++i)
    names.push_back(i % 2 ? fmt::format("refs/tags/t{:07}", i) : fmt::format("refs/heads/b{:07}", i));
  std::sort(names.begin(), names.end());
  std::ofstream packed(repo / "packed-refs");
  packed << "# pack-refs with: peeled fully-peeled sorted \n";
  for (const auto& name : names) packed << oid << ' ' << name << '\n';
  packed.close();
  fs::remove(repo / "refs/heads/main");
  return repo;
}

}  // namespace

int main(int argc, char** argv) {
  const long extra = argc > 1 ? std::atol(argv[1]) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto dir = OwnedTempDir::create();
  if (!dir) return 1;
  const auto repo = make_repository(dir->path(), extra);
  if (!repo) return 1;

  testing::LoopbackServer server;
  const auto env = testing::environment_with({});
  server.set_handler([&](const testing::RecordedRequest& request) {
    if (request.method == "GET" && request.target == "/r.git/info/refs?service=git-upload-pack") {
      auto refs = testing::run_command({"git", "upload-pack", "--stateless-rpc", "--advertise-refs", repo->string()}, env);
      return testing::Reply::ok("001e# service=git-upload-pack\n0000" + refs.out)
          .header("Content-Type", "application/x-git-upload-pack-advertisement");
    }
    if (request.method == "POST" && request.target == "/r.git/git-upload-pack") {
      // git sends a larger request compressed.
      std::string body = request.body;
      if (request.header("Content-Encoding") == "gzip") body = testing::run_command({"gzip", "-dc"}, env, body).out;
      auto pack = testing::run_command({"git", "upload-pack", "--stateless-rpc", repo->string()}, env, body);
      return testing::Reply::ok(pack.out).header("Content-Type", "application/x-git-upload-pack-result");
    }
    return testing::Reply::with_status(404);
  });
  const std::string url = server.url("/r.git");
  // The listing's bound well above this listing, however many references
  // are asked for.
  ::setenv("KESTRO_GIT_LISTING_LIMIT", "4294967296", 1);

  std::optional<double> ours;
  for (int i = 0; i < rounds; ++i) {
    const auto start = bench::Clock::now();
    auto project = remote::RemoteGitProject::create(url, http::Client());
    if (!project) return 1;
    if (auto records = project->get_project(); !records) {
      fmt::print(stderr, "our clone failed: {}\n", records.error().message());
      return 1;
    }
    const double t = bench::seconds_since(start);
    if (!ours || t < *ours) ours = t;
  }
  std::optional<double> peer;
  for (int i = 0; i < rounds; ++i) {
    const fs::path into = dir->path() / fmt::format("git{}", i);
    const auto start = bench::Clock::now();
    // Its request (a want per branch) whole rather than chunked, which the
    // loopback server does not read.
    if (!run({"git", "-c", "http.postBuffer=1073741824", "clone", "-q", url, into.string()})) {
      peer.reset();
      break;
    }
    const double t = bench::seconds_since(start);
    if (!peer || t < *peer) peer = t;
    fs::remove_all(into);
  }

  fmt::print("clone of a repository with {} references over loopback HTTP, best of {} rounds\n", extra + 1, rounds);
  bench::header();
  bench::row("clone + check out", 1 / *ours, peer ? std::optional(1 / *peer) : std::nullopt, "/s", "git clone");
  fmt::print("ours {:.3f} s, git clone {}\n", *ours, peer ? fmt::format("{:.3f} s", *peer) : "-");
  return 0;
}
