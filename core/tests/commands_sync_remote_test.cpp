// The sync command over HTTP and git: a KPAR and an index KPAR from a
// loopback server, a source tree under a base URL, a bare git repository
// over `file://`.
#include "kestro/commands/sync.hpp"

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/zip_writer.hpp"
#include "support/loopback_server.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::commands {
namespace {

constexpr char kIri[] = "urn:kestro:acme/k";

std::string kpar_bytes(std::string_view version) {
  zip::ZipWriter writer(zip::ZipWriteOptions{});
  std::string out;
  EXPECT_TRUE(writer.add(".project.json", testing::info_json("k", "acme", version), zip::kMethodDeflated, out));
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
  std::expected<SyncOutcome, SyncError> sync(const std::vector<lock::Project>& projects) {
    SyncOutcome outcome;
    if (auto ok = do_sync(projects, env, settings, outcome); !ok) return std::unexpected(std::move(ok.error()));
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
}  // namespace kestro::commands
