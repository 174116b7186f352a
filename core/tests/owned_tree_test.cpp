// The owned-tree handle: nothing it writes or removes lies outside the tree,
// whatever links the tree or its root hold, and walks of any depth run on a
// small thread stack.
#include "kestro/utils/owned_tree.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kestro/utils/interrupt.hpp"
#include "test_support.hpp"

namespace kestro::owned_tree_test {
namespace {

// `lstat` looks at the name itself, so a link counts as present even when its target is missing,
// where `fs::exists` would follow it. Any failure of the call counts as absent.
bool exists_no_follow(const fs::path& path) {
  struct ::stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// `depth` nested directories `d/d/d/...` below `root`, a file in the last.
std::string make_deep(const fs::path& root, int depth) {
  // For a depth of 3 the result is `d/d/d`: relative to `root` and without the file, so callers
  // append `f` themselves.
  std::string relative;
  fs::path at = root;
  for (int i = 0; i < depth; ++i) {
    at /= "d";
    relative += i == 0 ? "d" : "/d";
    EXPECT_EQ(::mkdir(at.c_str(), 0777), 0);
  }
  write_text(at / "f", "x");
  return relative;
}

// A trailing `/` or `/.` makes the system resolve a link before a check on the last name can see
// it, so these spellings are tried next to the plain one. All three must be refused, for opening
// and for creating alike.
TEST(OwnedTree, RefusesALinkAtTheRootNamingItsTarget) {
  TempDir dir;
  fs::create_directories(dir.path() / "other");
  fs::create_directory_symlink("other", dir.path() / "env");
  for (const fs::path& spelled : {dir.path() / "env", dir.path() / "env/", dir.path() / "env/."}) {
    auto opened = OwnedTree::open(spelled);
    ASSERT_FALSE(opened) << spelled;
    EXPECT_NE(opened.error().message().find("is a symbolic link (to `other`), which is not followed"),
              std::string::npos)
        << opened.error().message();
    EXPECT_FALSE(OwnedTree::open_or_create(spelled));
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "other"));
}

// A root the user names is resolved once, its links followed, then opened
// by where it leads; a target a command makes keeps refusing a link at
// its own name.
TEST(OwnedTree, ResolvesTheLinksOfARootTheUserNames) {
  TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directories(real / "root");
  fs::create_directory_symlink("real/root", dir.path() / "lnk");
  // `lnk` puts the link at the root itself, `via` puts it above the root, and `dangling` leads to
  // a name that does not exist.
  fs::create_directory_symlink("real", dir.path() / "via");
  fs::create_symlink("real/nowhere", dir.path() / "dangling");
  // Kept open to the end of the test, because the `/proc/self/fd` case names this descriptor by
  // its number and would lead nowhere once it is closed.
  const UniqueFd held(::open((real / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  // The temporary directory may itself lie behind a link, so the expected paths are built from the
  // canonical form.
  const fs::path canonical = fs::canonical(real);
  struct Case {
    fs::path spelled;
    std::optional<fs::path> resolved;  // none: opening it is refused as a link
  };
  const Case cases[] = {
      {dir.path() / "lnk", canonical / "root"},
      {dir.path() / "lnk/", canonical / "root"},
      {dir.path() / "lnk/.", canonical / "root"},
      {dir.path() / "via/root", canonical / "root"},
      {dir.path() / "via/new/sub", canonical / "new/sub"},
      {dir.path() / "via/new/", canonical / "new"},
      {fs::path("/proc/self/fd") / std::to_string(held.get()), canonical / "root"},
      {dir.path() / "dangling", std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path resolved = resolve_user_root(c.spelled);
    auto opened = OwnedTree::open_user_root(c.spelled);
    if (c.resolved) {
      EXPECT_EQ(resolved, *c.resolved) << c.spelled;
      // `new/sub` and `new` do not exist yet at this point, so for them only the resolved path is
      // checked; creating them comes after the table.
      if (fs::exists(*c.resolved)) {
        ASSERT_TRUE(opened) << c.spelled << ": " << opened.error().message();
        // The handle reports the path as the user spelled it, not the resolved one, although it
        // was opened by where the links lead.
        EXPECT_EQ(opened->path(), c.spelled);
      }
    } else {
      ASSERT_FALSE(opened) << c.spelled;
      EXPECT_NE(opened.error().message().find("which is not followed; replace the link by a directory"),
                std::string::npos)
          << opened.error().message();
    }
  }
  // Made through the link above and through a link at the root itself;
  // nothing made where the dangling link leads.
  ASSERT_TRUE(OwnedTree::open_user_root_or_create_all(dir.path() / "via/new/sub"));
  // Both `new` and `sub` were missing, and they were made in `real`, where `via` leads.
  EXPECT_TRUE(fs::is_directory(real / "new/sub"));
  ASSERT_TRUE(OwnedTree::open_user_root_or_create_all(dir.path() / "lnk"));
  EXPECT_FALSE(OwnedTree::open_user_root_or_create(dir.path() / "dangling"));
  EXPECT_FALSE(OwnedTree::open_user_root_or_create_all(dir.path() / "dangling"));
  EXPECT_FALSE(fs::exists(real / "nowhere"));
  // The same from a relative spelling.
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process. It is put back before the assertion below,
  // since a failing one would leave the test and strand later tests in a directory that is about
  // to go.
  fs::current_path(dir.path());
  auto relative = OwnedTree::open_user_parent("lnk/file.kpar");
  fs::current_path(before);
  ASSERT_TRUE(relative);
  // The parent of `lnk/file.kpar` is opened, through the link, and keeps its relative spelling.
  // The file itself does not exist and need not.
  EXPECT_EQ(relative->path(), "lnk");
}

TEST(OwnedTree, OpensOrCreatesTheRoot) {
  TempDir dir;
  bool created = false;
  auto made = OwnedTree::open_or_create(dir.path() / "out", &created);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(created);
  // The same flag is passed again while it still holds true, so the check below proves that the
  // call sets it to false and does not merely leave it alone.
  auto again = OwnedTree::open_or_create(dir.path() / "out", &created);
  ASSERT_TRUE(again);
  EXPECT_FALSE(created);
  EXPECT_FALSE(OwnedTree::open(dir.path() / "missing"));
}

// The files in `victim` start out as "keep", so a write that got through would show as changed
// bytes and a removal as a missing file. They are read only at the end, after every call has had
// its chance to do harm.
TEST(OwnedTree, NoWriteOrRemovalGoesThroughALink) {
  TempDir dir;
  fs::create_directories(dir.path() / "root/real");
  fs::create_directories(dir.path() / "victim/sub");
  write_text(dir.path() / "victim/file", "keep");
  write_text(dir.path() / "victim/sub/file", "keep");
  fs::create_directory_symlink("../victim", dir.path() / "root/away");
  fs::create_symlink("../victim/file", dir.path() / "root/file-link");
  auto tree = OwnedTree::open(dir.path() / "root");
  ASSERT_TRUE(tree);
  // Every call that names a path through the directory link fails.
  EXPECT_FALSE(tree->write_atomic("away/file", "bad"));
  EXPECT_FALSE(tree->write_directly("away/new", "bad"));
  EXPECT_FALSE(tree->create_dirs("away/sub/deeper"));
  EXPECT_FALSE(tree->create_dir("away/x"));
  EXPECT_FALSE(tree->remove_file("away/file"));
  EXPECT_FALSE(tree->remove_all("away/sub"));
  EXPECT_FALSE(tree->rename("real", "away/real"));
  EXPECT_FALSE(tree->subtree("away"));
  EXPECT_FALSE(tree->open_file("away/file", O_RDONLY));
  EXPECT_FALSE(tree->writer("away/file"));
  // Leaving the root by `..` is refused as well, with no link involved.
  EXPECT_FALSE(tree->remove_all("../victim"));
  EXPECT_FALSE(tree->write_atomic("../victim/file", "bad"));
  auto refused = tree->write_atomic("away/sub/file", "bad");
  ASSERT_FALSE(refused);
  // The message names the link on the way, `root/away`, and not the file that was asked for,
  // `away/sub/file`.
  EXPECT_NE(refused.error().message().find("/root/away` is a symbolic link (to `../victim`)"), std::string::npos)
      << refused.error().message();
  // A link at the named place itself: an atomic write replaces it, a
  // removal takes the link, and neither touches what it leads to.
  ASSERT_TRUE(tree->write_atomic("file-link", "mine"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "root/file-link"));
  ASSERT_TRUE(tree->remove_all("away"));
  EXPECT_FALSE(exists_no_follow(dir.path() / "root/away"));
  EXPECT_EQ(read_bytes(dir.path() / "victim/file"), "keep");
  EXPECT_EQ(read_bytes(dir.path() / "victim/sub/file"), "keep");
  EXPECT_TRUE(fs::is_directory(dir.path() / "root/real"));
}

TEST(OwnedTree, WritesRenamesAndRemovesBelowTheRoot) {
  TempDir dir;
  auto tree = OwnedTree::open_or_create(dir.path() / "root");
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->create_dirs("a/b/c"));
  ASSERT_TRUE(tree->create_dirs("a/b/c"));  // already there
  ASSERT_TRUE(tree->write_atomic("a/b/c/f", "one"));
  EXPECT_EQ(read_bytes(dir.path() / "root/a/b/c/f"), "one");
  // With `Keep` an existing file is an error, `EEXIST`. The bytes read after the rename below are
  // still "one", so the refused "two" did not land.
  auto kept = tree->write_atomic("a/b/c/f", "two", ExistingFile::Keep);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().io().code(), EEXIST);
  ASSERT_TRUE(tree->write_directly("a/g", "direct"));
  auto writer = tree->writer("a/h", ExistingFile::Replace, 0600, Durability::Unflushed);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write("streamed"));
  // `commit` is called on the moved writer, which is spent by it; the file is read under its final
  // name only afterwards.
  ASSERT_TRUE(std::move(*writer).commit());
  EXPECT_EQ(read_bytes(dir.path() / "root/a/h"), "streamed");
  // Compared as a whole and not bit by bit, so a permission beyond the 0600 asked for would fail
  // the test.
  EXPECT_EQ(fs::status(dir.path() / "root/a/h").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Both names are relative to the root: the directory moves up from `a` with all it holds, which
  // leaves only `g` and `h` to be listed there.
  ASSERT_TRUE(tree->rename("a/b", "b2"));
  EXPECT_EQ(read_bytes(dir.path() / "root/b2/c/f"), "one");
  auto listed = tree->list("a");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);  // g, h
  auto sub = tree->subtree("b2");
  ASSERT_TRUE(sub);
  // A subtree is a handle of its own: its path includes `b2`, and the names given to it, such as
  // `c` below, start from there.
  EXPECT_EQ(sub->path(), dir.path() / "root/b2");
  ASSERT_TRUE(sub->remove_all("c"));
  EXPECT_FALSE(exists_no_follow(dir.path() / "root/b2/c"));
  EXPECT_TRUE(tree->remove_all("nothing/here"));  // missing is done
}

// `root` without a trailing `.`.
fs::path spelled_dir(const fs::path& root) { return root.filename() == "." ? root.parent_path() : root; }

// The root one open_or_create made goes again by its name, as spelled; a
// link standing at that name, or a directory with something in it, stays.
TEST(OwnedTree, RemovesAnEmptyRootWithoutFollowingALink) {
  TempDir dir;
  fs::create_directories(dir.path() / "other");
  fs::create_directory_symlink("other", dir.path() / "link");
  fs::create_directories(dir.path() / "full");
  write_text(dir.path() / "full/f", "kept");
  struct Case {
    fs::path root;
    bool removed;
  };
  for (const Case& c : {Case{dir.path() / "made", true}, Case{dir.path() / "made2/.", true},
                        Case{dir.path() / "link", false}, Case{dir.path() / "full", false},
                        Case{dir.path() / "missing", false}}) {
    SCOPED_TRACE(c.root.string());
    if (c.removed) {
      // `made2/.` cannot be created under that spelling while `made2` is missing, so the directory
      // is made without the dot and then removed with it. The cases that expect a refusal use what
      // was set up above, or nothing at all for `missing`.
      ASSERT_TRUE(fs::create_directory(spelled_dir(c.root)));
    }
    auto removed = OwnedTree::remove_root(c.root);
    EXPECT_EQ(removed.has_value(), c.removed);
    if (!removed) {
      // A link, a directory with content and a missing name are refused for different reasons, yet
      // all surface as the same kind of error.
      EXPECT_TRUE(removed.error().holds<FsIoError::RmDir>()) << removed.error().message();
    }
    // Matters only for the cases that expect a removal; `full` is left standing and may still be
    // opened.
    EXPECT_FALSE(OwnedTree::open(c.root) && c.removed);
  }
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "other"));
  EXPECT_EQ(read_bytes(dir.path() / "full/f"), "kept");
}

// Fresh directories below the root get names of their own, private to
// their maker; a link on the way to where one is made is refused.
TEST(OwnedTree, MakesFreshDirectoriesBelowTheRoot) {
  TempDir dir;
  fs::create_directories(dir.path() / "root/sub");
  fs::create_directories(dir.path() / "victim");
  fs::create_directory_symlink("../victim", dir.path() / "root/away");
  auto tree = OwnedTree::open(dir.path() / "root");
  ASSERT_TRUE(tree);
  std::set<fs::path> made;
  for (int i = 0; i < 20; ++i) {
    // The parent and the prefix are the same each time, so only the random part can keep the
    // twenty names apart. The set counts them at the end, where a repeated name would make it
    // smaller.
    auto fresh = tree->create_fresh_dir("sub", ".x-");
    ASSERT_TRUE(fresh) << fresh.error().message();
    // The result is relative to the root of the tree, so it has to be joined to `root` before it
    // is looked up on disk.
    EXPECT_EQ(fresh->parent_path(), "sub");
    // The 3 is the length of the prefix `.x-`; the rest of the name is the random part.
    EXPECT_EQ(fresh->filename().native().size(), 3 + OwnedTree::kFreshDirRandom);
    EXPECT_TRUE(fresh->filename().native().starts_with(".x-"));
    // Exactly 0700: the owner may do everything, group and others nothing.
    EXPECT_EQ(fs::status(dir.path() / "root" / *fresh).permissions() & fs::perms::all, fs::perms::owner_all);
    made.insert(*fresh);
  }
  EXPECT_EQ(made.size(), 20u);
  auto at_root = tree->create_fresh_dir(".", "t");
  ASSERT_TRUE(at_root);
  EXPECT_TRUE(fs::is_directory(dir.path() / "root" / *at_root));
  auto refused = tree->create_fresh_dir("away", ".x-");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().holds<FsIoError::MkDir>());
  EXPECT_TRUE(fs::is_empty(dir.path() / "victim"));
}

// A file copied from one tree into another keeps its bytes and permission
// bits and replaces what stood there; a link at either end is refused.
TEST(OwnedTree, CopiesAFileBetweenTrees) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  write_text(dir.path() / "a/f", "content");
  ::chmod((dir.path() / "a/f").c_str(), 0640);
  // Longer than the new content on purpose: if the copy wrote over the file without cutting it,
  // the tail of the old text would remain after "content".
  write_text(dir.path() / "b/old", "a longer previous content");
  write_text(dir.path() / "outside", "keep");
  fs::create_symlink("../outside", dir.path() / "a/link");
  fs::create_symlink("../outside", dir.path() / "b/link");
  auto a = OwnedTree::open(dir.path() / "a");
  auto b = OwnedTree::open(dir.path() / "b");
  ASSERT_TRUE(a && b);
  for (const char* to : {"new", "old"}) {
    auto copied = a->copy_file("f", *b, to);
    ASSERT_TRUE(copied) << copied.error().message();
    // The result is the number of bytes copied, 7 for "content".
    EXPECT_EQ(*copied, 7u);
    EXPECT_EQ(read_bytes(dir.path() / "b" / to), "content");
    EXPECT_EQ(fs::status(dir.path() / "b" / to).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  // The first pair has the link as the source, the second as the destination.
  for (const auto& [from, to] : {std::pair{"link", "x"}, std::pair{"f", "link"}}) {
    auto refused = a->copy_file(from, *b, to);
    ASSERT_FALSE(refused) << from << " " << to;
    EXPECT_TRUE(refused.error().holds<FsIoError::CopyFile>()) << refused.error().message();
  }
  EXPECT_EQ(read_bytes(dir.path() / "outside"), "keep");
  // The refused source must not leave an empty destination behind.
  EXPECT_FALSE(fs::exists(dir.path() / "b/x"));
}

// With 1000 levels and a stack of 256 KiB there are about 262 bytes for each level, too little for
// a call frame per directory plus its path handling. A walk that recursed would run out of stack,
// so this test holds copying and removing to an approach whose stack use does not grow with depth.
TEST(OwnedTree, DeepTreesOnASmallStack) {
  TempDir dir;
  fs::create_directories(dir.path() / "root");
  const std::string deep = make_deep(dir.path() / "root", 1000);
  auto tree = OwnedTree::open(dir.path() / "root");
  ASSERT_TRUE(tree);
  // Carries the first failure out of the lambda, as a fatal assertion in there would leave only
  // the lambda and not the test. Each step returns at once when it fails, so the removal runs only
  // after a complete copy.
  std::string failure;
  on_small_stack(256 * 1024, [&] {
    auto staging = OwnedTree::open_or_create(dir.path() / "copy");
    if (!staging) return void(failure = staging.error().message());
    if (auto copied = tree->copy_tree("d", *staging, "d"); !copied) return void(failure = copied.error().message());
    if (auto removed = tree->remove_all("d"); !removed) return void(failure = removed.error().message());
  });
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(exists_no_follow(dir.path() / "root/d"));
  // The copy is read after the original is gone, at the full depth, so the file in the innermost
  // directory was really carried over.
  EXPECT_EQ(read_bytes(dir.path() / "copy" / deep / "f"), "x");
}

TEST(OwnedTree, ClearingGoesOnPastFailuresAndStopsWhenAsked) {
  TempDir dir;
  fs::create_directories(dir.path() / "root/t/x");
  fs::create_directories(dir.path() / "outside");
  write_text(dir.path() / "outside/keep", "k");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "root/t/link");
  for (int i = 0; i < 10; ++i) write_text(dir.path() / "root/t" / std::to_string(i), "x");
  auto tree = OwnedTree::open(dir.path() / "root");
  ASSERT_TRUE(tree);
  int asked = 0;
  // The callback says no three times and yes from the fourth call on, so the clearing begins and
  // is then cut short. A stop asked for makes the call report failure.
  EXPECT_FALSE(tree->clear_contents("t", {}, [&] { return ++asked > 3; }));
  // Asked to stop from the start, the removal gives the interruption as its error and leaves `t`
  // in place, which the clearing below needs.
  auto removed = tree->remove_all("t", [] { return true; });
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().io().message(), std::string(kInterruptedText));
  std::vector<OwnedTree::RemoveFailure> failures;
  EXPECT_TRUE(tree->clear_contents("t", [&](const OwnedTree::RemoveFailure& f) { failures.push_back(f); }));
  EXPECT_TRUE(failures.empty());
  // Clearing takes the contents and keeps `t` itself; `is_empty` would throw if the directory were
  // gone.
  EXPECT_TRUE(fs::is_empty(dir.path() / "root/t"));
  // `t/link` went as a link, and the directory it led to kept its file.
  EXPECT_EQ(read_bytes(dir.path() / "outside/keep"), "k");
}

// A link standing at a name is followed while its chain stays below the
// root; one leading out (relative or absolute), or through a link on the
// way, is refused naming the link and its target.
TEST(OwnedTree, FollowsLinksAtANameOnlyWhileTheyStayInside) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(dir.path() / "outside");
  fs::create_symlink("sub/file", root / "inner");
  // A relative target counts from the directory that holds the link, so `sub/up` leads to `inner`
  // in the root. `sub/chain` therefore goes over `sub/up` and `inner` to `sub/file`, three links
  // in a row.
  fs::create_symlink("../inner", root / "sub" / "up");
  fs::create_symlink("up", root / "sub" / "chain");
  fs::create_symlink("missing", root / "dangling");
  fs::create_symlink("../outside/file", root / "out");
  fs::create_symlink(dir.path() / "outside" / "file", root / "absolute_out");
  fs::create_symlink(root / "sub" / "file", root / "absolute_in");
  // Ends at `sub/file` inside the root, but its second `..` steps above the root on the way. It is
  // refused for that step, wherever it ends.
  fs::create_symlink("sub/../../root/sub/file", root / "escaping_detour");
  fs::create_symlink("loop", root / "loop");
  auto tree = OwnedTree::open(root);
  ASSERT_TRUE(tree) << tree.error().message();
  struct Case {
    const char* name;
    const char* expected;  // the path below the root, or empty for a refusal
    const char* refused_link;
  } cases[] = {
      {"plain", "plain", nullptr},
      {"inner", "sub/file", nullptr},
      {"sub/chain", "sub/file", nullptr},
      {"dangling", "missing", nullptr},
      {"absolute_in", "sub/file", nullptr},
      {"out", "", "out"},
      {"absolute_out", "", "absolute_out"},
      {"escaping_detour", "", "escaping_detour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto followed = tree->follow_inside(c.name);
    if (c.refused_link == nullptr) {
      ASSERT_TRUE(followed) << followed.error().message();
      // The answer is relative to the root, even for `absolute_in`, whose target is absolute.
      // `sub/file` and `missing` were never created, so the last target need not exist.
      EXPECT_EQ(*followed, fs::path(c.expected));
    } else {
      ASSERT_FALSE(followed);
      EXPECT_EQ(followed.error().io().message(), link_refusal_text(root / c.refused_link, LinkStandsFor::File));
    }
  }
  auto loop = tree->follow_inside("loop");
  ASSERT_FALSE(loop);
  // A link to itself never reaches a name, so it ends with `ELOOP` instead of running on.
  EXPECT_EQ(loop.error().io().code(), ELOOP);
  EXPECT_FALSE(exists_no_follow(dir.path() / "outside" / "file"));
}

// Only the temporaries of the named file go, never through a link, never a
// temporary its writer still holds.
TEST(OwnedTree, RemovesAbandonedTemporariesBelowTheRoot) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(dir.path() / "outside");
  // Its name fits the pattern of an abandoned temporary, so it would be removed if either the link
  // at `sub` or the directory link `linked` were followed.
  write_text(dir.path() / "outside" / "a.json.tmp000000000001", "outside");
  write_text(root / "sub" / "a.json.tmp000000000002", "left");
  write_text(root / "sub" / "a.json.tmp000000000003", "held");
  write_text(root / "sub" / "b.json.tmp000000000004", "another file's");
  fs::create_symlink(dir.path() / "outside" / "a.json.tmp000000000001", root / "sub" / "a.json.tmp000000000005");
  fs::create_symlink(dir.path() / "outside", root / "linked");
  const int held = ::open((root / "sub" / "a.json.tmp000000000003").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock stands for a writer still at work. An `flock` lock belongs to the open file and not
  // to the process, so it also holds off a second open of the same file made within this test.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto tree = OwnedTree::open(root);
  ASSERT_TRUE(tree) << tree.error().message();
  tree->remove_abandoned_temps("sub", "a.json");
  // Goes through a link on purpose. Nothing is reported back here, so the proof is the file
  // outside, read at the end.
  tree->remove_abandoned_temps("linked", "a.json");
  ::close(held);
  EXPECT_FALSE(exists_no_follow(root / "sub" / "a.json.tmp000000000002"));
  EXPECT_TRUE(exists_no_follow(root / "sub" / "a.json.tmp000000000003"));
  EXPECT_TRUE(exists_no_follow(root / "sub" / "b.json.tmp000000000004"));
  // A link whose own name matches is left alone too, not just its target.
  EXPECT_TRUE(exists_no_follow(root / "sub" / "a.json.tmp000000000005"));
  EXPECT_EQ(read_bytes(dir.path() / "outside" / "a.json.tmp000000000001"), "outside");
}

}  // namespace
}  // namespace kestro::owned_tree_test
