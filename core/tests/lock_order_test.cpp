/*
 * Checks the canonical form of a lock: how two sources compare, how projects are sorted, and how
 * the lists inside a project are ordered. `compare_lock_sources` is tested on pairs, while
 * `canonicalize_lock` is run on whole locks and its result compared. The order decides what a lock
 * file looks like, so several rows pin choices where a plain text comparison would give another
 * result.
 */
#include "kestro/lock/lock_order.hpp"

#include <gtest/gtest.h>

// The short names of the source kinds, as the lock layer spells them.
#include "../src/lock/source_kinds.hpp"

namespace kestro::lock::lock_order_test {

namespace {

// Fills name and version only, so that a test can set the one field it is about.
Project named(std::string name, std::string version = "1.0.0") {
  return {std::nullopt, std::move(name), std::move(version), {}, {}, {}, {}};
}

// The names of the lock's projects, in order.
std::vector<std::string> names(const Lock& lock) {
  std::vector<std::string> out;
  for (const Project& p : lock.project) out.push_back(p.name + "@" + p.version);
  return out;
}

TEST(LockOrder, SourceOrder) {
  const std::string d(64, 'a');
  // Each row: a sorts before b, or (equal) they compare equal.
  struct Case {
    const char* what;
    Source a, b;
    std::strong_ordering expected;
  };
  // Local paths compare component by component: `a/b` comes before `a-b` because `a` is a prefix
  // of `a-b`, although as bytes `-` (0x2d) is below `/` (0x2f). URLs do compare as text, so the
  // last row has the opposite order. Sizes compare as numbers, 2 before 10, even where the digests
  // would say otherwise. The two-byte name starts with 0xc3, which would fall below `z` if bytes
  // were taken as signed.
  const Case cases[] = {
      {"a/b before a-b", EditableSource{"a/b"}, EditableSource{"a-b"}, std::strong_ordering::less},
      {"./a before ../a", EditableSource{"./a"}, EditableSource{"../a"}, std::strong_ordering::less},
      {"../a before a", EditableSource{"../a"}, EditableSource{"a"}, std::strong_ordering::less},
      {"root before current", EditableSource{"/a"}, EditableSource{"./a"}, std::strong_ordering::less},
      {"a//b equals a/b", EditableSource{"a//b"}, EditableSource{"a/b"}, std::strong_ordering::equal},
      {"a/./b equals a/b", EditableSource{"a/./b"}, EditableSource{"a/b"}, std::strong_ordering::equal},
      {"a/b/ equals a/b", EditableSource{"a/b/"}, EditableSource{"a/b"}, std::strong_ordering::equal},
      {"a before a/b", EditableSource{"a"}, EditableSource{"a/b"}, std::strong_ordering::less},
      {"names as unsigned bytes", EditableSource{"z"}, EditableSource{"\xc3\xa9"}, std::strong_ordering::less},
      {"editable before any local source", EditableSource{"z"}, LocalSrcSource{"a", d}, std::strong_ordering::less},
      {"git last", RemoteSrcSource{"z", d}, RemoteGitSource{"a"}, std::strong_ordering::less},
      {"index after remote archive", RemoteKparSource{"z", 9, d}, IndexKparSource{"a", 1, d},
       std::strong_ordering::less},
      {"size before digest", LocalKparSource{"a", 2, "a"}, LocalKparSource{"a", 10, "0"}, std::strong_ordering::less},
      {"digest as given", LocalKparSource{"a", 2, "B"}, LocalKparSource{"a", 2, "a"}, std::strong_ordering::less},
      {"URLs as text", RemoteGitSource{"https://h/a-b"}, RemoteGitSource{"https://h/a/b"}, std::strong_ordering::less},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_lock_sources(c.a, c.b), c.expected) << c.what;
    // Swapping the arguments must mirror the result: `0 <=> expected` turns less into greater and
    // leaves equal as it is.
    EXPECT_EQ(compare_lock_sources(c.b, c.a), 0 <=> c.expected) << c.what;
  }
}

TEST(LockOrder, Projects) {
  struct Case {
    const char* what;
    std::vector<Project> in;
    std::vector<std::string> out;
  };
  // Three projects that differ in publisher or usages but share name and version; since those two
  // fields take no part in sorting, they count as equal.
  Project with_pub = named("p");
  with_pub.publisher = "z";
  Project with_usage = named("p");
  with_usage.usages = {"u"};
  // These two differ in their exports alone. The name list printed by `names` cannot show which
  // came first, so the end of the test looks at the exports.
  Project exp_b = named("q"), exp_a = named("q");
  exp_b.exports = {"b"};
  exp_a.exports = {"a"};
  Project id_b = named("r", "b"), id_a = named("r", "a");
  id_b.identifiers = {"y"};
  id_a.identifiers = {"x"};
  // Versions are sorted as text, so `1.10.0` comes before `1.9.0`: the first difference is `1`
  // against `9`. In the next row the name `a` wins although its version is the higher one.
  const Case cases[] = {
      {"none", {}, {}},
      {"versions as text", {named("p", "1.9.0"), named("p", "1.10.0")}, {"p@1.10.0", "p@1.9.0"}},
      {"names first", {named("b", "0"), named("a", "9")}, {"a@9", "b@0"}},
      {"publisher and usages take no part", {with_pub, with_usage, named("p")}, {"p@1.0.0", "p@1.0.0", "p@1.0.0"}},
      {"exports before identifiers and version", {exp_b, exp_a}, {"q@1.0.0", "q@1.0.0"}},
      {"identifiers before version", {id_a, id_b}, {"r@a", "r@b"}},
  };
  for (const Case& c : cases) {
    Lock lock = Lock::create();
    lock.project = c.in;
    const Lock out = canonicalize_lock(lock);
    EXPECT_EQ(names(out), c.out) << c.what;
  }
  // Stability: equal projects keep their incoming order.
  Lock lock = Lock::create();
  lock.project = {with_pub, with_usage, named("p")};
  EXPECT_EQ(canonicalize_lock(lock).project, lock.project);
  lock.project = {exp_b, exp_a};
  EXPECT_EQ(canonicalize_lock(lock).project[0].exports, std::vector<std::string>{"a"});
}

TEST(LockOrder, ListsAndDigests) {
  Project p = named("p");
  // Exports are sorted and keep their duplicate, usages are sorted, but identifiers stay as they
  // were given, `b` before `a`.
  p.exports = {"b", "a", "b"};
  p.identifiers = {"b", "a"};
  p.usages = {"z", "y"};
  // Both digests share 63 letters and differ in the last. As bytes `F` (0x46) is below `b` (0x62),
  // while the lower-cased `f` (0x66) is above it, so the result shows whether sorting or
  // lower-casing came first.
  const std::string upper = std::string(63, 'a') + "F", lower_b = std::string(63, 'a') + "b";
  p.sources = {RemoteGitSource{"https://g"}, LocalKparSource{"k", 1, lower_b}, LocalKparSource{"k", 1, upper},
               LocalSrcSource{"s", "ABC"}, EditableSource{"."}};
  Lock lock = Lock::create();
  lock.project = {p};
  const Project out = canonicalize_lock(lock).project[0];
  EXPECT_EQ(out.exports, (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(out.identifiers, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(out.usages, (std::vector<std::string>{"y", "z"}));
  // Ordered by the digests as given (F before b), then lower-cased: the
  // final digests stand in descending order.
  const std::vector<Source> expected = {EditableSource{"."}, LocalSrcSource{"s", "abc"},
                                        LocalKparSource{"k", 1, std::string(63, 'a') + "f"},
                                        LocalKparSource{"k", 1, lower_b}, RemoteGitSource{"https://g"}};
  EXPECT_EQ(out.sources, expected);
}

}  // namespace
}  // namespace kestro::lock::lock_order_test
