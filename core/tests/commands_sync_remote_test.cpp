// The sync command over HTTP and git: a KPAR and an index KPAR from a
// loopback server, a source tree under a base URL, a bare git repository
// over `file://`.
#include "kestro/commands/lock/sync.hpp"
#include "kestro/commands/lock/sync_environment.hpp"

#include <gtest/gtest.h>

#include <map>

#include "git_fixture.hpp"
#include "kestro/auth/stored_credentials.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/zip_writer.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_sync_remote_test {

using project::EnvProjectChecksum;
using project::IndexKparSource;
using project::LocalSrcProject;
using project::RemoteGitSource;
using project::RemoteKparSource;
using project::RemoteSrcSource;
using project::Source;

namespace {

constexpr char kIri[] = "urn:kestro:acme/k";

std::string kpar_bytes(std::string_view version, std::string_view name = "k") {
  zip::ZipWriter writer(zip::ZipWriteOptions{});
  std::string out;
  EXPECT_TRUE(writer.add(".project.json", testing::info_json(name, "acme", version), zip::kMethodDeflated, out));
  EXPECT_TRUE(writer.add(".meta.json", testing::kMeta, zip::kMethodDeflated, out));
  writer.finish(out);
  return out;
}

lock::Project locked(std::string version, Source source) {
  lock::Project p;
  p.publisher = "acme";
  p.name = "k";
  p.version = std::move(version);
  p.identifiers = {kIri};
  p.sources = {std::move(source)};
  return p;
}

struct RemoteSync : ::testing::Test {
  TempDir dir;
  env::LocalDirectoryEnv env = *env::do_env_local_dir(dir.path() / ".kestro");
  http::Client client;
  SyncSettings settings{dir.path(), &client, {}, nullptr, false};
  testing::LoopbackServer server;
  const std::string bytes = kpar_bytes("1.0.0");

  RemoteSync() {
    server.set_handler([this](const testing::RecordedRequest& request) {
      if (request.target == "/k.kpar") return testing::Reply::ok(bytes);
      if (request.target == "/p/.project.json") return testing::Reply::ok(testing::info_json("k", "acme", "1.0.0"));
      if (request.target == "/p/.meta.json") return testing::Reply::ok(testing::kMeta);
      return testing::Reply::with_status(404);
    });
  }
  // A lock of `n` index archives k0, k1, ... served at /idx/k{i}.kpar (their
  // bytes put in `served`); the one at `wrong_digest` is locked with a
  // digest other than its own.
  std::vector<lock::Project> index_lock(int n, std::map<std::string, std::string>& served, int wrong_digest = -1) {
    std::vector<lock::Project> lock;
    for (int i = 0; i < n; ++i) {
      const std::string name = fmt::format("k{}", i);
      const std::string target = fmt::format("/idx/{}.kpar", name);
      served[target] = kpar_bytes("1.0.0", name);
      const std::string digest = i == wrong_digest ? std::string(64, 'b') : sha256_hex(served[target]);
      lock::Project p = locked("1.0.0", IndexKparSource{server.url(target), served[target].size(), digest});
      p.name = name;
      p.identifiers = {fmt::format("urn:kestro:acme/{}", name)};
      lock.push_back(std::move(p));
    }
    return lock;
  }
  std::expected<SyncOutcome, SyncInstallError> sync(const std::vector<lock::Project>& projects) {
    SyncOutcome outcome;
    if (auto ok = install_projects(projects, env, settings, outcome); !ok) return std::unexpected(std::move(ok.error()));
    return outcome;
  }
};

TEST_F(RemoteSync, KparsFromUrlAndIndexInstallThenAreKept) {
  const std::string digest = sha256_hex(bytes);
  const std::vector<Source> sources = {RemoteKparSource{server.url("/k.kpar"), bytes.size(), digest},
                                       IndexKparSource{server.url("/k.kpar"), bytes.size(), digest}};
  for (const Source& source : sources) {
    env::LocalDirectoryEnv fresh = *env::do_env_local_dir(dir.path() / (".e" + std::to_string(source.index())));
    std::swap(env, fresh);
    auto first = sync({locked("1.0.0", source)});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->installed, (std::vector<SyncRecord>{{kIri, "1.0.0"}}));
    ASSERT_EQ(env.metadata.projects.size(), 1u);
    EXPECT_EQ(env.metadata.projects[0].checksum, EnvProjectChecksum::kpar(digest));
    auto second = sync({locked("1.0.0", source)});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kept, (std::vector<SyncRecord>{{kIri, "1.0.0"}}));
  }
}

TEST_F(RemoteSync, ADigestOtherThanTheLocksIsTheDownloadsOwnError) {
  const std::string wrong(64, 'b');
  auto failed = sync({locked("1.0.0", RemoteKparSource{server.url("/k.kpar"), bytes.size(), wrong})});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("project read error: kpar at `")) << failed.error().message();
  EXPECT_TRUE(env.metadata.projects.empty());
}

// A lock of many index archives, downloaded ahead of their installs, with
// one in the middle whose digest is not the lock's: the projects before it
// are installed in lock order, each with its download's log lines where a
// download of its own would have written them; it fails as it would alone;
// the ones after it are not installed; no temporary file or directory stays.
TEST_F(RemoteSync, DownloadsAheadInstallInLockOrderUpToAFailure) {
  ScopedTmpdir tmp;
  constexpr int kProjects = 12;
  constexpr int kBroken = 7;
  std::map<std::string, std::string> served;
  std::vector<lock::Project> lock = index_lock(kProjects, served, kBroken);
  server.set_handler([&](const testing::RecordedRequest& request) {
    auto it = served.find(request.target);
    return it == served.end() ? testing::Reply::with_status(404) : testing::Reply::ok(it->second);
  });

  log::ScopedCapture capture;
  auto failed = sync(lock);
  ASSERT_FALSE(failed);
  const std::string broken_url = server.url(fmt::format("/idx/k{}.kpar", kBroken));
  EXPECT_TRUE(failed.error().message().starts_with(fmt::format("project read error: kpar at `{}` has sha256 `", broken_url)))
      << failed.error().message();
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->message(),
            fmt::format("while installing `urn:kestro:acme/k{}` 1.0.0 from `{}`", kBroken, broken_url));

  std::vector<std::string> installed;
  for (const env::EnvProject& e : env.metadata.projects) {
    installed.push_back(e.name);
    EXPECT_TRUE(std::filesystem::exists(env.environment_path / e.path / ".project.json")) << e.path;
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kBroken; ++i) expected.push_back(fmt::format("k{}", i));
  EXPECT_EQ(installed, expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.environment_path / "lib"), {}), kBroken);
  EXPECT_EQ(tmp.entries(), 0u);

  // Per project: the sync's line, the request, the status line; the broken
  // one's request last.
  std::vector<std::string> order;
  for (const std::string& line :
       testing::messages_of(capture, {log::targets::kSyncCommand, log::targets::kHttp, log::targets::kEnvInstallCommand})) {
    for (int i = kProjects - 1; i >= 0; --i) {
      const std::string name = fmt::format("k{}", i);
      if (line.find("/" + name + ".kpar") == std::string::npos && line.find("/" + name + "`") == std::string::npos)
        continue;
      order.push_back(fmt::format("{} {}", line.starts_with("trying") ? "sync" : line.starts_with("GET") ? "get" : "status",
                                  name));
      break;
    }
  }
  std::vector<std::string> expected_order;
  for (int i = 0; i <= kBroken; ++i)
    for (const char* kind : {"sync", "get", "status"})
      if (i < kBroken || std::string_view(kind) != "status") expected_order.push_back(fmt::format("{} k{}", kind, i));
  EXPECT_EQ(order, expected_order);
}

// A lock of index archives, each with a source file at the same path too
// large to be read in memory (a copy extracts it beside its archive), so
// many that downloads made after earlier projects were installed reuse
// their directories: a directory is reused only when nothing but its
// archive is left in it, so each project gets its own file's bytes, and no
// temporary file or directory stays.
TEST_F(RemoteSync, LargeFilesExtractedAheadStayWithTheirOwnProjects) {
  ScopedTmpdir tmp;
  constexpr int kProjects = 24;
  const std::string meta = R"({"index":{"Big":"big.sysml"},"created":"2025-01-01T00:00:00Z"})";
  const auto big_text = [](int i) {
    std::string text = fmt::format("package K{};\n", i);
    text.resize((std::size_t{4} << 20) + 64, ' ');
    return text;
  };
  std::map<std::string, std::string> served;
  std::vector<lock::Project> lock = index_lock(kProjects, served);
  for (int i = 0; i < kProjects; ++i) {
    const std::string name = fmt::format("k{}", i);
    zip::ZipWriter writer(zip::ZipWriteOptions{});
    std::string archive;
    ASSERT_TRUE(writer.add(".project.json", testing::info_json(name, "acme", "1.0.0"), zip::kMethodDeflated, archive));
    ASSERT_TRUE(writer.add(".meta.json", meta, zip::kMethodDeflated, archive));
    ASSERT_TRUE(writer.add("big.sysml", big_text(i), zip::kMethodDeflated, archive));
    writer.finish(archive);
    const std::string target = fmt::format("/idx/{}.kpar", name);
    lock[i].sources = {IndexKparSource{server.url(target), archive.size(), sha256_hex(archive)}};
    served[target] = std::move(archive);
  }
  server.set_handler([&](const testing::RecordedRequest& request) {
    auto it = served.find(request.target);
    return it == served.end() ? testing::Reply::with_status(404) : testing::Reply::ok(it->second);
  });

  auto synced = sync(lock);
  ASSERT_TRUE(synced) << synced.error().message();
  ASSERT_EQ(env.metadata.projects.size(), static_cast<std::size_t>(kProjects));
  for (const env::EnvProject& e : env.metadata.projects) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(read_bytes(env.environment_path / e.path / "big.sysml"), big_text(std::stoi(e.name.substr(1))));
  }
  EXPECT_EQ(tmp.entries(), 0u);
}

// A lock of index archives whose later half needs a stored login, the
// first of them answering slowly so that downloads made ahead reach the
// stored logins first: every line comes out where one project synced after
// another writes it, the first load of the logins (and its warning about a
// bad pattern) and the first warning that a login may have expired at the
// first project that needs them, also when the sync stops there.
TEST_F(RemoteSync, StoredLoginLinesComeOutWhereTheyWouldOneProjectAtATime) {
  constexpr int kProjects = 10;
  constexpr int kFirstProtected = 4;
  struct Case {
    const char* name;
    std::optional<time::Timestamp> expires_at;
    bool login_accepted;
  };
  const Case cases[] = {
      {"valid login, accepted", std::nullopt, true},
      {"expired login, refused: the sync stops at the first protected project", time::Timestamp{1'000'000'000, 0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> served;
    std::vector<lock::Project> lock = index_lock(kProjects, served);
    server.set_handler([&](const testing::RecordedRequest& request) {
      auto it = served.find(request.target);
      if (it == served.end()) return testing::Reply::with_status(404);
      const int index = std::stoi(request.target.substr(std::string_view("/idx/k").size()));
      const bool authorized = c.login_accepted && request.header("Authorization") == "Bearer s1";
      if (index < kFirstProtected || authorized) return testing::Reply::ok(it->second);
      testing::Reply refused = testing::Reply::with_status(401);
      if (index == kFirstProtected && !request.header("Authorization")) refused.delay = std::chrono::milliseconds(300);
      return refused;
    });
    const std::vector<auth::StoredLogin> logins = {
        {"key-1", {"https://[x/", server.url("/idx/**")}, "s1", c.expires_at}};
    const auto policy = [&] {
      return auth::AuthPolicy({}, [logins] { return auth::compile_stored_credentials(logins); });
    };
    const std::initializer_list<std::string_view> targets = {log::targets::kAuth, log::targets::kSyncCommand,
                                                              log::targets::kEnvInstallCommand};

    // Each sync's opening status line stands once per sync; the rest is compared.
    const auto lines = [&](const log::ScopedCapture& capture) {
      std::vector<std::string> out = testing::messages_of(capture, targets);
      std::erase_if(out, [](const std::string& l) { return l.find("Syncing") != std::string::npos; });
      return out;
    };

    // One project at a time (nothing pruned), into an environment of its own.
    TempDir one_dir;
    env::LocalDirectoryEnv one_env = *env::do_env_local_dir(one_dir.path() / ".kestro");
    SyncSettings one_settings{one_dir.path(), &client, policy(), nullptr, true};
    std::vector<std::string> expected;
    {
      log::ScopedCapture capture;
      for (const lock::Project& p : lock) {
        SyncOutcome outcome;
        if (!install_projects({p}, one_env, one_settings, outcome)) break;
      }
      expected = lines(capture);
    }
    ASSERT_EQ(std::ranges::count_if(expected, [](const std::string& l) { return l.starts_with("ignoring invalid"); }), 1);
    if (c.expires_at) {
      ASSERT_EQ(std::ranges::count_if(expected, [](const std::string& l) { return l.find("may be expired") != l.npos; }),
                1);
    }

    TempDir all_dir;
    env::LocalDirectoryEnv all_env = *env::do_env_local_dir(all_dir.path() / ".kestro");
    SyncSettings all_settings{all_dir.path(), &client, policy(), nullptr, true};
    log::ScopedCapture capture;
    SyncOutcome outcome;
    auto synced = install_projects(lock, all_env, all_settings, outcome);
    EXPECT_EQ(static_cast<bool>(synced), c.login_accepted);
    EXPECT_EQ(lines(capture), expected);
    EXPECT_EQ(all_env.metadata.projects.size(), one_env.metadata.projects.size());
  }
}

// Every file and directory under `root` by its path relative to it, a
// file with its bytes.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).string();
    out[relative] = entry.is_regular_file() ? *read_file(entry.path()) : std::string("<dir>");
  }
  return out;
}

// `text` with every occurrence of `dir` replaced by "<dir>".
std::string without_dir(std::string text, const std::string& dir) {
  for (std::size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at))
    text.replace(at, dir.size(), "<dir>");
  return text;
}

// A lock of index archives synced whole, the archives unpacked ahead of
// their turns, against the same lock synced one project at a time (where
// nothing goes ahead): the same log lines in the same order, the same
// outcome or error, the same files and bytes in `.kestro` (env.toml
// included), and no temporary directory left. A damaged archive (its
// digest the lock's, its `.project.json` unreadable) fails at its turn and
// nothing after it is installed; an entry of the same version already
// installed from other bytes is replaced.
TEST_F(RemoteSync, UnpackingAheadLeavesWhatOneProjectAtATimeLeaves) {
  constexpr int kProjects = 10;
  struct Case {
    const char* name;
    int damaged;   // the project whose archive is damaged, or -1
    int replaced;  // the project installed from other bytes first, or -1
  };
  const Case cases[] = {
      {"every archive sound", -1, -1},
      {"a damaged archive in the middle", 5, -1},
      {"an installed entry of the same version replaced", -1, 3},
      {"an entry replaced before a damaged archive", 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> served;
    std::vector<lock::Project> lock = index_lock(kProjects, served);
    if (c.damaged >= 0) {
      // The first entry's compressed bytes (after its 30-byte header and
      // 13-byte name) overwritten; the lock records the damaged archive.
      std::string& damaged = served[fmt::format("/idx/k{}.kpar", c.damaged)];
      for (std::size_t i = 43; i < 51; ++i) damaged[i] = '\xff';
      auto& source = std::get<IndexKparSource>(lock[c.damaged].sources[0]);
      source.kpar_digest = sha256_hex(damaged);
    }
    std::vector<lock::Project> earlier;
    if (c.replaced >= 0) {
      const std::string name = fmt::format("k{}", c.replaced);
      served["/old.kpar"] = kpar_bytes("1.0.0", name) + std::string(1, '\0');
      lock::Project p = lock[c.replaced];
      p.sources = {IndexKparSource{server.url("/old.kpar"), served["/old.kpar"].size(), sha256_hex(served["/old.kpar"])}};
      earlier.push_back(std::move(p));
    }
    server.set_handler([&](const testing::RecordedRequest& request) {
      auto it = served.find(request.target);
      return it == served.end() ? testing::Reply::with_status(404) : testing::Reply::ok(it->second);
    });
    const std::initializer_list<std::string_view> targets = {
        log::targets::kSyncCommand, log::targets::kHttp, log::targets::kEnvInstallCommand, log::targets::kEnvUtils};

    struct Run {
      std::vector<std::string> lines;
      std::string error;
      std::map<std::string, std::string> files;
    };
    // Syncs `batches` one after another into a new environment.
    const auto run = [&](const std::vector<std::vector<lock::Project>>& batches) {
      TempDir run_dir;
      env::LocalDirectoryEnv run_env = *env::do_env_local_dir(run_dir.path() / ".kestro");
      SyncSettings run_settings{run_dir.path(), &client, {}, nullptr, true};
      if (!earlier.empty()) {
        SyncOutcome outcome;
        EXPECT_TRUE(install_projects(earlier, run_env, run_settings, outcome));
      }
      ScopedTmpdir tmp;
      Run out;
      {
        log::ScopedCapture capture;
        for (const auto& batch : batches) {
          SyncOutcome outcome;
          auto synced = install_projects(batch, run_env, run_settings, outcome);
          if (synced) continue;
          out.error = synced.error().message();
          if (const Error* cause = synced.error().cause()) out.error += "\n" + cause->message();
          break;
        }
        // Each sync's opening status line stands once per sync; the rest is compared.
        for (const std::string& line : testing::messages_of(capture, targets))
          if (line.find("Syncing") == std::string::npos) out.lines.push_back(without_dir(line, run_dir.path().string()));
      }
      out.error = without_dir(out.error, run_dir.path().string());
      out.files = tree_snapshot(run_env.environment_path);
      EXPECT_EQ(tmp.entries(), 0u);
      return out;
    };

    std::vector<std::vector<lock::Project>> one_at_a_time;
    for (const lock::Project& p : lock) one_at_a_time.push_back({p});
    const Run one = run(one_at_a_time);
    const Run all = run({lock});
    EXPECT_EQ(all.lines, one.lines);
    EXPECT_EQ(all.error, one.error);
    EXPECT_EQ(all.files, one.files);
    EXPECT_EQ(one.error.empty(), c.damaged < 0) << one.error;
    // Installed: every project before the damaged one (and the one
    // installed first, which the damaged one does not undo).
    const int last = c.damaged < 0 ? kProjects : c.damaged;
    const std::string& listed = all.files.at("env.toml");
    for (int i = 0; i < kProjects; ++i)
      EXPECT_EQ(listed.find(fmt::format("\"k{}\"", i)) != std::string::npos, i < last || i == c.replaced) << i;
  }
}

TEST_F(RemoteSync, SourceTreeUnderABaseUrl) {
  testing::write_project(dir.path() / "tree", testing::info_json("k", "acme", "1.0.0"));
  const std::string checksum = LocalSrcProject(dir.path() / "tree").checksum_hex()->hex;
  auto synced = sync({locked("1.0.0", RemoteSrcSource{server.url("/p/"), checksum})});
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(synced->installed, (std::vector<SyncRecord>{{kIri, "1.0.0"}}));
}

TEST_F(RemoteSync, GitProjectIsInstalledOnEverySync) {
  const std::string url = make_repo(dir.path() / "git", {{".project.json", testing::info_json("k", "acme")},
                                                                  {".meta.json", testing::kMeta}});
  for (int round = 0; round < 2; ++round) {
    auto synced = sync({locked("1.0.0", RemoteGitSource{url})});
    ASSERT_TRUE(synced) << synced.error().message();
    EXPECT_EQ(synced->installed, (std::vector<SyncRecord>{{kIri, "1.0.0"}})) << round;
    EXPECT_TRUE(synced->kept.empty());
  }
  EXPECT_EQ(env.metadata.projects.size(), 1u);
}

}  // namespace
}  // namespace kestro::commands::commands_sync_remote_test
