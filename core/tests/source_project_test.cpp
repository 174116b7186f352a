// Reading the records of the project a source names, for every kind of
// source over real parts (directories, archives, the loopback server, a bare
// git repository), and opening installed projects by version.
#include "kestro/resolve/source_project.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/utils/sha256.hpp"
#include "support/loopback_server.hpp"
#include "support/records.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

namespace kestro::resolve::source_project_test {

using auth::AuthPolicy;
using project::LocalKparProject;
using project::LocalSrcProject;
using remote::IndexKparProject;
using remote::RemoteGitProject;
using remote::RemoteKparProject;
using remote::RemoteSrcProject;

namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::Reply;

std::string kpar_bytes(const fs::path& dir, std::string_view info) {
  make_zip(dir / "made.kpar", {{".project.json", std::string(info)}, {".meta.json", testing::kMeta}});
  return read_bytes(dir / "made.kpar");
}

TEST(GetProjectOfSource, EveryKindReadsItsRecordsAndTagsItsFailure) {
  ScopedTmpdir tmp;
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  testing::write_project(root / "good", testing::info_json("P"));
  testing::write_project(root / "bad", "{");
  testing::write_project(root / "bare", "");
  const std::string kpar = kpar_bytes(root, testing::info_json("P"));
  write_text(root / "good.kpar", kpar);
  const std::string repo = make_repo(root / "git", {{".project.json", testing::info_json("P")},
                                                   {".meta.json", testing::kMeta}});

  LoopbackServer server;
  server.set_handler([&](const testing::RecordedRequest& r) {
    if (r.target == "/p/.project.json") return Reply::ok(testing::info_json("P"));
    if (r.target == "/p/.meta.json" || r.target == "/bad/.meta.json") return Reply::ok(testing::kMeta);
    if (r.target == "/bad/.project.json") return Reply::ok("[");
    if (r.target == "/p.kpar") return Reply::ok(kpar);
    return Reply::with_status(404);
  });
  const http::Client client;
  const AuthPolicy policy;
  const auto url = [&](const char* path) { return *url::Url::parse(server.url(path)); };
  const std::string digest = sha256_hex(kpar);

  struct Case {
    const char* name;
    std::function<SourceProject()> make;
    bool (*holds)(const SourceProjectError&);  // null: reads "P"
  };
  const auto tag = []<typename V>() { return +[](const SourceProjectError& e) { return e.holds<V>(); }; };
  const std::vector<Case> cases = {
      {"editable", [&] { return SourceProject(SourceProject::Editable{LocalSrcProject(root / "good"), "good", false}); }, nullptr},
      {"editable, unreadable",
       [&] { return SourceProject(SourceProject::Editable{LocalSrcProject(root / "bad"), "bad", false}); },
       tag.operator()<SourceProjectError::Editable>()},
      {"src_path", [&] { return SourceProject(SourceProject::LocalSrc{LocalSrcProject(root / "good")}); }, nullptr},
      {"src_path, unreadable", [&] { return SourceProject(SourceProject::LocalSrc{LocalSrcProject(root / "bad")}); },
       tag.operator()<SourceProjectError::LocalSrc>()},
      {"kpar_path", [&] { return SourceProject(SourceProject::LocalKpar{LocalKparProject(root / "good.kpar")}); }, nullptr},
      {"kpar_path, missing", [&] { return SourceProject(SourceProject::LocalKpar{LocalKparProject(root / "no.kpar")}); },
       tag.operator()<SourceProjectError::LocalKpar>()},
      {"remote_src",
       [&] { return SourceProject(SourceProject::RemoteSrc{RemoteSrcProject(url("/p/"), std::nullopt, client, policy)}); }, nullptr},
      {"remote_src, not JSON",
       [&] { return SourceProject(SourceProject::RemoteSrc{RemoteSrcProject(url("/bad/"), std::nullopt, client, policy)}); },
       tag.operator()<SourceProjectError::RemoteSrc>()},
      {"remote_kpar",
       [&] { return SourceProject(SourceProject::RemoteKpar{*RemoteKparProject::create(server.url("/p.kpar"), client, policy)}); }, nullptr},
      {"remote_kpar, 404",
       [&] { return SourceProject(SourceProject::RemoteKpar{*RemoteKparProject::create(server.url("/q.kpar"), client, policy)}); },
       tag.operator()<SourceProjectError::RemoteKpar>()},
      {"index_kpar",
       [&] {
         return SourceProject(
             SourceProject::IndexKpar{*IndexKparProject::create(server.url("/p.kpar"), client, policy, kpar.size(), digest)});
       },
       nullptr},
      {"index_kpar, another digest",
       [&] {
         return SourceProject(SourceProject::IndexKpar{
             *IndexKparProject::create(server.url("/p.kpar"), client, policy, kpar.size(), std::string(64, 'b'))});
       },
       tag.operator()<SourceProjectError::IndexKpar>()},
      {"remote_git", [&] { return SourceProject(SourceProject::RemoteGit{*RemoteGitProject::create(repo)}); }, nullptr},
      {"remote_git, no repository",
       [&] { return SourceProject(SourceProject::RemoteGit{*RemoteGitProject::create("file://" + (root / "none.git").string())}); },
       tag.operator()<SourceProjectError::RemoteGit>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SourceProject project = c.make();
    auto records = get_project_of_source(project);
    if (c.holds) {
      ASSERT_FALSE(records);
      EXPECT_TRUE(c.holds(records.error())) << records.error().debug();
      continue;
    }
    ASSERT_TRUE(records) << records.error().debug();
    ASSERT_TRUE(records->first && records->second);
    EXPECT_EQ(records->first->name, "P");
  }

  // A directory without `.project.json` is no failure: the record is absent.
  auto bare = get_project_of_source(SourceProject(SourceProject::LocalSrc{LocalSrcProject(root / "bare")}));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->first);
  EXPECT_TRUE(bare->second);
}

// Entries (path, version, identifiers) of an opened environment.
env::LocalDirectoryEnv environment_of(const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>& rows) {
  env::LocalDirectoryEnv env;
  env.environment_path = "/work/.kestro";
  for (const auto& [path, version, identifiers] : rows) {
    env::EnvProject entry;
    entry.name = path;
    entry.version = version;
    entry.path = path;
    entry.identifiers = identifiers;
    env.metadata.projects.push_back(entry);
  }
  return env;
}

TEST(FindEnvProjects, ExactVersionAndIdentifierFirstEntryWins) {
  const auto env = environment_of({{"lib/a1", "1.0.0", {"urn:a"}},
                                   {"lib/a1b", "1.0.0", {"urn:b", "urn:a"}},
                                   {"lib/a2", "2.0.0", {"urn:b"}},
                                   {"lib/a3", "1.0.0+build", {"urn:a"}},
                                   {"lib/a4", "1.0", {"urn:a"}}});
  struct Case {
    const char* name;
    std::vector<std::string> versions;
    std::vector<std::string> paths;  // nominal paths; empty with an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no versions", {}, {}, ""},
      {"the earlier of two entries", {"1.0.0"}, {".kestro/lib/a1"}, ""},
      {"versions in the order asked", {"1.0", "1.0.0+build"}, {".kestro/lib/a4", ".kestro/lib/a3"}, ""},
      {"another form of the version is not found", {"1.0.0", "v1.0.0"}, {}, "prioject urn:a is not present in environment"},
      {"a version of another identifier only", {"2.0.0"}, {}, "prioject urn:a is not present in environment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = env::find_env_projects(env, "urn:a", c.versions);
    if (!c.error.empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(found) << found.error().message();
    std::vector<std::string> paths;
    for (const auto& p : *found) paths.push_back(p.nominal_path.value_or(""));
    EXPECT_EQ(paths, c.paths);
  }
}

}  // namespace
}  // namespace kestro::resolve::source_project_test
