/*
 * Checks how identifiers of the form `pkg:kestro/publisher/name` are normalised, validated, parsed
 * and reported. The field rules come first, because the parser's errors follow from them: a
 * segment is right as written, right once normalised, or beyond repair. Parsing has three
 * outcomes, a value, an error, or success with an empty optional for text that is no such
 * identifier. Expanding the shorthand `publisher/name` has the same three, and its errors quote
 * the expanded identifier.
 */
#include "kestro/model/purl.hpp"

#include <gtest/gtest.h>

namespace kestro::model::purl_test {
namespace {

// Validation accepts fields that are not yet normalised: `My Project` is valid and becomes
// `my-project`. A separator must stand alone between two alphanumerics, so `a--b` and `a.-b` fail.
// The two kinds of field differ in the dot, which a name may contain and a publisher may not. 50
// characters pass, 51 do not.
TEST(PurlField, NormalizeAndValidate) {
  EXPECT_EQ(normalize_purl_field("My Project"), "my-project");
  // Lower-casing is limited to ASCII, so the two bytes of the umlaut stay. The literal is split
  // because `B` and `C` are hex digits and would otherwise join the `\x84` escape.
  EXPECT_EQ(normalize_purl_field("\xC3\x84" "BC"), "\xC3\x84" "bc");
  struct Case {
    std::string field;
    bool publisher;
    bool name;
  } cases[] = {
      {"abc", true, true},         {"a-b-c", true, true},        {"0x1", true, true},
      {std::string(50, 'a'), true, true},                        {std::string(51, 'a'), false, false},
      {"ab", false, false},        {"-abc", false, false},       {"abc-", false, false},
      {"a--b", false, false},      {"a.b", false, true},         {"a-b.c", false, true},
      {"a.-b", false, false},      {"a..b", false, false},       {".ab", false, false},
      {"My Project", true, true},  {"Acme Labs", true, true},    {"a  b", false, false},
      {"\xC3\x84" "BC", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_purl_field(c.field, PurlField::Publisher), c.publisher) << c.field;
    EXPECT_EQ(is_valid_purl_field(c.field, PurlField::Name), c.name) << c.field;
  }
}

// The number of segments is judged before their contents. An empty rest still counts as one
// segment and a trailing `/` adds an empty one, hence 1 for `pkg:kestro/` and 3 for
// `pkg:kestro/a/b/`. `pkg` matches in either case, but `kestro` must be lower case. If both
// segments are valid and one is not normalised, the error carries the normalised pair.
TEST(Purl, Parse) {
  struct Case {
    const char* text;
    std::optional<KestroPurl> ok;
    std::optional<PurlError> error;
  } cases[] = {
      {"pkg:kestro/acme/widgets", KestroPurl{"acme", "widgets"}, {}},
      {"PKG:kestro/acme/widgets", KestroPurl{"acme", "widgets"}, {}},
      {"pKg:kestro/pub/my.tool-2", KestroPurl{"pub", "my.tool-2"}, {}},
      {"pkg:kestro/Acme/widgets", {}, PurlError::NotNormalized{"pkg:kestro/Acme/widgets", "acme", "widgets"}},
      {"pkg:kestro/my pub/Tool", {}, PurlError::NotNormalized{"pkg:kestro/my pub/Tool", "my-pub", "tool"}},
      {"pkg:kestro/acme", {}, PurlError::WrongShape{"pkg:kestro/acme", 1}},
      {"pkg:kestro/", {}, PurlError::WrongShape{"pkg:kestro/", 1}},
      {"pkg:kestro/acme/widgets/x", {}, PurlError::WrongShape{"pkg:kestro/acme/widgets/x", 3}},
      {"pkg:kestro/a/b/", {}, PurlError::WrongShape{"pkg:kestro/a/b/", 3}},
      {"pkg:kestro/ab/widgets", {}, PurlError::InvalidPublisher{"pkg:kestro/ab/widgets", "ab"}},
      {"pkg:kestro/acme/w!", {}, PurlError::InvalidName{"pkg:kestro/acme/w!", "w!"}},
      // Next to a name no normalisation repairs, a publisher that is valid
      // only once normalised is at fault: the identifier is not written as
      // it must be from its first segment on.
      {"pkg:kestro/Acme/w!", {}, PurlError::InvalidPublisher{"pkg:kestro/Acme/w!", "Acme"}},
      {"pkg:kestro/Pub/x", {}, PurlError::InvalidPublisher{"pkg:kestro/Pub/x", "Pub"}},
      {"pkg:kestro/my pub/x", {}, PurlError::InvalidPublisher{"pkg:kestro/my pub/x", "my pub"}},
      {"pkg:kestro/ab/Name", {}, PurlError::InvalidPublisher{"pkg:kestro/ab/Name", "ab"}},
      {"pkg:kestro/a.b/name", {}, PurlError::InvalidPublisher{"pkg:kestro/a.b/name", "a.b"}},
  };
  for (const auto& c : cases) {
    auto got = parse_kestro_purl(c.text);
    if (c.ok) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.ok) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), *c.error) << c.text << ": " << got.error().debug();
    }
  }
  // Not package identifiers at all: no result, no error.
  for (const char* text : {"pkg:Kestro/Pub/x", "pkg:KESTRO/a/b", "pkg:kestro", "urn:kestro:a/b", "pkgs:kestro/a/b",
                           "https://example.com/pkg:kestro/a/b", ""}) {
    auto got = parse_kestro_purl(text);
    // The call succeeds and the optional inside it is empty, so a caller has to test both levels
    // before using the value.
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, std::nullopt) << text;
  }
  EXPECT_TRUE(parse_kestro_purl("pkg:kestro/ab/widgets").error().holds<PurlError::InvalidPublisher>());
}

TEST(Purl, Messages) {
  EXPECT_EQ(PurlError(PurlError::WrongShape{"pkg:kestro/", 1}).message(),
            "`pkg:kestro/` is not a valid `pkg:kestro` PURL: expected exactly two `/`-separated segments after "
            "`pkg:kestro/`, found 1");
  EXPECT_EQ(PurlError(PurlError::InvalidPublisher{"pkg:kestro/ab/x", "ab"}).message(),
            "`pkg:kestro/ab/x` is not a valid `pkg:kestro` PURL: publisher segment `ab` is not a valid `pkg:kestro` "
            "field (3-50 ASCII alphanumeric chars, with single ` ` or `-` separators between words)");
  EXPECT_EQ(PurlError(PurlError::InvalidName{"pkg:kestro/abc/x", "x"}).message(),
            "`pkg:kestro/abc/x` is not a valid `pkg:kestro` PURL: name segment `x` is not a valid `pkg:kestro` "
            "field (3-50 ASCII alphanumeric chars, with single ` `, `-`, or `.` separators between words)");
  // The suggestion is built from the normalised fields after a fixed `pkg:kestro/`, so the
  // upper-case `PKG` of the input is repaired along with `Pub`.
  EXPECT_EQ(PurlError(PurlError::NotNormalized{"PKG:kestro/Pub/name", "pub", "name"}).message(),
            "`PKG:kestro/Pub/name` is not a valid `pkg:kestro` PURL, but can be normalized to `pkg:kestro/pub/name`");
}

// The shorthand is expanded only when it is one: exactly one `/` and no `:`.
TEST(Purl, ExpandShorthand) {
  // A row with `error` set must fail; without it, an empty `expanded` means the text is left
  // alone. An empty side does not stop a text from being a shorthand: `/widgets` has one slash and
  // no colon, becomes `pkg:kestro//widgets` and fails for its empty publisher.
  struct Case {
    const char* text;
    std::optional<std::string> expanded;
    std::optional<PurlError> error;
  } cases[] = {
      {"acme/widgets", "pkg:kestro/acme/widgets", {}},
      {"acme/my.tool-2", "pkg:kestro/acme/my.tool-2", {}},
      {"a/b/c", std::nullopt, {}},
      {"acme", std::nullopt, {}},
      {"", std::nullopt, {}},
      {"a:b/c", std::nullopt, {}},
      {"acme/wid:gets", std::nullopt, {}},
      {"pkg:kestro/acme/widgets", std::nullopt, {}},
      {"https://example.com/x", std::nullopt, {}},
      {"Acme/widgets", {}, PurlError::NotNormalized{"pkg:kestro/Acme/widgets", "acme", "widgets"}},
      {"Corp/geo", {}, PurlError::NotNormalized{"pkg:kestro/Corp/geo", "corp", "geo"}},
      {"ab/widgets", {}, PurlError::InvalidPublisher{"pkg:kestro/ab/widgets", "ab"}},
      {"acme/", {}, PurlError::InvalidName{"pkg:kestro/acme/", ""}},
      {"/widgets", {}, PurlError::InvalidPublisher{"pkg:kestro//widgets", ""}},
  };
  for (const auto& c : cases) {
    auto got = expand_purl_shorthand(c.text);
    if (c.error) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), *c.error) << c.text << ": " << got.error().debug();
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.expanded) << c.text;
    }
  }
}

}  // namespace
}  // namespace kestro::model::purl_test
