// A workspace member's paths as the workspace root sees them, over real
// directories and links: every answer taken against the root must lead
// where the text taken against the member leads.
#include "kestro/env/member_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace kestro::env::member_path_test {
namespace {

namespace fs = std::filesystem;

// tmp/ws holds the members `app` and `apps/nested` and the project `lib`;
// `ws/links/far` is a link to `far/sub`, `ws/out` a member that is a link to
// `far/sub` too, `wslink` a link to `ws`; `other` lies beside the workspace.
struct Layout {
  TempDir tmp;
  fs::path ws = tmp.path() / "ws";
  Layout() {
    for (const char* dir : {"ws/app", "ws/apps/nested", "ws/lib", "ws/links", "other", "far/sub", "far/lib"})
      fs::create_directories(tmp.path() / dir);
    fs::create_directory_symlink(tmp.path() / "far" / "sub", ws / "links" / "far");
    fs::create_directory_symlink(tmp.path() / "far" / "sub", ws / "out");
    fs::create_directory_symlink(ws, tmp.path() / "wslink");
  }
};

TEST(MemberPathFromRoot, NamesWhatTheMemberMeantFromTheRoot) {
  const Layout l;
  const fs::path& ws = l.ws;
  const fs::path tmp = l.tmp.path();
  const std::string abs = (ws / "lib").string();
  struct Case {
    const char* what;
    fs::path member;
    fs::path root;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a member's sibling", ws / "app", ws, "../lib", "lib"},
      {"repeated separators and a trailing one", ws / "app", ws, "..//lib/", "lib"},
      {"a path inside the member", ws / "app", ws, "./vendor/lib", "app/vendor/lib"},
      {"a nested member's sibling", ws / "apps/nested", ws, "../../lib", "lib"},
      {"a nested member itself", ws / "apps/nested", ws, ".", "apps/nested"},
      {"the root itself keeps the text", ws, ws, "./lib", "./lib"},
      {"the root's own path", ws, ws, ".", "."},
      {"an editable sibling outside the workspace", ws / "app", ws, "../../other", "../other"},
      {"a path above the root's parent", ws / "app", ws, "../../../x", "../../x"},
      {"an absolute path", ws / "app", ws, abs, abs},
      // Taken lexically, `links/far/..` would be `links`; it is `far`.
      {"a link followed by `..`", ws / "app", ws, "../links/far/../lib", "links/far/../lib"},
      // The member's `..` is the link target's parent, not the root.
      {"a member that is a link out of the workspace", ws / "out", ws, "../lib", "../far/lib"},
      {"a member reached through a link", tmp / "wslink" / "app", ws, "../lib", "lib"},
      {"a root reached through a link", ws / "app", tmp / "wslink", "../lib", "lib"},
      {"a member that cannot be resolved", ws / "missing", ws, "../lib", "../lib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = member_path_from_root(c.text, c.member, c.root);
    EXPECT_EQ(got, c.expected);
    // Where both exist, the root's text leads where the member's does.
    std::error_code ec;
    if (fs::exists(c.member / c.text, ec) && !fs::path(got).is_absolute()) {
      EXPECT_TRUE(fs::equivalent(c.root / got, c.member / c.text, ec)) << got;
    }
  }
}

TEST(MemberDirFromRoot, FollowsLinksOnBothSides) {
  const Layout l;
  const fs::path& ws = l.ws;
  EXPECT_EQ(member_dir_from_root(ws / "apps" / "nested", ws), "apps/nested");
  EXPECT_EQ(member_dir_from_root(ws, ws), ".");
  EXPECT_EQ(member_dir_from_root(l.tmp.path() / "wslink" / "app", ws), "app");
  EXPECT_EQ(member_dir_from_root(ws / "out", l.tmp.path() / "wslink"), "../far/sub");
  EXPECT_EQ(member_dir_from_root(l.tmp.path() / "other", ws), "../other");
  EXPECT_EQ(member_dir_from_root(ws / "missing", ws), std::nullopt);
}

// One spelling per member path: `./app`, `app/` and `app` are one member
// (a workspace flag in `env.toml`, the member a lock is made for).
TEST(NormalMemberPath, OneSpellingPerMember) {
  struct Case {
    const char* text;
    const char* normal;
  };
  const Case cases[] = {
      {"app", "app"},
      {"./app", "app"},
      {"app/", "app"},
      {".//app//", "app"},
      {"apps/./nested", "apps/nested"},
      {"tools/../gen", "gen"},
      {".", "."},
      {"./", "."},
      {"", "."},
      {"app/..", "."},
      {"../other", "../other"},
      {"../../x/../y", "../../y"},
      {"/ws/./app/", "/ws/app"},
      {"/ws/../..", "/"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_member_path(c.text), c.normal) << c.text;
  EXPECT_TRUE(same_member_path("./app", "app"));
  EXPECT_TRUE(same_member_path("app/", "./app"));
  EXPECT_FALSE(same_member_path("app", "apps"));
  EXPECT_FALSE(same_member_path("app", "/app"));
  EXPECT_FALSE(same_member_path("../app", "app"));
}

}  // namespace
}  // namespace kestro::env::member_path_test
