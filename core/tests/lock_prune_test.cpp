/*
 * Checks the pruning of a lock after a usage is removed from the current project. `prune_lock`
 * edits the lock in place: it drops the usage, then takes out the projects that can no longer be
 * reached from a remaining root, and returns those. It returns nothing when no current project is
 * found, and an empty list when nothing had to go. The main test is a table of small project
 * graphs, where `urn:<name>` links a usage to its project.
 */
#include "kestro/lock/lock_prune.hpp"

#include <gtest/gtest.h>

#include "kestro/lock/lock_read.hpp"

namespace kestro::lock::lock_prune_test {

using project::EditableSource;
using project::LocalSrcSource;
using project::Source;

namespace {

// A project known as `urn:<name>`, with its usages and sources.
Project proj(std::string name, std::vector<std::string> usages, std::vector<Source> sources = {},
             std::optional<std::string> publisher = std::nullopt) {
  std::vector<std::string> ids = {"urn:" + name};
  return {std::move(publisher), std::move(name), "1.0.0", {}, std::move(ids), std::move(usages), std::move(sources)};
}
// An editable source is what lets a project count as the current one or as a workspace member; the
// path matters for the latter.
Project root(std::string name, std::vector<std::string> usages, std::string path = ".") {
  return proj(std::move(name), std::move(usages), {EditableSource{std::move(path)}});
}

std::vector<std::string> names(const std::vector<Project>& projects) {
  std::vector<std::string> out;
  for (const Project& p : projects) out.push_back(p.name);
  return out;
}

TEST(LockPrune, Cases) {
  using Names = std::vector<std::string>;
  // One graph with the IRI to remove and the expected outcome.
  struct Case {
    const char* what;
    std::vector<Project> projects;
    std::string removed;
    std::optional<Names> result;  // names of the removed projects; nullopt: absent
    Names remaining;
    // When left empty, the usages are not compared at all, so a row that expects none afterwards
    // does not check it here.
    Names current_usages = {};  // the first project's usages afterwards, when given
    // Set where the call succeeds and yet must change nothing, as for a usage that was not listed.
    bool untouched = false;
  };
  // In the first chain `cur` still reaches `a` through `b` and `c`, so only its own usage goes. In
  // the second, nothing is left to reach `a`, `b` and `c`, and they are returned in the order of
  // the lock, `c` first, not in the order of the chain. The rows with `member` show a second root:
  // its path `lib/x` keeps it and `m`, whereas `../lib` and `./lib` do not make a root.
  const Case cases[] = {
      {"no projects", {}, "urn:a", std::nullopt, {}},
      {"current project has a local source, not an editable one",
       {proj("cur", {"urn:a"}, {LocalSrcSource{".", std::string(64, 'a')}}), proj("a", {})},
       "urn:a",
       std::nullopt,
       {"cur", "a"},
       {"urn:a"}},
      {"other name", {root("other", {"urn:a"}), proj("a", {})}, "urn:a", std::nullopt, {"other", "a"}},
      {"usage not listed", {root("cur", {"urn:a"}), proj("a", {})}, "urn:b", Names{}, {"cur", "a"}, {"urn:a"}, true},
      {"still used through a chain",
       {root("cur", {"urn:a", "urn:b"}), proj("a", {}), proj("b", {"urn:c"}), proj("c", {"urn:a"})},
       "urn:a",
       Names{},
       {"cur", "a", "b", "c"},
       {"urn:b"}},
      {"a chain goes in lock order",
       {proj("c", {}), root("cur", {"urn:a"}), proj("b", {"urn:c"}), proj("a", {"urn:b"})},
       "urn:a",
       Names{"c", "b", "a"},
       {"cur"}},
      {"workspace member and what it reaches stay",
       {root("cur", {"urn:a"}), proj("a", {}), root("member", {"urn:m"}, "lib/x"), proj("m", {})},
       "urn:a",
       Names{"a"},
       {"cur", "member", "m"}},
      {"no identifiers: unreachable",
       {root("cur", {"urn:a"}), proj("a", {}), Project{std::nullopt, "anon", "1", {}, {}, {}, {}}},
       "urn:a",
       Names{"a", "anon"},
       {"cur"}},
      {"paths with . or .. components are no roots",
       {root("cur", {"urn:a"}), proj("a", {}), root("up", {}, "../lib"), root("here", {}, "./lib")},
       "urn:a",
       Names{"a", "up", "here"},
       {"cur"}},
      {"another kept project uses the removed IRI",
       {root("cur", {"urn:a"}), proj("a", {}), root("member", {"urn:a"}, "m")},
       "urn:a",
       Names{},
       {"cur", "a", "member"}},
      {"earlier root of the same name stays, unfollowed",
       {root("cur", {"urn:b"}), proj("b", {}), root("cur", {"urn:a"}), proj("a", {})},
       "urn:a",
       Names{"b", "a"},
       {"cur", "cur"},
       {"urn:b"}},
      {"a duplicated usage goes entirely",
       {root("cur", {"urn:a", "urn:b", "urn:a"}), proj("a", {}), proj("b", {})},
       "urn:a",
       Names{"a"},
       {"cur", "b"},
       {"urn:b"}},
  };
  for (const Case& c : cases) {
    Lock lock = Lock::create();
    lock.project = c.projects;
    // The call changes its argument, so the comparison needs a copy taken beforehand.
    const Lock before = lock;
    const auto result = prune_lock(lock, std::nullopt, "cur", c.removed);
    // This must stop the row on a mismatch, since the expected list is dereferenced below whenever
    // there is a result.
    ASSERT_EQ(result.has_value(), c.result.has_value()) << c.what;
    if (result) {
      EXPECT_EQ(names(*result), *c.result) << c.what;
    }
    EXPECT_EQ(names(lock.project), c.remaining) << c.what;
    // A call that gives no result must leave the lock exactly as it was, not just with the same
    // project names.
    if (!result || c.untouched) {
      EXPECT_EQ(lock, before) << c.what;
    }
    if (!c.current_usages.empty()) {
      EXPECT_EQ(lock.project[0].usages, c.current_usages) << c.what;
    }
    // A pruned lock of a valid lock is valid again.
    if (validate_lock(before)) {
      EXPECT_TRUE(validate_lock(lock).has_value()) << c.what;
    }
  }
}

TEST(LockPrune, PublisherMustMatchToo) {
  Lock lock = Lock::create();
  // `proj` is called directly because `root` takes no publisher.
  lock.project = {proj("cur", {"urn:a"}, {EditableSource{"."}}, "acme"), proj("a", {})};
  EXPECT_FALSE(prune_lock(lock, std::nullopt, "cur", "urn:a").has_value());
  // An empty publisher is not a wildcard. Neither refused call may alter the lock, as the third
  // one still has to find the usage.
  EXPECT_FALSE(prune_lock(lock, std::string(""), "cur", "urn:a").has_value());
  const auto removed = prune_lock(lock, std::string("acme"), "cur", "urn:a");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(names(*removed), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace kestro::lock::lock_prune_test
