// Git checkouts against bare repositories made with the git command,
// reached through file URLs and over HTTP from the loopback server.
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/records.hpp"
#include "kestro/http/client.hpp"
#include "kestro/model/records.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/remote/remote_git.hpp"
#include "test_support.hpp"

namespace kestro::remote::remote_git_test {

using project::LocalSrcProject;
using project::RemoteGitSource;
using project::Source;

namespace {

using testing::kInfo;

constexpr const char* kMeta =
    R"({"index":{},"created":"2025-01-01T00:00:00Z","checksum":{"a.sysml":{"value":"00","algorithm":"SHA1"}}})";

bool cloned(const RemoteGitProject& project) {
  return std::filesystem::exists(project.checkout().project_path / ".git");
}

// Makes `server` answer as a smart HTTP git server for the bare repository
// `repo` at /r.git, with the git command's own upload-pack.
void serve_smart_http(testing::LoopbackServer& server, const std::filesystem::path& repo) {
  server.set_handler([repo = repo.string()](const testing::RecordedRequest& request) {
    const auto env = testing::environment_with({});
    if (request.method == "GET" && request.target == "/r.git/info/refs?service=git-upload-pack") {
      auto refs = testing::run_command({"git", "upload-pack", "--stateless-rpc", "--advertise-refs", repo}, env);
      return testing::Reply::ok("001e# service=git-upload-pack\n0000" + refs.out)
          .header("Content-Type", "application/x-git-upload-pack-advertisement");
    }
    if (request.method == "POST" && request.target == "/r.git/git-upload-pack") {
      auto pack = testing::run_command({"git", "upload-pack", "--stateless-rpc", repo}, env, request.body);
      return testing::Reply::ok(pack.out).header("Content-Type", "application/x-git-upload-pack-result");
    }
    return testing::Reply::with_status(404);
  });
}

TEST(RemoteGit, SourcesMakeNoClone) {
  TempDir dir;
  auto url = "file://" + (dir.path() / "missing.git").string();
  auto project = RemoteGitProject::create(url).value();
  EXPECT_EQ(project.sources({}).value(), (std::vector<Source>{RemoteGitSource{url}}));
  EXPECT_FALSE(cloned(project));
}

TEST(RemoteGit, ClonesOnceAndReadsTheWorkTree) {
  TempDir dir;
  auto url = make_repo(dir.path(), {{".project.json", kInfo}, {".meta.json", kMeta}, {"a.sysml", "part a;"}},
                       {{"b.sysml", "a.sysml"}});
  auto project = RemoteGitProject::create(url).value();
  auto records = project.get_project();
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(records->first->name, "P");
  // The repository is gone: later reads are answered by the one checkout.
  std::filesystem::remove_all(dir.path() / "repo.git");
  EXPECT_EQ(read_to_end(**project.read_source("a.sysml")), "part a;");
  EXPECT_EQ(read_to_end(**project.read_source("b.sysml")), "part a;");
  auto checksum = project.checksum_hex();
  ASSERT_TRUE(checksum) << checksum.error().message();
  EXPECT_EQ(*checksum, LocalSrcProject(dir.path() / "work").checksum_hex().value());
}

// Over HTTP the git client connects through the command's stream: a clone
// from the loopback server, which answers as a smart HTTP git server with
// the git command's own upload-pack, reads the work tree.
TEST(RemoteGit, ClonesOverHttp) {
  TempDir dir;
  make_repo(dir.path(), {{".project.json", kInfo}, {".meta.json", kMeta}, {"a.sysml", "part a;"}});
  testing::LoopbackServer server;
  serve_smart_http(server, dir.path() / "repo.git");
  auto project = RemoteGitProject::create(server.url("/r.git"), http::Client()).value();
  auto records = project.get_project();
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(records->first->name, "P");
  EXPECT_EQ(read_to_end(**project.read_source("a.sysml")), "part a;");
}

// Over HTTP, as over SSH, every exchange is bounded beside the stall
// limit: a listing sent a byte at a time (which restarts the stall limit at
// every byte) ends as too slow, and a listing without end at its bound.
TEST(RemoteGit, HttpExchangesAreBounded) {
  using namespace std::chrono_literals;
  using namespace std::string_literals;
  const std::string oid = "0123456789abcdef0123456789abcdef01234567";
  auto pkt = [](const std::string& text) { return fmt::format("{:04x}{}", text.size() + 4, text); };
  const std::string head = "001e# service=git-upload-pack\n0000" + pkt(oid + " HEAD\0side-band-64k\n"s);
  const std::string trickled_ref = pkt(oid + " refs/heads/t\n");
  const std::map<std::string, std::optional<std::string>> limit{{"KESTRO_GIT_LISTING_LIMIT", "1048576"}};
  ScopedEnv listing_limit(limit);
  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> pieces;
    std::string says;
  };
  std::size_t trickled = 0;
  std::size_t served = 0;
  int ref = 0;
  const std::vector<Case> cases{
      {"trickle",
       [&]() -> std::optional<std::string> {
         if (trickled++ == 0) return head;
         std::this_thread::sleep_for(50ms);
         return std::string(1, trickled_ref[(trickled - 2) % trickled_ref.size()]);
       },
       "is too slow: less than 1000 bytes/s over 1000 ms"},
      {"endless listing",
       [&]() -> std::optional<std::string> {
         std::string piece = served == 0 ? head : "";
         for (int i = 0; i < 1000; ++i) piece += pkt(fmt::format("{} refs/heads/b{}\n", oid, ref++));
         served += piece.size();
         return piece;
       },
       "is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    testing::LoopbackServer server;
    server.set_handler([&](const testing::RecordedRequest&) {
      return testing::Reply::streamed(c.pieces).header("Content-Type",
                                                       "application/x-git-upload-pack-advertisement");
    });
    http::ClientOptions options;
    options.stall_timeout = 1s;
    options.low_speed_limit = 1000;
    auto project = RemoteGitProject::create(server.url("/r.git"), http::Client(options)).value();
    auto records = project.get_project();
    ASSERT_FALSE(records) << c.name;
    const std::string message = records.error().message();
    EXPECT_NE(message.find(fmt::format("the server at 127.0.0.1:{} ", server.port()) + c.says), std::string::npos)
        << c.name << ": " << message;
    EXPECT_FALSE(cloned(project)) << c.name;
  }
  // Past the bound by no more than what the connection's buffers held.
  EXPECT_LT(served, std::size_t{64} << 20);
}

// The clone takes what the remote's HEAD names and nothing else: the files
// of that commit are checked out, under HEAD's branch (or detached, as the
// remote's HEAD is), and no other branch, tag or history is fetched or
// written, whatever HEAD names.
TEST(RemoteGit, ClonesOnlyWhatHeadNames) {
  struct Case {
    const char* name;
    const char* head;  // what the remote's HEAD is set to
    std::string text;  // a.sysml as checked out
    std::string branch;  // the checkout's branch, empty when detached
  };
  const Case cases[] = {
      {"default branch", "trunk", "part main;", "trunk"},
      {"other branch", "side", "part side;", "side"},
      {"detached", "first", "part first;", ""},
  };
  TempDir dir;
  const auto repo = dir.path() / "repo.git";
  {
    make_repo(dir.path(), {{".project.json", kInfo}, {".meta.json", kMeta}, {"a.sysml", "part first;"}});
    const auto work = (dir.path() / "work").string();
    const auto git = [&](std::vector<std::string> args) {
      std::vector<std::string> argv{"git", "-C", work, "-c", "user.name=t", "-c", "user.email=t@t"};
      argv.insert(argv.end(), args.begin(), args.end());
      run_quietly(argv);
    };
    // first (tagged) <- main (trunk); first <- side; each with an unfetched
    // blob of its own beside.
    git({"tag", "-a", "-m", "first", "v1"});
    git({"branch", "side"});
    for (const auto& [branch, text] : {std::pair{"trunk", "part main;"}, std::pair{"side", "part side;"}}) {
      git({"checkout", "-q", branch});
      write_text(dir.path() / "work" / "a.sysml", text);
      write_text(dir.path() / "work" / (std::string(branch) + ".sysml"), text);
      git({"add", "-A"});
      git({"commit", "-q", "-m", branch});
    }
    git({"tag", "later"});
    git({"push", "-q", "--force", "--tags", repo.string(), "trunk", "side"});
  }
  const std::string first = testing::run_command({"git", "-C", repo.string(), "rev-parse", "v1^{commit}"}).out;
  testing::LoopbackServer server;
  serve_smart_http(server, repo);
  for (const Case& c : cases) {
    if (std::string_view(c.head) == "first")
      write_text(repo / "HEAD", first);
    else
      write_text(repo / "HEAD", fmt::format("ref: refs/heads/{}\n", c.head));
    auto project = RemoteGitProject::create(server.url("/r.git"), http::Client()).value();
    auto records = project.get_project();
    ASSERT_TRUE(records) << c.name << ": " << records.error().message();
    const auto checkout = project.checkout().project_path;
    EXPECT_EQ(read_to_end(**project.read_source("a.sysml")), c.text) << c.name;
    // One reference, the branch checked out (none when detached), and
    // only the objects of HEAD's history: the other branch's file is not
    // among them.
    const auto refs = testing::run_command({"git", "-C", checkout.string(), "for-each-ref", "--format=%(refname)"});
    EXPECT_EQ(refs.out, c.branch.empty() ? "" : "refs/heads/" + c.branch + "\n") << c.name;
    const auto head = testing::run_command({"git", "-C", checkout.string(), "symbolic-ref", "-q", "HEAD"});
    EXPECT_EQ(head.out, c.branch.empty() ? "" : "refs/heads/" + c.branch + "\n") << c.name;
    const std::string other = std::string_view(c.head) == "side" ? "trunk" : "side";
    const auto blob = testing::run_command({"git", "-C", repo.string(), "rev-parse", other + ":" + other + ".sysml"});
    const auto has = testing::run_command(
        {"git", "-C", checkout.string(), "cat-file", "-e", blob.out.substr(0, 40)});
    EXPECT_NE(has.status, 0) << c.name << ": the other branch's history was fetched";
    EXPECT_FALSE(std::filesystem::exists(checkout / ".git" / "FETCH_HEAD")) << c.name;
  }
}

TEST(RemoteGit, FailedCloneLeavesNoCheckoutAndIsRetried) {
  TempDir dir;
  auto path = dir.path() / "later.git";
  auto url = "file://" + path.string();
  auto project = RemoteGitProject::create(url).value();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto records = project.get_project();
    ASSERT_FALSE(records);
    EXPECT_TRUE(records.error().holds<RemoteGitError::Clone>());
    EXPECT_TRUE(records.error().message().starts_with("git clone from `" + url + "` failed: "))
        << records.error().message();
    EXPECT_EQ(listed_cause(records.error()), nullptr);
    EXPECT_FALSE(cloned(project));
  }
  make_repo(dir.path(), {{".project.json", kInfo}}, {}, "later.git");
  auto records = project.get_project();
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(records->first->name, "P");
}

TEST(RemoteGit, RepositoryWithoutRecords) {
  TempDir dir;
  auto project = RemoteGitProject::create(make_repo(dir.path(), {{"README", "x"}})).value();
  auto records = project.get_project();
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_FALSE(records->first);
  EXPECT_FALSE(records->second);
  auto checksum = project.checksum_hex();
  ASSERT_FALSE(checksum);
  EXPECT_EQ(checksum.error().message(), "project is missing `.project.json` and/or `.meta.json` files");
}

TEST(RemoteGit, LinksLeadingOutsideTheCheckoutAreRefused) {
  TempDir dir;
  write_text(dir.path() / "secret", "secret");
  auto outside = (dir.path() / "secret").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string> links;
    std::string read;  // empty: get_project
  };
  const Case cases[] = {
      {"absolute link", {{"src/a.sysml", outside}}, "src/a.sysml"},
      {"relative link climbing out", {{"a.sysml", "../../../../../../../../.." + outside}}, "a.sysml"},
      {"link to a directory outside", {{"d", dir.path().string()}}, "d/secret"},
      {"record file", {{".project.json", outside}}, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto sub = dir.path() / std::to_string(i++);
    auto project = RemoteGitProject::create(make_repo(sub, {{"x", "x"}}, c.links)).value();
    std::string message;
    if (c.read.empty()) {
      auto records = project.get_project();
      ASSERT_FALSE(records) << c.name;
      message = records.error().message();
    } else {
      auto reader = project.read_source(c.read);
      ASSERT_FALSE(reader) << c.name;
      EXPECT_TRUE(reader.error().holds<RemoteGitError::Io>()) << c.name;
      message = reader.error().message();
    }
    std::string shown = c.read.empty() ? ".project.json" : c.read;
    EXPECT_NE(message.find((project.checkout().project_path / shown).string()), std::string::npos)
        << c.name << ": " << message;
    EXPECT_NE(message.find("outside the git checkout"), std::string::npos) << c.name << ": " << message;
  }
}

TEST(RemoteGit, Creation) {
  ScopedTmpdir tmp;
  auto bad = RemoteGitProject::create("https://exa mple.com/r.git");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to parse git URL `https://exa mple.com/r.git`: "))
      << bad.error().message();
  EXPECT_EQ(tmp.entries(), 0u);
  for (const char* accepted : {"git@host.example:team/r.git", "/srv/git/r.git", "https://host.example/r.git"}) {
    auto project = RemoteGitProject::create(accepted);
    ASSERT_TRUE(project) << accepted;
    EXPECT_EQ(project->url().text, accepted);
    EXPECT_TRUE(project->checkout().project_path.filename().string().starts_with(".tmp"));
    EXPECT_EQ(project->checkout().project_path.filename().string().size(), 10u);
  }
  EXPECT_EQ(tmp.entries(), 0u);
}

}  // namespace
}  // namespace kestro::remote::remote_git_test
