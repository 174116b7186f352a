// Building a lock from a solve over in-memory and directory projects (no
// network): the entries and their order, identifiers already locked,
// provided projects, incomplete and invalid records, and symbol collisions.
#include "kestro/solve/do_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestro/lock/lock.hpp"
#include "kestro/utils/log_targets.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_index.hpp"
#include "support/records.hpp"
#include "test_support.hpp"

namespace kestro::solve::do_lock_test {

using auth::AuthPolicy;
using model::DirectoryUsageG;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::InterchangeProjectUsage;
using model::ResourceUsageG;
using model::ResourceUsageRaw;
using project::EditableSource;
using project::InMemoryProject;
using project::IndexKparSource;
using project::LocalSrcProject;
using project::LocalSrcSource;
using project::ProjectContext;
using project::RemoteGitSource;
using project::Source;
using resolve::CombinedResolver;
using resolve::FileResolver;
using resolve::SourceProject;
using resolve::build_combined_resolver;

namespace {

namespace fs = std::filesystem;

const std::string kRoot = "urn:kestro:root";

// Cases use short names for projects; this turns one into the identifier the resolver and the lock
// use, so `a` becomes `urn:kestro:a`.
std::string id(const std::string& name) { return "urn:kestro:" + name; }

// A compact description from which `project` builds the raw records. `usages` holds short names,
// while `exports` holds symbol names in the order the metadata index should list them.
struct Mem {
  std::string name;
  std::string version;
  std::vector<std::string> usages;
  std::vector<std::string> exports;
  // When false, the project has an information record but no metadata, which makes it incomplete
  // for locking.
  bool with_meta = true;
  // This goes into the raw record unchecked, so a bad value gets as far as the lock step and fails
  // there.
  std::optional<std::string> website;
};

InMemoryProject project(const Mem& m) {
  InterchangeProjectInfoRaw info;
  info.name = m.name;
  info.version = m.version;
  info.website = m.website;
  // No version constraint is attached, so the single version each identifier has in the graph is
  // acceptable.
  for (const auto& u : m.usages) info.usage.push_back(ResourceUsageRaw{id(u), std::nullopt});
  std::optional<InterchangeProjectMetadataRaw> meta;
  if (m.with_meta) {
    meta.emplace();
    meta->created = "2025-01-01T00:00:00Z";
    // Each symbol maps to a file named after it. Insertion order matters: `a` lists A2 before A1
    // and its lock entry is expected to do the same.
    for (const auto& e : m.exports) meta->index.insert_or_assign(e, e + ".sysml");
  }
  // The one git source explains the `1` at the end of a summary line; a project passed as provided
  // shows `0` instead.
  return InMemoryProject({RemoteGitSource{"https://git.example/" + m.name}}, std::move(info), std::move(meta));
}

// The projects all tests in this suite draw on. `a` names `b` twice, `c` depends on the root's
// identifier, `clash` exports the root's symbol `R`, and `d1` and `d2` both export `D`. `dd` lists
// `d2` before `d1`, so the order of discovery differs from the order of names.
InMemoryMap graph() {
  const std::vector<Mem> projects = {
      {"a", "1.0.0", {"b", "b"}, {"A2", "A1"}, true, std::nullopt},
      {"b", "1.0.0+meta", {}, {"B"}, true, std::nullopt},
      {"c", "1.0.0", {"root"}, {"C"}, true, std::nullopt},
      {"root", "1.0.0", {}, {"R"}, true, std::nullopt},
      {"nometa", "1.0.0", {}, {}, false, std::nullopt},
      {"bad", "1.0.0", {}, {}, true, "not an iri"},
      {"clash", "1.0.0", {}, {"R"}, true, std::nullopt},
      {"d1", "1.0.0", {}, {"D"}, true, std::nullopt},
      {"d2", "1.0.0", {}, {"D"}, true, std::nullopt},
      {"dd", "1.0.0", {"d2", "d1"}, {}, true, std::nullopt},
  };
  InMemoryMap out;
  for (const auto& m : projects) out[id(m.name)].push_back(project(m));
  return out;
}

// The entry for the project being locked, already in place before the solve. Its symbol `R` is
// what `clash` collides with.
lock::Project root_entry(std::vector<std::string> exports = {"R"}) {
  lock::Project p;
  p.name = "root";
  p.version = "1.0.0";
  p.exports = std::move(exports);
  p.identifiers = {kRoot};
  p.sources = {EditableSource{"."}};
  return p;
}

lock::Lock root_lock() {
  lock::Lock lock = lock::Lock::create();
  lock.project.push_back(root_entry());
  return lock;
}

// The parse result is dereferenced unchecked, so `iri` must be a valid IRI.
InterchangeProjectUsage usage(const std::string& iri) {
  return ResourceUsageG<iri::Iri, semver::VersionReq>{*iri::Iri::parse(iri), std::nullopt};
}

// "identifier version [exports] [usages] sources" per entry.
std::vector<std::string> summary(const lock::Lock& lock) {
  // Entries keep the order of the lock, so comparing the result also checks ordering. Only the
  // first identifier is shown, and sources are reduced to their count.
  std::vector<std::string> out;
  for (const auto& p : lock.project) {
    std::string line = (p.identifiers.empty() ? "-" : p.identifiers.front()) + " " + p.version + " [";
    // A line still ending in `[` has no item yet, so the comma is left out for the first one: two
    // exports give `[A2,A1]`.
    for (const auto& e : p.exports) line += (line.back() == '[' ? "" : ",") + e;
    line += "] [";
    for (const auto& u : p.usages) line += (line.back() == '[' ? "" : ",") + u;
    line += "] " + std::to_string(p.sources.size());
    out.push_back(line);
  }
  return out;
}

using Outcome = std::expected<LockOutcome<CloneProject>, LockError>;

// Solves the named usages against `graph()`. `provided` does not add projects to resolve; it marks
// the identifiers whose entries are written without sources.
Outcome run(lock::Lock lock, const std::vector<std::string>& usages, const InMemoryMap& provided = {},
            CombinedResolver combined = {}, ProjectContext context = {}) {
  std::vector<InterchangeProjectUsage> root;
  for (const auto& u : usages) root.push_back(usage(id(u)));
  return do_lock<CloneProject>(std::move(lock), std::move(root),
                               std::make_unique<CloneSource>(clone_resolver(graph(), std::move(combined))), provided,
                               context);
}

TEST(DoLock, EntriesFromTheSolution) {
  InMemoryMap provided;
  // Indexing creates the key with an empty list. The key alone is enough for `b` to be locked
  // without sources.
  provided[id("b")];
  struct Case {
    const char* name;
    std::vector<std::string> usages;
    std::vector<std::string> entries;
    std::vector<std::string> solved;
    std::vector<std::string> debug;
  };
  // In the second case `a` keeps both mentions of `b` in its usages, yet `b` gets a single entry.
  // In the third, `c` leads back to the root, which is solved like any dependency but must not be
  // entered twice.
  const std::vector<Case> cases = {
      {"no usages: the lock handed in", {}, {kRoot + " 1.0.0 [R] [] 1"}, {}, {}},
      {"first sight order, exports in index order, usages with repeats, provided without sources",
       {"a"},
       {kRoot + " 1.0.0 [R] [] 1", id("a") + " 1.0.0 [A2,A1] [" + id("b") + "," + id("b") + "] 1",
        id("b") + " 1.0.0+meta [B] [] 0"},
       {id("a"), id("b")},
       {}},
      {"the root's identifier is solved but not added",
       {"c"},
       {kRoot + " 1.0.0 [R] [] 1", id("c") + " 1.0.0 [C] [" + kRoot + "] 1"},
       {id("c"), kRoot},
       {"not adding project `urn:kestro:root` (1.0.0) to lock, as lock already contains it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture has to exist before the run, and a new one per case keeps messages from leaking
    // into the next comparison.
    log::ScopedCapture capture;
    auto got = run(root_lock(), c.usages, provided);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(summary(got->lock), c.entries);
    std::vector<std::string> solved;
    // The solution is checked apart from the entries because the two differ: it includes an
    // identifier the lock already held, but not a root entry that no usage reached.
    for (const auto& [identifier, p] : got->solved) solved.push_back(identifier);
    EXPECT_EQ(solved, c.solved);
    EXPECT_EQ(testing::messages_of(capture, {log::targets::kLockCommand}), c.debug);
  }
}

TEST(DoLock, FailuresAndTheirOrder) {
  lock::Lock clashing = root_lock();
  clashing.project.push_back(root_entry());
  // The second entry gets another identifier but still exports `R`, so the clash comes from the
  // symbol and not from a repeated identifier.
  clashing.project.back().identifiers = {id("other")};
  lock::Lock holds_nometa = root_lock();
  // The lock already claims the identifier of the project without metadata. The failure must be
  // the same as without that entry, so completeness is checked before an already locked project is
  // skipped.
  holds_nometa.project[0].identifiers = {id("nometa")};
  const std::string root_table = lock::project_table_text(root_entry());
  struct Case {
    const char* name;
    lock::Lock lock;
    std::vector<std::string> usages;
    std::string text;  // the message starts with it
  };
  // Numbering in the messages follows order: entries already in the lock come first, then
  // dependencies as they are seen. That makes the root project 1 against `clash`, and `d2` project
  // 1 against `d1`.
  const std::vector<Case> cases = {
      {"missing meta", root_lock(), {"nometa"}, "incomplete project urn:kestro:nometa: missing meta"},
      {"missing meta of a project already locked", holds_nometa, {"nometa"},
       "incomplete project urn:kestro:nometa: missing meta"},
      {"invalid info", root_lock(), {"bad"}, "project `urn:kestro:bad` has invalid metadata"},
      {"a dependency exports the root's symbol: the root is project 1",
       root_lock(),
       {"clash"},
       "symbol name `R` is exported more than once in lockfile:\nproject 1:\n" + root_table +
           "\nproject 2:\nname = \"clash\""},
      {"two dependencies: the one seen first is project 1",
       lock::Lock::create(),
       {"dd"},
       "symbol name `D` is exported more than once in lockfile:\nproject 1:\nname = \"d2\""},
      {"entries handed in clash once the solve succeeds",
       clashing,
       {},
       "symbol name `R` is exported more than once in lockfile:\nproject 1:\n" + root_table},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.lock, c.usages);
    ASSERT_FALSE(got);
    // Only the start is compared, because a collision message goes on with the full table of the
    // second project.
    EXPECT_TRUE(got.error().message().starts_with(c.text)) << got.error().message();
  }
  // The solve runs before the entries handed in are looked at.
  auto unsolved = run(clashing, {"unknown"});
  ASSERT_FALSE(unsolved);
  // The lock handed in has a collision and the usage cannot be solved; getting the solver's error
  // shows which of the two is met first.
  EXPECT_TRUE(unsolved.error().holds<LockError::Solver>()) << unsolved.error().debug();
}

TEST(DoLock, SameInputsSameBytes) {
  // `d1` is used without `d2`, since the two together would fail on `D`. The usages also cover a
  // repeated dependency and a path back to the root, where an unstable order could show in the
  // text.
  auto first = run(root_lock(), {"a", "c", "d1"});
  auto second = run(root_lock(), {"a", "c", "d1"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(lock::serialize_lock(first->lock).value(), lock::serialize_lock(second->lock).value());
}

TEST(DoLock, SelfCollisionOfANewEntry) {
  lock::Lock lock = root_lock();
  // The index is built from the lock as it stands, and `record` then checks a new entry against
  // it.
  auto index = LockIndex::of(lock);
  ASSERT_TRUE(index);
  // `S` appears twice within one entry. The message must blame that single project and not print
  // two tables.
  lock::Project twice = root_entry({"S", "T", "S"});
  twice.identifiers = {id("twice")};
  // The last argument is the position the entry would take if it were appended next.
  auto recorded = index->record(lock, twice, lock.project.size());
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().message(),
            "symbol name `S` is exported more than once by the same project:\n" + lock::project_table_text(twice));
}

TEST(DoLock, DirectoryUsagesFromTheWorkspaceRoot) {
  TempDir dir;
  // Symbolic links in the temporary path are resolved first, so that paths derived from it compare
  // consistently.
  const fs::path root = fs::canonical(dir.path());
  testing::write_project(root / "libd", testing::info_json("libd", "acme"));
  // An empty directory of the same relative name sits below the project. Resolving `libd` from
  // there would find no records, so success shows that the other base was used.
  fs::create_directories(root / "proj/libd");
  CombinedResolver files;
  files.file = FileResolver();
  // With both directories given, the usage's path is taken from the first one.
  const ProjectContext context{root, root / "proj"};
  std::vector<InterchangeProjectUsage> usages = {DirectoryUsageG<std::string>{"libd", "acme", "libd"}};
  auto got = do_lock<CloneProject>(lock::Lock::create(), std::move(usages),
                                   std::make_unique<CloneSource>(clone_resolver({}, std::move(files))), {}, context);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->lock.project.size(), 1u);
  const lock::Project& entry = got->lock.project[0];
  // The usage carries a directory and no IRI, so the entry is identified by a package identifier
  // made from `acme` and `libd`.
  EXPECT_EQ(entry.identifiers, std::vector<std::string>{"pkg:kestro/acme/libd"});
  ASSERT_EQ(entry.sources.size(), 1u);
  // `get_if` gives null for another kind of source, so the assertion that follows must come before
  // the path is read.
  const auto* src = std::get_if<LocalSrcSource>(&entry.sources[0]);
  ASSERT_TRUE(src);
  // The recorded path is relative to the workspace root; seen from `proj` it would have been
  // `../libd`.
  EXPECT_EQ(src->src_path, "libd");
}

TEST(DoLock, LockChainOverridesAndInMemoryProjects) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  testing::write_project(root / "over", R"({"name":"over","version":"2.0.0","usage":[{"resource":"urn:kestro:a"}]})");
  OverrideMap overrides;
  // The override is supplied as an editable project, and its usage of `a` leads the solve from the
  // directory into the in-memory graph.
  overrides[id("over")].push_back(std::make_shared<const SourceProject>(
      SourceProject::Editable{LocalSrcProject(root / "over", "over"), "over", false}));
  const InMemoryMap in_memory = graph();
  // `in_memory` is passed twice with different effects: inside the resolver it makes `a` and `b`
  // resolvable, and as the provided projects it makes their entries carry no sources.
  auto got = do_lock(root_lock(), {usage(id("over"))}, lock_resolver(std::move(overrides), in_memory, CombinedResolver{}),
                     in_memory, ProjectContext{std::nullopt, root});
  ASSERT_TRUE(got) << got.error().message();
  // The override is read from its directory and locked as editable; the
  // in-memory projects it reaches get no sources.
  EXPECT_EQ(summary(got->lock), (std::vector<std::string>{kRoot + " 1.0.0 [R] [] 1",
                                                          id("over") + " 2.0.0 [] [" + id("a") + "] 1",
                                                          id("a") + " 1.0.0 [A2,A1] [" + id("b") + "," + id("b") + "] 0",
                                                          id("b") + " 1.0.0+meta [B] [] 0"}));
  EXPECT_EQ(got->lock.project[1].sources, std::vector<Source>{EditableSource{"over"}});
}

// One library reached under two identifiers is two projects to a lock,
// which fails with both entries, as any two projects exporting a symbol do,
// and a hint: the identifiers, and the identifier to name it by when the
// project being locked names it otherwise than the dependency bringing it;
// two dependencies naming it differently cannot be locked together.
TEST(DoLock, OneLibraryUnderTwoIdentifiers) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  // Both library directories share this metadata, so each exports `L`; with the same name and
  // version too, they differ only in the identifier that reaches them.
  const char* meta = R"({"index":{"L":"l.sysml"},"created":"2025-01-01T00:00:00Z"})";
  testing::write_project(root / "lib1", R"({"name":"lib","version":"2.0.0"})", meta);
  testing::write_project(root / "lib2", R"({"name":"lib","version":"2.0.0"})", meta);
  testing::write_project(root / "dep1", R"({"name":"dep1","version":"1.0.0","usage":[{"resource":"urn:kestro:one"}]})");
  testing::write_project(root / "dep2", R"({"name":"dep2","version":"1.0.0","usage":[{"resource":"urn:kestro:two"}]})");
  // The second constructor argument is the relative path, which is how `lib2` comes to appear in
  // the suggested `src_path`.
  const auto dir_project = [&](const char* name) {
    return std::make_shared<const SourceProject>(SourceProject::LocalSrc{LocalSrcProject(root / name, name)});
  };
  const std::string head = "the two entries are one library reached under 2 identifiers, and a lock holds a project "
                           "under one: `urn:kestro:one`";
  struct Case {
    const char* name;
    std::vector<std::string> usages;
    std::vector<std::string> hints;
  };
  // In the first case the project can change its own usage, so the hint tells it to adopt the name
  // `dep2` uses. In the second both names come from dependencies, and no edit to this project
  // would make them agree.
  const Case cases[] = {
      {"the project names it otherwise than its dependency",
       {"one", "dep2"},
       {head + " (named by this project), `urn:kestro:two`",
        "to lock it once, name it `urn:kestro:two` in this project too, in place of `urn:kestro:one`, and take it "
        "from one place with a [[project]] entry in `kestro.toml`: identifiers = [\"urn:kestro:two\"], sources = "
        "[{ src_path = \"lib2\" }]"}},
      {"two dependencies name it differently",
       {"dep1", "dep2"},
       {head + ", `urn:kestro:two`",
        "the projects that bring it name it differently in their own usages, so they cannot be locked together "
        "unless one of them is rebuilt to name it as the other does"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four identifiers are registered for both cases, but only those reached from the case's
    // usages take part. The map is rebuilt each time because it is moved into the resolver.
    OverrideMap overrides;
    overrides[id("one")].push_back(dir_project("lib1"));
    overrides[id("two")].push_back(dir_project("lib2"));
    overrides[id("dep1")].push_back(dir_project("dep1"));
    overrides[id("dep2")].push_back(dir_project("dep2"));
    lock::Lock lock = root_lock();
    std::vector<InterchangeProjectUsage> usages;
    for (const std::string& name : c.usages) {
      // The names go into the root entry as well as the list to solve, so both describe the same
      // project.
      lock.project[0].usages.push_back(id(name));
      usages.push_back(usage(id(name)));
    }
    auto got = do_lock(std::move(lock), std::move(usages), lock_resolver(std::move(overrides), {}, CombinedResolver{}),
                       {}, ProjectContext{std::nullopt, root});
    ASSERT_FALSE(got);
    const std::string text = got.error().message();
    EXPECT_TRUE(text.starts_with("symbol name `L` is exported more than once in lockfile:\nproject 1:\n")) << text;
    EXPECT_NE(text.find("\nproject 2:\n"), std::string::npos) << text;
    // Hints are read from the error separately from its message, and their order is part of the
    // expectation.
    EXPECT_EQ(chain_hints(got.error()), c.hints);
  }
}

TEST(DoLock, IndexVersionsThroughTheLockChain) {
  ScopedTmpdir tmp;
  testing::Index index;
  const auto location = index.location();
  const std::string widget = "pkg:kestro/acme/widget";
  // The pre-release is listed first, and only the records of 1.0.0 have routes, so picking the
  // first version offered would not yield this lock.
  index.route(std::string(index::versions_json_url(location, widget)->path()),
              testing::Reply::ok(testing::versions({testing::entry("2.0.0-beta.1"), testing::entry("1.0.0")})));
  index.route(std::string(index::index_version_file_url(location, widget, "1.0.0")->path()),
              testing::Reply::ok(testing::info_json("widget", "acme")));
  index.route(std::string(index::index_version_meta_url(location, widget, "1.0.0")->path()),
              testing::Reply::ok(R"({"index":{"W":"w.sysml"},"created":"2025-01-01T00:00:00Z"})"));
  CombinedResolver combined = build_combined_resolver(std::nullopt, http::Client(), std::vector{location}, AuthPolicy());

  auto got = do_lock(root_lock(), {usage(widget)}, lock_resolver({}, {}, std::move(combined)), {}, ProjectContext{});
  ASSERT_TRUE(got) << render_error_chain(got.error());
  // Without a version constraint an index offers its releases only; the
  // index is discovered once and the chosen version's two records fetched
  // once each.
  EXPECT_EQ(summary(got->lock), (std::vector<std::string>{kRoot + " 1.0.0 [R] [] 1", widget + " 1.0.0 [W] [] 1"}));
  // `at(0)` throws if the entry has no source, where plain indexing would be undefined.
  const auto* source = std::get_if<IndexKparSource>(&got->lock.project[1].sources.at(0));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->kpar_digest, testing::kDigest);
  // The request list is compared whole and in order. It contains no archive download, so the
  // digest in the lock comes from the index's records and not from hashing a fetched file.
  EXPECT_EQ(index.targets(), (std::vector<std::string>{"/idx/kestro-index-config.json", "/idx/acme/widget/versions.json",
                                                       "/idx/acme/widget/1.0.0/.project.json",
                                                       "/idx/acme/widget/1.0.0/.meta.json"}));
}

}  // namespace
}  // namespace kestro::solve::do_lock_test
