/*
 * Checks how file globs are translated into regular expressions and what is decided with them. A
 * pattern without wildcards must come back as a plain path; any other gives a CompiledGlob, a root
 * to walk from with an expression for the paths below it and sometimes one for directories to
 * enter. The tests compare the expression text first and then the answers for given paths.
 * Exclusion sets are tested apart, because they search inside a whole path and then ask whether
 * the match covers whole components.
 */
#include "kestro/modeler/glob.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/relative_cost.hpp"
#include "test_support.hpp"

namespace kestro::modeler::glob_test {
namespace {

// The reference points into the argument, so callers keep the translation in a named variable for
// as long as they use the glob. A pattern that came back as a literal path would make std::get
// throw.
const CompiledGlob& as_glob(const std::expected<GlobPattern, GlobError>& translated) {
  EXPECT_TRUE(translated.has_value()) << translated.error().message();
  return std::get<CompiledGlob>(*translated);
}

TEST(Glob, PatternsWithoutWildcardsAreLiteralPaths) {
  // HOME is fixed so that the `~` row does not depend on the machine running the test.
  ScopedEnv env({{"HOME", std::optional<std::string>("/home/u")}});
  struct Case {
    std::string pattern, literal;
  };
  // A literal result is not the pattern's own text: the leading `./` is dropped, `~` is replaced,
  // and escaped brackets become ordinary ones, so `a\[1\].sysml` names the file `a[1].sysml`.
  const std::vector<Case> cases = {
      {"models/a.sysml", "models/a.sysml"},
      {"./models/a.sysml", "models/a.sysml"},
      {"a\\[1\\].sysml", "a[1].sysml"},
      {"~/m/a.sysml", "/home/u/m/a.sysml"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto translated = glob_to_regex(c.pattern);
    ASSERT_TRUE(translated.has_value()) << c.pattern;
    ASSERT_TRUE(std::holds_alternative<std::string>(*translated)) << c.pattern;
    EXPECT_EQ(std::get<std::string>(*translated), c.literal) << c.pattern;
  }
}

TEST(Glob, TranslatesTheRestAfterTheRoot) {
  struct Case {
    std::string pattern, root, regex;
    std::optional<std::string> directory;
  };
  const std::vector<Case> cases = {
      {"src/*.sysml", "src/", "[^./][^/]*\\.sysml", std::nullopt},
      {"**/*.sysml", "", "([^./][^/]*(/[^./][^/]*)*/?)?[^/]*\\.sysml", "([^./][^/]*(/[^./][^/]*)*/?)?"},
      {"models/**", "models/", "[^./][^/]*/?", std::nullopt},
      {"*/x/*.sysml", "", "[^./][^/]*/x/[^./][^/]*\\.sysml", "[^./][^/]*/x"},
      {"{a,b}.sysml", "", "(a|b)\\.sysml", std::nullopt},
      {"[!x].sysml", "", "[^x]\\.sysml", std::nullopt},
      {"[]a]", "", "[\\]a]", std::nullopt},
      {"[ab", "", "\\[ab", std::nullopt},
      {"a+b*", "", "a\\+b[^/]*/?", std::nullopt},
      {"a/b?/c/*.kerml", "a/", "b[^/]/c/[^./][^/]*\\.kerml", "b[^/]/c"},
      {"m/x\\*y*", "m/", "x\\*y[^/]*/?", std::nullopt},
      {"}{,]", "", "\\}\\{,\\]", std::nullopt},
      {"{a,[b,c]}", "", "(a|[b|c])", std::nullopt},
      // Which brace and class closes which opener.
      {"{a,{b,c}}", "", "(a|(b|c))", std::nullopt},
      {"{{a,b}", "", "\\{(a|b)", std::nullopt},
      {"{a}}", "", "(a)\\}", std::nullopt},
      {"}{a}", "", "\\}(a)", std::nullopt},
      {"{a\\}b}", "", "(a\\}b)", std::nullopt},
      {"{\\{a}", "", "(\\{a)", std::nullopt},
      {"{a,b}{", "", "(a|b)\\{", std::nullopt},
      {"{}", "", "()", std::nullopt},
      {"[a\\]b]", "", "[a\\]b]", std::nullopt},
      {"\\[a]", "", "\\[a\\]", std::nullopt},
      {"[!]]", "", "[^\\]]", std::nullopt},
      {"[a]]", "", "[a]\\]", std::nullopt},
      {"[]", "", "\\[\\]", std::nullopt},
      {"[!]", "", "\\[!\\]", std::nullopt},
      {"{[a],b}", "", "([a]|b)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto translated = glob_to_regex(c.pattern);
    const CompiledGlob& glob = as_glob(translated);
    EXPECT_EQ(glob.pattern, c.pattern);
    EXPECT_EQ(glob.root, c.root) << c.pattern;
    // An empty root has to give no walk_root at all, not an empty path.
    EXPECT_EQ(glob.walk_root, c.root.empty() ? std::nullopt : std::optional<fs::path>(c.root)) << c.pattern;
    ASSERT_TRUE(glob.path_regexes) << c.pattern;
    EXPECT_EQ(glob.path_regexes->source(), c.regex) << c.pattern;
    EXPECT_EQ(glob.dir_regexes ? std::optional(glob.dir_regexes->source()) : std::nullopt, c.directory) << c.pattern;
  }
}

// Each `{` and `[` finds its closer once: a long run of openers that
// nothing closes (or only the last) translates in time linear in its
// length, where each opener scanned the rest of the pattern (160,000 `{`
// took 18 s). Sixteen times the openers cost about sixteen times as much,
// far from the 256 times of a scan per opener.
TEST(Glob, ManyOpenersTranslateInLinearTime) {
  constexpr std::size_t small = 5'000, large = 80'000;
  const auto repeated = [](std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  struct Case {
    std::function<std::string(std::size_t)> pattern, regex;
  };
  // With a single closer at the end only the last opener pairs up: `{{{}` becomes two escaped
  // braces and `()`, hence n - 1. An escaped `\]` closes nothing, so there each `[` stays a
  // literal.
  const std::vector<Case> cases = {
      {[](std::size_t n) { return std::string(n, '{'); }, [&](std::size_t n) { return repeated("\\{", n); }},
      {[](std::size_t n) { return std::string(n, '['); }, [&](std::size_t n) { return repeated("\\[", n); }},
      {[](std::size_t n) { return std::string(n, '{') + "}"; },
       [&](std::size_t n) { return repeated("\\{", n - 1) + "()"; }},
      {[](std::size_t n) { return std::string(n, '[') + "\\]"; },
       [&](std::size_t n) { return repeated("\\[", n) + "\\]"; }},
  };
  for (const auto& c : cases) {
    // Both patterns are built ahead, so the measured call below spends its time on translation and
    // not on building strings.
    const std::string few = c.pattern(small), many = c.pattern(large);
    SCOPED_TRACE(many.substr(0, 20));
    for (const std::string* pattern : {&few, &many}) {
      const auto translated = glob_to_regex(*pattern);
      const CompiledGlob& glob = as_glob(translated);
      ASSERT_TRUE(glob.path_regexes);
      // Compared inside EXPECT_TRUE so that a mismatch does not print expressions of 160,000
      // characters.
      EXPECT_TRUE(glob.path_regexes->source() == c.regex(pattern == &few ? small : large));
    }
    EXPECT_TRUE(kestro::testing::grows_less_than_quadratically(
        small, large, [&](std::size_t n) { (void)glob_to_regex(n == small ? few : many); }));
  }
}

TEST(Glob, ExpandsTheHomeDirectory) {
  struct Case {
    std::optional<std::string> home, userprofile;
    std::string text, expanded;
  };
  // Only the `~` itself is replaced, so `~bob/x/` becomes `/home/ubob/x/` and no other user's home
  // is looked up. USERPROFILE serves when HOME is unset, with its backslashes turned into slashes;
  // with neither, `~` vanishes and leaves `/m/`. In `./a\b/` the prefix goes and the backslash
  // acts as an escape, which gives `ab/`.
  const std::vector<Case> cases = {
      {"/home/u", std::nullopt, "~/m/", "/home/u/m/"},
      {"/home/u", std::nullopt, "~bob/x/", "/home/ubob/x/"},
      {std::nullopt, "C:\\Users\\u", "~/m/", "C:/Users/u/m/"},
      {std::nullopt, std::nullopt, "~/m/", "/m/"},
      {"/home/u", std::nullopt, "./a\\b/", "ab/"},
      {"/home/u", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv env({{"HOME", c.home}, {"USERPROFILE", c.userprofile}});
    // The `<` already in the string shows that the expansion is appended and not assigned. The
    // returned number is the length of the whole string, hence the + 1 below.
    std::string out = "<";
    EXPECT_EQ(expand_tilde(c.text, out), c.expanded.size() + 1) << c.text;
    EXPECT_EQ(out, "<" + c.expanded) << c.text;
  }
  ScopedEnv env({{"HOME", std::optional<std::string>("/home/u")}});
  const auto translated = glob_to_regex("~/m/*.sysml");
  EXPECT_EQ(as_glob(translated).root, "/home/u/m/");
}

TEST(Glob, TakesInFilesAndEntersDirectoriesBelowTheRoot) {
  struct Case {
    std::string pattern;
    std::string below;  // the entry's path below the root
    bool is_dir;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"src/*.sysml", "a.sysml", false, true},
      {"src/*.sysml", ".a.sysml", false, false},
      {"src/*.sysml", "sub", true, false},
      {"src/*.sysml", "sub/a.sysml", false, false},
      {"**/*.sysml", "a.sysml", false, true},
      {"**/*.sysml", "x/y/a.sysml", false, true},
      {"**/*.sysml", "x/.h.sysml", false, true},
      {"**/*.sysml", "x", true, true},
      {"**/*.sysml", "x/y/z", true, true},
      {"**/*.sysml", ".git", true, false},
      {"**/*.sysml", "x/.hidden", true, false},
      {"**/a.sysml", "xa.sysml", false, true},
      {"models/**", "a.sysml", false, true},
      {"models/**", ".a.sysml", false, false},
      {"models/**", "sub", true, false},
      {"models/**", "sub/a.sysml", false, false},
      {"*/x/*.sysml", "a", true, true},
      {"*/x/*.sysml", "a/x", true, true},
      {"*/x/*.sysml", "a/y", true, false},
      {"*/x/*.sysml", "a/x/y", true, false},
      {"*/x/*.sysml", ".a", true, false},
      {"*/x/*.sysml", "a/x/b.sysml", false, true},
      {"*/x/*.sysml", "a/y/b.sysml", false, false},
      // A file below a directory that the directory part does not cut into
      // components: every directory on the way is entered.
      {"{a,b/c}/*.sysml", "b", true, true},
      {"{a,b/c}/*.sysml", "b/c", true, true},
      {"{a,b/c}/*.sysml", "d", true, false},
      {"a*/**/x/*.sysml", "ab/c", true, true},
      {"a*/**/x/*.sysml", "ab/c/x", true, true},
      {"a*/**/x/*.sysml", "ab/c/x/m.sysml", false, true},
      {"a*/**/x/*.sysml", "b", true, false},
      {"{x,y}.sysml", "y.sysml", false, true},
      {"[!x].sysml", "x.sysml", false, false},
      {"[!x].sysml", "y.sysml", false, true},
      // `?` and classes never stand for a separator; dots match themselves.
      {"a?b.sysml", "a/b.sysml", false, false},
      {"a*.sysml", "aXsysml", false, false},
      // The whole name must match: a line end after it is not ignored.
      {"*.sysml", "a.sysml\n", false, false},
  };
  // The paths are made up, so the answers rest on their text and on the is_dir flag.
  const fs::path root = "/w/root";
  for (const auto& c : cases) {
    const auto translated = glob_to_regex(c.pattern);
    const CompiledGlob& glob = as_glob(translated);
    EXPECT_EQ(glob_matches_under_root(root, glob, root / c.below, c.is_dir), c.taken)
        << c.pattern << " on " << c.below << (c.is_dir ? " (directory)" : "");
  }
  const auto translated = glob_to_regex("*.sysml");
  // `/w/rootx` begins with the same characters as the root but is not below it, so the root has to
  // end at a component border. A trailing slash on the root, as in the last check, makes no
  // difference.
  EXPECT_FALSE(glob_matches_under_root(root, as_glob(translated), "/w/rootx/a.sysml", false));
  EXPECT_FALSE(glob_matches_under_root(root, as_glob(translated), "/elsewhere/a.sysml", false));
  EXPECT_TRUE(glob_matches_under_root("/w/root/", as_glob(translated), "/w/root/a.sysml", false));
}

TEST(Glob, ExpressionsTheEngineRefusesAreGlobErrors) {
  // A class opened inside a brace group and closed after it leaves the
  // group unclosed in the expression.
  for (const std::string pattern : {"[{]}", "{[}]", "{{a,b}"}) {
    const auto translated = glob_to_regex(pattern);
    if (pattern == "{{a,b}") {
      // The outer brace has no match and stays a literal.
      EXPECT_TRUE(translated.has_value()) << pattern;
      continue;
    }
    ASSERT_FALSE(translated.has_value()) << pattern;
    const auto* invalid = translated.error().get_if<GlobError::InvalidExpression>();
    ASSERT_NE(invalid, nullptr) << pattern;
    EXPECT_EQ(invalid->pattern, pattern);
    EXPECT_TRUE(translated.error().message().starts_with("invalid glob pattern " + pattern + ": regex parse error: "))
        << translated.error().message();
  }
  // One refused pattern fails the whole set, even after a good one, and the error names the first
  // refused pattern although `{[}]` is refused as well.
  const auto set = build_exclusion_set({"ok", "[{]}", "{[}]"});
  ASSERT_FALSE(set.has_value());
  ASSERT_TRUE(set.error().holds<GlobError::InvalidExpression>());
  EXPECT_EQ(set.error().get_if<GlobError::InvalidExpression>()->pattern, "[{]}");
}

TEST(Glob, ErrorTexts) {
  const RegexError refused = RegexError::Refused{"unclosed character class", 9, "(?s)(?:a[)"};
  const std::pair<const Error*, std::string> cases[] = {
      {&refused, "regex parse error: unclosed character class at offset 9 of `(?s)(?:a[)`"},
  };
  const GlobError glob = GlobError::InvalidExpression{"a[", refused};
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(render_error_chain(*error), text);
    // The outer error puts its own words in front of the inner text, and that text must appear
    // once, not be repeated as a further link of the chain.
    EXPECT_EQ(render_error_chain(glob), "invalid glob pattern a[: " + text);
  }
}

TEST(Glob, ExclusionsMatchWholeComponents) {
  struct Case {
    std::string pattern, path;
    bool excluded;
  };
  // The pattern is searched for anywhere in the path, but the match counts only when it starts and
  // ends at component borders; in `/p/xbuild/a.sysml` it starts inside a name. The empty pattern
  // matches at the very start, which is a whole, empty component before a leading `/` but not
  // before `p`. The backslash in `a\b` is an escape, so that pattern means `ab` and does not match
  // `a/b`.
  const std::vector<Case> cases = {
      {"legacy", "/p/legacy/a.sysml", true},
      {"legacy", "/p/legacy.sysml", false},
      // Only the first occurrence counts, and it lies inside `oldlegacy`.
      {"legacy", "/p/oldlegacy/legacy/a.sysml", false},
      {"build/*.sysml", "/p/build/a.sysml", true},
      {"build/*.sysml", "/p/build/sub/a.sysml", false},
      {"build/*.sysml", "/p/xbuild/a.sysml", false},
      {"/p/build/*.sysml", "/p/build/a.sysml", true},
      {"/q/build/*.sysml", "/p/q/build/a.sysml", false},
      {"*.kerml", "/p/a.kerml", true},
      {"*.kerml", "/p/a.kerml.sysml", false},
      {"**/gen/**", "/p/x/gen/a.sysml", true},
      {"gen/**", "/p/gen/sub/a.sysml", true},
      {"a\\b", "/p/a/b", false},
      {"", "/p/a.sysml", true},
      {"", "p/a.sysml", false},
  };
  for (const auto& c : cases) {
    const auto set = build_exclusion_set({c.pattern});
    ASSERT_TRUE(set.has_value()) << c.pattern;
    // The function answers whether a path stays, the opposite of `excluded`, hence the negation.
    EXPECT_EQ(exclusion_keeps(*set, c.path), !c.excluded) << c.pattern << " on " << c.path;
  }
}

TEST(Glob, LongNamesAreDecidedExactly) {
  // Many stars before and after a letter every name has: each name is
  // decided, never given up on (a given-up include dropped a matching file,
  // a given-up exclusion kept one).
  const std::string pattern = "*a*a*a*a*a*a*a*a*b*a*a*a*a*a*a*c";
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  struct Case {
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {a(10) + "b" + a(188) + "c", true},
      {a(150) + "b" + a(48) + "c", true},
      {a(8) + "b" + a(6) + "c", false},  // the first star takes at least one character
      {a(9) + "b" + a(6) + "c", true},
      {a(198) + "bc", false},
      {a(199) + "c", false},
      {"b" + a(198) + "c", false},
      {a(100) + "b" + a(99), false},
      {"." + a(10) + "b" + a(187) + "c", false},
  };
  const auto translated = glob_to_regex(pattern);
  const CompiledGlob& glob = as_glob(translated);
  const auto set = build_exclusion_set({pattern});
  ASSERT_TRUE(set.has_value());
  const fs::path root = "/w/root";
  for (const Case& c : cases) {
    // The name with a leading dot fails both ways: the first star refuses the dot, and an
    // exclusion match could begin only after it, inside the component.
    EXPECT_EQ(glob_matches_under_root(root, glob, root / c.name, false), c.matches) << c.name;
    EXPECT_EQ(exclusion_keeps(*set, fs::path("/p") / c.name), !c.matches) << c.name;
    // Here the name is a directory; the stars do not cross a separator, so the match ends at the
    // `/` and still covers a whole component.
    EXPECT_EQ(exclusion_keeps(*set, fs::path("/p") / c.name / "m.sysml"), !c.matches) << c.name;
  }
}

TEST(Glob, MatchesArePreferredAsABacktrackingEngineWouldFindThem) {
  // The exclusion counts only the leftmost match, with the earlier
  // alternative and the longer repetition preferred; whether that one
  // covers whole components decides.
  struct Case {
    std::string pattern, path;
    bool excluded;
  };
  // The two orders of `a` and `ab` show that the first alternative that matches is taken, not the
  // longest. For `[a-c]` the first fitting character of `/p/b/m` is `b`, itself a whole component.
  const std::vector<Case> cases = {
      // `a` is preferred and ends inside the component `ab`.
      {"{a,ab}", "/p/ab/x", false},
      {"{ab,a}", "/p/ab/x", true},
      // The leftmost match begins inside `xa`, so the later `a` is not seen.
      {"a*", "/p/xa/a/m", false},
      {"[a-c]", "/p/b/m", true},
      // The leftmost match is the leading `/`, a whole (empty) component.
      {"[!a-c]", "/p/b/m", true},
      {"[[!x]]", "/p/b/m", true},
  };
  for (const auto& c : cases) {
    const auto set = build_exclusion_set({c.pattern});
    ASSERT_TRUE(set.has_value()) << c.pattern;
    EXPECT_EQ(exclusion_keeps(*set, c.path), !c.excluded) << c.pattern << " on " << c.path;
  }
}

}  // namespace
}  // namespace kestro::modeler::glob_test
