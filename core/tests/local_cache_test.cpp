// Pairing remote and index candidates with installed copies by canonical
// checksum: remote source trees and index entries against loopback servers,
// git candidates against missing repositories.
#include "kestro/resolve/local_cache.hpp"

#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "kestro/remote/index_candidates.hpp"
#include "kestro/resolve/index_resolver.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/text.hpp"
#include "support/loopback_index.hpp"
#include "support/loopback_server.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::resolve::local_cache_test {

using auth::AuthPolicy;
using model::parse_project_info;
using model::parse_project_meta;
using project::LocalSrcProject;
using remote::HttpProject;
using remote::IndexEnvironment;
using remote::RemoteGitProject;

namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;
using testing::kInfo;
using testing::kMeta;
using testing::serve_tree;

// The key under which a copy with the records `kInfo` and `kMeta` is cached. It is computed once,
// on the first call, and `.value()` makes a fixture that does not parse fail at once.
const std::string& checksum_of_records() {
  static const std::string sum =
      canonical_project_digest_hex(parse_project_info(kInfo).value(), parse_project_meta(kMeta).value());
  return sum;
}

// Wraps the source tree under `/p/` of the loopback server as a remote candidate. Nothing is
// fetched here: the records are asked for during the match, so the server has to be running until
// then.
HttpProject tree_at(const LoopbackServer& server) {
  return HttpProject(HttpProject::Src{
      remote::RemoteSrcProject(url::Url::parse(server.url("/p/")).value(), std::nullopt, http::Client(), AuthPolicy())});
}

// The cast to `unsigned char` comes first because `std::toupper` is undefined for negative values,
// which a plain `char` may hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The lines of the combined resolver's target (the senders log their own).
std::vector<log::Record> match_lines(const log::ScopedCapture& capture) {
  std::vector<log::Record> out;
  for (const auto& r : capture.records())
    if (r.target == "kestro_core::resolve::combined") out.push_back(r);
  return out;
}

// A map of copies named by their roots, in order.
LocalCacheMap cache_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  LocalCacheMap cache;
  for (const auto& [key, root] : entries) cache.insert_or_assign(key, LocalSrcProject(root));
  return cache;
}

// Each root is followed by a space, the last one too: copies `/a` and `/c` give `/a /c `. An empty
// map gives the empty text.
std::string roots_of(const LocalCacheMap& cache) {
  std::string out;
  for (const auto& [key, project] : cache) out += project.project_path.string() + " ";
  return out;
}

TEST(LocalCache, MatchesByCanonicalChecksum) {
  const std::string sum = checksum_of_records();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* matched;  // the copy's root, or "" for none
    const char* left;
    // Whether the server must have seen a request at all; an empty map decides the match before
    // any record is fetched.
    bool requested;
  };
  const Case cases[] = {
      {"no entries: nothing is fetched", {}, "", "", false},
      {"a match in the middle keeps the order of the rest", {{"11", "/a"}, {sum, "/b"}, {"22", "/c"}}, "/b", "/a /c ",
       true},
      {"a key differing in case does not match", {{upper(sum), "/a"}}, "", "/a ", true},
      {"no key matches", {{"11", "/a"}}, "", "/a ", true},
  };
  for (const Case& c : cases) {
    // A server per case, so that its request list tells about this case alone.
    LoopbackServer server;
    serve_tree(server);
    LocalCacheMap cache = cache_of(c.entries);
    log::ScopedCapture capture;
    // A match takes the copy out of the map, so the result and the remaining roots are checked
    // together: in the second case `/b` is returned, and `/a` and `/c` stay in their order.
    auto copy = match_local_cache(cache, tree_at(server));
    EXPECT_EQ(copy ? copy->project_path.string() : "", c.matched) << c.name;
    EXPECT_EQ(roots_of(cache), c.left) << c.name;
    EXPECT_EQ(!server.requests().empty(), c.requested) << c.name;
    EXPECT_TRUE(match_lines(capture).empty()) << c.name;
  }
}

TEST(LocalCache, ACopyServesOneCandidate) {
  LoopbackServer server;
  serve_tree(server);
  LocalCacheMap cache = cache_of({{checksum_of_records(), "/a"}});
  // The first match takes the only copy out of the map; the second, with an equal candidate, finds
  // the map empty. One installed copy can thus not be paired with two candidates.
  EXPECT_TRUE(match_local_cache(cache, tree_at(server)));
  EXPECT_FALSE(match_local_cache(cache, tree_at(server)));
}

TEST(LocalCache, FailuresAndMissingRecordsAreNoMatch) {
  LoopbackServer server;
  TempDir dir;
  struct Case {
    const char* name;
    // Builds the case's candidate and matches it against the map the loop hands in, so each case
    // sets up what its server holds just before its own match.
    std::function<std::optional<LocalSrcProject>(LocalCacheMap&)> match;
    std::string line;  // the debug line's start, "" for none
  };
  const std::string missing_repo = "file://" + (dir.path() / "missing.git").string();
  // An index listing the version whose `.meta.json` it does not serve.
  testing::Index index;
  index.route("/idx/acme/widgets/versions.json", Reply::ok(testing::versions({testing::entry("1.0.0")})));
  index.route("/idx/acme/widgets/1.0.0/.project.json", Reply::ok(kInfo));
  IndexEnvironment env(index.location(), http::Client(), AuthPolicy());
  const Case cases[] = {
      {"a source tree without .meta.json",
       [&](LocalCacheMap& cache) {
         serve_tree(server, kInfo, "");
         return match_local_cache(cache, tree_at(server));
       },
       ""},
      {"a malformed .meta.json",
       [&](LocalCacheMap& cache) {
         serve_tree(server, kInfo, "{");
         return match_local_cache(cache, tree_at(server));
       },
       "remote-project checksum_canonical_hex failed; skipping local-cache match: HTTP request to\n  `" +
           server.url("/p/.meta.json") + "`\n  returned malformed data: "},
      {"a failed clone",
       [&](LocalCacheMap& cache) {
         // `create` succeeds for the missing repository; the failure shows only when the match
         // needs the checksum and clones.
         auto git = HttpOrGitProject(HttpOrGitProject::Git{RemoteGitProject::create(missing_repo).value()});
         return match_local_cache(cache, git);
       },
       "remote-project checksum_canonical_hex failed; skipping local-cache match: git clone from `" + missing_repo +
           "` failed: "},
      {"missing index .meta.json",
       [&](LocalCacheMap& cache) {
         auto candidate = index_project_candidates(std::string("1.0.0"), env, "pkg:kestro/acme/widgets");
         return match_local_cache(cache, wrap_index_candidate(std::move(candidate)).value());
       },
       "index-project checksum_canonical_hex failed; skipping local-cache match: HTTP request to `" +
           index.url("acme/widgets/1.0.0/.meta.json") + "` returned status 404 Not Found"},
  };
  for (const Case& c : cases) {
    // The second key is the digest of `kInfo` and `kMeta`, so a copy would be there to take if
    // those records could be read. Both copies staying shows that a failure takes nothing out of
    // the map.
    LocalCacheMap cache = cache_of({{"11", "/a"}, {checksum_of_records(), "/b"}});
    log::ScopedCapture capture;
    EXPECT_FALSE(c.match(cache)) << c.name;
    EXPECT_EQ(roots_of(cache), "/a /b ") << c.name;
    auto lines = match_lines(capture);
    // A tree that simply lacks a record is no failure and logs nothing; a failed fetch, parse or
    // clone logs one debug line.
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, log::Level::Debug);
    // Only the start is compared, as what follows can be the wording of the parser or of git.
    EXPECT_TRUE(lines[0].message.starts_with(c.line)) << c.name << ": " << lines[0].message;
  }
}

// An index candidate is paired with the copy whose kept records equal its
// own, and otherwise through its computed checksum; a failed fetch is asked
// once.
TEST(LocalCache, IndexCandidatesPairByRecordsOrChecksum) {
  testing::Index index;
  index.route("/idx/acme/widgets/versions.json",
              Reply::ok(testing::versions({testing::entry("2.0.0"), testing::entry("1.0.0")})));
  index.route("/idx/acme/widgets/1.0.0/.project.json", Reply::ok(kInfo));
  index.route("/idx/acme/widgets/1.0.0/.meta.json", Reply::ok(kMeta));
  index.route("/idx/acme/widgets/2.0.0/.project.json", Reply::ok(kInfo));
  IndexEnvironment env(index.location(), http::Client(), AuthPolicy());
  // An installed copy that carries its parsed records, shared and read-only, next to its root.
  // `info` varies while the metadata is `kMeta` throughout.
  const auto with_records = [](std::string root, std::string_view info) {
    LocalSrcProject copy(std::move(root));
    copy.known_records = std::make_shared<const project::ProjectRecords>(parse_project_info(info).value(),
                                                                         parse_project_meta(kMeta).value());
    return copy;
  };
  std::string other_info = kInfo;
  // Puts one more member right after the opening brace, followed by a comma and the old members.
  // The records then differ from the candidate's in the description alone.
  other_info.insert(other_info.find('{') + 1, R"("description":"other",)");
  const std::string sum = checksum_of_records();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, LocalSrcProject>> copies;
    const char* matched;
    const char* left;
  };
  // In the third case the kept records of `/a` differ, so it is passed over and the computed
  // digest finds `/b`, which keeps no records. The last case has no such key and leaves `/a` in
  // place.
  const Case cases[] = {
      {"kept records equal to the candidate's",
       {{"11", LocalSrcProject("/a")}, {sum, with_records("/b", kInfo)}},
       "/b",
       "/a "},
      {"no kept records: the computed checksum",
       {{"11", LocalSrcProject("/a")}, {sum, LocalSrcProject("/b")}},
       "/b",
       "/a "},
      {"kept records that differ are not taken",
       {{"22", with_records("/a", other_info)}, {sum, LocalSrcProject("/b")}},
       "/b",
       "/a "},
      {"no copy with the checksum", {{"22", with_records("/a", other_info)}}, "", "/a "},
  };
  for (const Case& c : cases) {
    LocalCacheMap cache;
    for (const auto& [key, copy] : c.copies) cache.insert_or_assign(key, copy);
    auto candidate = index_project_candidates(std::string("1.0.0"), env, "pkg:kestro/acme/widgets");
    auto copy = match_local_cache(cache, wrap_index_candidate(std::move(candidate)).value());
    EXPECT_EQ(copy ? copy->project_path.string() : "", c.matched) << c.name;
    EXPECT_EQ(roots_of(cache), c.left) << c.name;
  }
  // 2.0.0 serves no `.meta.json`: the failure is logged once, from one
  // request for each document.
  const std::size_t before = index.server.requests().size();
  LocalCacheMap cache;
  // The digest and the kept records would both fit, but without the candidate's metadata neither
  // can be compared.
  cache.insert_or_assign(sum, with_records("/a", kInfo));
  log::ScopedCapture capture;
  auto candidate = index_project_candidates(std::string("2.0.0"), env, "pkg:kestro/acme/widgets");
  EXPECT_FALSE(match_local_cache(cache, wrap_index_candidate(std::move(candidate)).value()));
  EXPECT_EQ(match_lines(capture).size(), 1u);
  std::vector<std::string> asked;
  const auto requests = index.server.requests();
  // Starts at the count taken before this match, since the server has also recorded the requests
  // of the 1.0.0 cases above.
  for (std::size_t i = before; i < requests.size(); ++i) asked.push_back(requests[i].target);
  EXPECT_EQ(asked, (std::vector<std::string>{"/idx/acme/widgets/2.0.0/.project.json",
                                             "/idx/acme/widgets/2.0.0/.meta.json"}));
  EXPECT_EQ(roots_of(cache), "/a ");
}

TEST(LocalCache, AnEmptyMapClonesNothing) {
  TempDir dir;
  auto git = HttpOrGitProject(
      HttpOrGitProject::Git{RemoteGitProject::create("file://" + (dir.path() / "missing.git").string()).value()});
  LocalCacheMap cache;
  log::ScopedCapture capture;
  EXPECT_FALSE(match_local_cache(cache, git));
  EXPECT_TRUE(capture.records().empty());
  // The checkout directory exists before any clone. Its being empty shows that none was tried, as
  // does the empty log, where a failed clone would have left its debug line.
  const auto& checkout = std::get<HttpOrGitProject::Git>(git.kind).project.checkout().project_path;
  EXPECT_TRUE(std::filesystem::is_empty(checkout));
}

}  // namespace
}  // namespace kestro::resolve::local_cache_test
