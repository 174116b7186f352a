/*
 * Checks how versions and version requirements are parsed, printed, ordered and matched, mostly by
 * running tables of texts through the parsers. Accepted texts are compared with their printed
 * form, rejected ones with the exact error message. Three orders are kept apart: the comparison
 * operators, which tell build metadata apart byte for byte, `compare_precedence`, which ignores
 * it, and `compare_version_order`, which ranks its digits by value. The requirement tests go from
 * parsing to `matches`, where pre-releases follow a rule of their own. The tests share no state.
 */
#include "kestro/utils/semver.hpp"

#include <gtest/gtest.h>

namespace kestro::semver::semver_test {
namespace {

TEST(SemverVersion, ValidVersionsRoundTrip) {
  // The edges of what is accepted: build metadata may have leading zeros (`001`), a pre-release
  // identifier may start with 0 if it also has letters (`0A`) or is just `0`, and
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit number.
  for (const char* text : {"1.2.3", "0.0.0", "1.2.3-rc.1+b5", "1.0.0-alpha-1.0", "1.0.0+001", "1.0.0-0A.is.legal",
                           "1.0.0-0", "18446744073709551615.0.0"}) {
    auto v = Version::parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error().message();
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = Version::parse("1.2.3-rc.1+b5").value();
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 2u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre(), "rc.1");
  EXPECT_EQ(v.build(), "b5");
}

// Three 8-byte numbers make 24 bytes, and an 8-byte pointer brings them to 32. There is no padding
// left to take another field, so adding one stops the build here.
static_assert(sizeof(Version) == 32, "three numbers and one pointer for both texts");

// The pre-release and the build metadata share one block: setting one keeps
// the other, and the same bytes on the other side of the `+` make another
// version.
TEST(SemverVersion, PreReleaseAndBuildAreSetApart) {
  auto v = Version::parse("1.2.3").value();
  // The steps build on one another. The build text is set first, so that setting the pre-release
  // has to put its text in front of one already stored.
  v.set_build("b.7");
  EXPECT_EQ(v.to_string(), "1.2.3+b.7");
  v.set_pre("rc.1");
  EXPECT_EQ(v.to_string(), "1.2.3-rc.1+b.7");
  v.set_build("");
  EXPECT_EQ(v.to_string(), "1.2.3-rc.1");
  v.set_pre("");
  // With both texts emptied, the version must equal one that never had either.
  EXPECT_EQ(v, Version::parse("1.2.3").value());

  // Ascending by precedence, then build metadata byte for byte.
  const char* ascending[] = {"1.0.0-a", "1.0.0-a+b", "1.0.0-a.b+c", "1.0.0-ab", "1.0.0", "1.0.0+a", "1.0.0+ab"};
  // The position in the array is the expected rank, so `i <=> j` is the expected result for each
  // pair, in both directions and for a version with itself. `-ab`, `-a+b` and `+ab` hold the same
  // letters and must still differ.
  for (std::size_t i = 0; i < std::size(ascending); ++i)
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      const auto a = Version::parse(ascending[i]).value(), b = Version::parse(ascending[j]).value();
      EXPECT_EQ(a == b, i == j) << ascending[i] << " / " << ascending[j];
      EXPECT_EQ(a <=> b, i <=> j) << ascending[i] << " / " << ascending[j];
    }
}

// Nothing is trimmed: a space before or after the version is an error. The two bytes C3 A9 are
// reported as the one character they encode, U+00E9 (3 * 64 + 41 = 233), and 18446744073709551616
// is one more than 64 bits can hold.
TEST(SemverVersion, InvalidVersions) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "empty string, expected a semantic version"},
      {"v1.2.3", "unexpected character `v` while parsing major version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.3.4", "unexpected character `.` after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {" 1.2.3", "unexpected character ` ` while parsing major version number"},
      {"1.2.3 ", "unexpected character ` ` after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character `_` while parsing pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+b5+x", "unexpected character `+` while parsing build metadata"},
      {"1.2.3-\xC3\xA9", "unexpected character U+00E9 while parsing pre-release identifier"},
      {"18446744073709551616.0.0", "value of major version number exceeds the largest supported number"},
      {"1..3", "unexpected character `.` while parsing minor version number"},
  };
  for (const auto& c : cases) {
    auto v = Version::parse(c.text);
    // Stops the test on a text that parsed, since there is then no error for the next line to
    // read.
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message(), c.message) << c.text;
  }
}

TEST(SemverVersion, Precedence) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Compares neighbours only, hence the bound `i + 1`. The operator is checked in one direction
  // and `compare_precedence` in the other, so both must agree on versions without build metadata.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = Version::parse(ascending[i]).value(), b = Version::parse(ascending[i + 1]).value();
    EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(b, a), std::strong_ordering::greater);
  }
  // 20 nines against a 1 with 20 zeros: both are beyond 64 bits, so they can't be compared as
  // machine integers, and comparing bytes would put the 9 above the 1. The longer number has to
  // win.
  EXPECT_TRUE(compare_prerelease("99999999999999999999", "100000000000000000000") < 0);
  EXPECT_TRUE(compare_prerelease("999", "a") < 0);  // numeric identifiers rank below alphanumeric ones
  // Equal precedence does not mean equal versions: build metadata is left out of precedence but
  // still counts for `==` and `<`.
  auto b1 = Version::parse("1.0.0+b1").value(), b2 = Version::parse("1.0.0+b2").value();
  EXPECT_EQ(compare_precedence(b1, b2), std::strong_ordering::equal);
  EXPECT_NE(b1, b2);
  EXPECT_LT(b1, b2);
}

// Listing order: precedence, then build metadata, in which digits count by
// value and, at equal value, more leading zeros rank higher.
TEST(SemverVersion, ListingOrder) {
  // `+7` comes before `+007`, equal in value but with fewer zeros, and both before `+10`; byte
  // order would put `+007` and `+10` ahead of `+7`. `0a` is not a number, so it follows the
  // numeric `10`, and it precedes `a` because the byte `0` is the smaller one.
  const char* ascending[] = {"1.0.0-rc.1", "1.0.0",     "1.0.0+7", "1.0.0+007", "1.0.0+10",  "1.0.0+10.1",
                             "1.0.0+10.a", "1.0.0+0a", "1.0.0+a", "1.0.0+b",   "1.0.0+b.2", "2.0.0-rc.1"};
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    auto a = Version::parse(ascending[i]).value();
    EXPECT_EQ(compare_version_order(a, a), std::strong_ordering::equal) << ascending[i];
    // Checks each version against all later ones and not just its neighbour, since correct
    // neighbours alone would not show that the order is transitive.
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      auto b = Version::parse(ascending[j]).value();
      EXPECT_EQ(compare_version_order(a, b), std::strong_ordering::less) << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(compare_version_order(b, a), std::strong_ordering::greater) << ascending[j] << " > " << ascending[i];
    }
  }
}

// The display form is normalized: a bare version gains `^`, `x` becomes `*`, repeated wildcards
// collapse (`1.*.*` to `1.*`), spaces are evened out and build metadata is dropped. Parts left out
// stay out, so `~1` is not printed as `~1.0.0`.
TEST(SemverReq, ParsesAndDisplays) {
  struct Case {
    const char* text;
    const char* display;
  } cases[] = {
      {">=1.0, <2.0", ">=1.0, <2.0"},
      {"1.2.3", "^1.2.3"},
      {"*", "*"},
      {" x ", "*"},
      {"1.*", "1.*"},
      {"1.2.x", "1.2.*"},
      {"1.*.*", "1.*"},
      {"= 1.2.3", "=1.2.3"},
      {"~1", "~1"},
      {" ^0.2 ,<0.2.5 ", "^0.2, <0.2.5"},
      {">=1.0.0-rc.1+build.5", ">=1.0.0-rc.1"},
      {"<=2", "<=2"},
      {">1.2.3-alpha.1", ">1.2.3-alpha.1"},
  };
  for (const auto& c : cases) {
    auto req = VersionReq::parse(c.text);
    ASSERT_TRUE(req) << c.text << ": " << req.error().message();
    EXPECT_EQ(req->to_string(), c.display) << c.text;
  }
  auto req = VersionReq::parse(">=1.0, <2.0").value();
  ASSERT_EQ(req.comparators.size(), 2u);
  // The missing patch number is kept as `nullopt` and not as 0. Matching depends on the
  // difference: `>1.2` rejects 1.2.9, which `>1.2.0` would accept.
  EXPECT_EQ(req.comparators[0], (Comparator{Op::GreaterEq, 1, 0, std::nullopt, ""}));
  EXPECT_EQ(req.comparators[1], (Comparator{Op::Less, 2, 0, std::nullopt, ""}));
}

// Outer spaces are allowed here, unlike in a version, so a text of spaces alone counts as empty. A
// comma demands another comparator, `=>1.0` fails at `>` because `=` was already taken as the
// operator, and a pre-release can only follow a full version, which is why `1.2-alpha` stops at
// the `-`.
TEST(SemverReq, InvalidRequirements) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "empty string, expected a semantic version requirement"},
      {"   ", "empty string, expected a semantic version requirement"},
      {"latest", "unexpected character `l` while parsing major version number"},
      {"1.0,", "unexpected end of input while parsing major version number"},
      {",1.0", "unexpected character `,` while parsing major version number"},
      {"1.0,,2.0", "unexpected character `,` while parsing major version number"},
      {"1.0 2.0", "unexpected character `2` after minor version number, expected `,`"},
      {">=*", "a wildcard in place of the major version number must stand alone"},
      {"*, 1.0", "unexpected character `,` after a wildcard requirement"},
      {"1.*.3", "unexpected character `3` after a wildcard"},
      {"1.2-alpha", "unexpected character `-` after minor version number, expected `,`"},
      {">=01.0", "invalid leading zero in major version number"},
      {"=>1.0", "unexpected character `>` while parsing major version number"},
      {"^1.2.3-", "empty identifier segment in pre-release identifier"},
  };
  for (const auto& c : cases) {
    auto req = VersionReq::parse(c.text);
    ASSERT_FALSE(req) << c.text;
    EXPECT_EQ(req.error().message(), c.message) << c.text;
  }
}

// All comparators have to hold. A caret fixes the leftmost nonzero number, so `^0.2.3` ends before
// 0.3.0 and `^0.0.3` before 0.0.4. A partial version stands for its whole range: `>1.2` starts at
// 1.3.0, and `<=1.2` still includes 1.2.9. A pre-release must also pass the naming rule:
// `>=1.0.0-rc.1` rejects 1.0.1-rc.1, though it ranks higher, because the comparator names 1.0.0.
TEST(SemverReq, Matches) {
  struct Case {
    const char* req;
    const char* version;
    bool matches;
  } cases[] = {
      // caret, also as the bare form
      {"1.2.3", "1.2.3", true},        {"1.2.3", "1.9.0", true},          {"1.2.3", "2.0.0", false},
      {"1.2.3", "1.2.2", false},       {"^0.2.3", "0.2.9", true},         {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},       {"^0.0.3", "0.0.4", false},        {"^0.0", "0.0.7", true},
      {"^0.0", "0.1.0", false},        {"^0", "0.9.9", true},             {"^1.2", "1.1.0", false},
      // tilde
      {"~1.2.3", "1.2.9", true},       {"~1.2.3", "1.3.0", false},        {"~1.2", "1.2.0", true},
      {"~1", "1.9.0", true},           {"~1", "2.0.0", false},
      // comparisons with partial versions
      {">1.2", "1.2.9", false},        {">1.2", "1.3.0", true},           {">=1.2", "1.2.0", true},
      {"<1.2", "1.1.9", true},         {"<1.2", "1.2.0", false},          {"<=1.2", "1.2.9", true},
      {"<=1.2", "1.3.0", false},       {"=1.2", "1.2.5", true},           {"=1.2.3", "1.2.4", false},
      // wildcards
      {"*", "0.0.1", true},            {"1.*", "1.5.0", true},            {"1.*", "2.0.0", false},
      {"1.2.x", "1.2.7", true},        {"1.2.x", "1.3.0", false},
      // several comparators
      {">=1.0, <2.0", "1.5.0", true},  {">=1.0, <2.0", "2.0.0", false},   {">=1.0, <2.0", "0.9.0", false},
      // build metadata never counts
      {"=1.2.3", "1.2.3+b5", true},
      // pre-releases only when a comparator names that release with a pre-release
      {"^1.0.0", "2.0.0-alpha", false}, {"^1.0.0", "1.5.0-alpha", false}, {"*", "1.0.0-rc.1", false},
      {">=1.0.0-rc.1", "1.0.0-rc.2", true}, {">=1.0.0-rc.1", "1.0.0-rc.0", false},
      {">=1.0.0-rc.1", "1.0.1-rc.1", false}, {">=1.0.0-rc.1", "1.0.1", true},
      {"<1.0.0", "1.0.0-rc.1", false}, {"^1.2.3-beta.2", "1.2.3-beta.4", true},
      {"^1.2.3-beta.2", "1.2.3", true}, {"~1.2.3-beta.2", "1.2.3-beta.1", false},
  };
  // Both texts of a case must parse; `value()` ends the test if one does not, so a typo in the
  // table can't pass for a version that fails to match.
  for (const auto& c : cases) {
    auto req = VersionReq::parse(c.req).value();
    auto v = Version::parse(c.version).value();
    EXPECT_EQ(req.matches(v), c.matches) << c.req << " ~ " << c.version;
  }
}

}  // namespace
}  // namespace kestro::semver::semver_test
