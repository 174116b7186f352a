#include <cmath>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/text.hpp"
#include "test_support.hpp"

namespace kestro::json::json_test {
namespace {

std::string read_error(std::string_view text) {
  Reader r(text);
  auto v = r.read_value();
  if (v) {
    auto e = r.end();
    return e ? std::string("ok") : e.error().message();
  }
  return v.error().message();
}

TEST(JsonReader, SyntaxErrors) {
  struct Case {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" ", "EOF while parsing a value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[\n\n  \"abc", "EOF while parsing a string at line 3 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.message) << c.input;
}

// The string scanner takes eight bytes at a time: every byte that ends or
// changes a run must be found wherever it falls within a word, and bytes
// next to the stopping values (0x1F/0x20, 0x7F/0x80) must be judged alike.
TEST(JsonReader, StringBytesAtEveryOffset) {
  struct Case {
    std::string_view middle;
    std::string_view decoded;  // the middle as read, or the error's text
    bool ok;
  } cases[] = {
      {"\\n", "\n", true},
      {"\\\"", "\"", true},
      {"\\u00e9", "\xC3\xA9", true},
      {"\x7F", "\x7F", true},
      {" ", " ", true},
      {"\xC3\xA9", "\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"\x1F", "control character (\\u0000-\\u001F) found while parsing a string", false},
      {std::string_view("\0", 1), "control character (\\u0000-\\u001F) found while parsing a string", false},
      {"\xC3", "invalid unicode code point", false},
      {"\x80", "invalid unicode code point", false},
      {"\xED\xA0\x80", "invalid unicode code point", false},
  };
  for (const auto& c : cases) {
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after : {size_t{0}, size_t{3}, size_t{9}}) {
        std::string text = "\"" + std::string(before, 'a') + std::string(c.middle) + std::string(after, 'b') + "\"";
        Reader r(text);
        auto s = r.read_string();
        SCOPED_TRACE(::testing::Message() << debug_quote(text));
        if (c.ok) {
          ASSERT_TRUE(s) << s.error().message();
          EXPECT_EQ(*s, std::string(before, 'a') + std::string(c.decoded) + std::string(after, 'b'));
          EXPECT_EQ(r.offset(), text.size());
        } else {
          ASSERT_FALSE(s);
          EXPECT_EQ(s.error().text(), c.decoded);
        }
      }
    }
  }
}

// Keys are compared as read, escapes decoded, and a decoded key stays
// intact until its value is read.
TEST(JsonReader, RecordKeysWithEscapes) {
  constexpr Field kFields[] = {{"name", true}, {"version", true}};
  struct Case {
    std::string_view input;
    std::string_view result;
  } cases[] = {
      {R"({"na\u006de":"x\ty","version":"1"})", "x\ty|1"},
      {R"({"\u0076ersion":"1\n","name":"a\u00e9"})", "a\xC3\xA9|1\n"},
      {R"({"name":"a","n\u0061me":"b","version":"1"})", "duplicate field `name` at line 1 column 23"},
      {R"({"nam\u0065x":"a","version":"1"})", "missing field `name` at line 1 column 32"},
  };
  for (const auto& c : cases) {
    std::string fields[2];
    auto read = parse_document<std::string>(c.input, [&](Reader& r) -> Result<std::string> {
      auto done = read_record(r, "struct T", kFields, [&](size_t i, Reader& rd) { return assign(rd.read_string(), fields[i]); });
      if (!done) return std::unexpected(done.error());
      return fields[0] + "|" + fields[1];
    });
    EXPECT_EQ(read ? *read : read.error().message(), c.result) << c.input;
  }
}

// Counting the members ahead leaves the reader where it was, and counts
// only the object's own members; anything not a whole object counts 0.
TEST(JsonReader, CountMembers) {
  struct Case {
    std::string_view input;
    size_t count;
  } cases[] = {
      {" {}", 0},
      {R"( {"a":1, "b":[1,{"c":2,"d":3}], "a":"x\",y"})", 3},
      {R"( {"a":1,})", 0},
      {R"( {"a":1)", 0},
      {" [1,2]", 0},
      {" 5", 0},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    EXPECT_EQ(count_members(r), c.count) << c.input;
    EXPECT_EQ(r.offset(), 0u);
  }
}

TEST(JsonReader, NestingLimit) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(read_error(ok), "ok");
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, SkipHasNoDepthLimitAndNoRecursion) {
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  Reader r(deep);
  ASSERT_TRUE(r.skip_value());
  EXPECT_TRUE(r.end());
  Reader bad("[[1,{\"a\":[}]]");
  EXPECT_EQ(bad.skip_value().error().message(), "expected value at line 1 column 11");
}

// A value that is passed over only has to be well-formed: numbers beyond a
// double's range, lone surrogate escapes and bytes that are not UTF-8 pass.
TEST(JsonReader, SkipJudgesOnlyTheSyntax) {
  struct Case {
    std::string_view input;
    std::string_view result;
  } cases[] = {
      {"[1e999,-1e999]", "ok"},
      {"{\"\\udc00\":\"\\ud800x\"}", "ok"},
      {"\"\xff\xfe\"", "ok"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1.e5", "invalid number at line 1 column 3"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    auto skipped = r.skip_value();
    EXPECT_EQ(skipped ? std::string("ok") : skipped.error().message(), c.result) << c.input;
  }
}

TEST(JsonValue, DeepTreesAreFreedWithoutStackPerLevel) {
  // A tree far deeper than any stack holds frames for, of arrays and objects
  // in turn, replaced by a scalar in a child so that a recursive
  // free crashes the child rather than the test run.
  int status = run_in_child([] {
    json::Value value(std::uint64_t{1});
    for (int level = 0; level < 1'000'000; ++level) {
      if (level % 2) {
        json::Array array;
        array.push_back(std::move(value));
        value = json::Value(std::move(array));
      } else {
        json::Object object;
        object.push_back("k", std::move(value));
        value = json::Value(std::move(object));
      }
    }
    value = json::Value(std::uint64_t{2});
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(JsonReader, TreeKeepsRepeatedKeysAndNumberKinds) {
  Reader r(R"({"a":1,"b":-2,"a":[1.5,18446744073709551615,18446744073709551616,-0],"s":"\u00e9\ud83d\ude00"})");
  auto v = r.read_value();
  ASSERT_TRUE(v);
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o.count("a"), 2u);
  EXPECT_EQ(o.members()[0].second, Value(std::uint64_t{1}));
  EXPECT_EQ(o.members()[1].second, Value(std::int64_t{-2}));
  const Array& a = *o.members()[2].second.as_array();
  EXPECT_EQ(a[0], Value(1.5));
  EXPECT_EQ(a[1], Value(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(a[2], Value(18446744073709551616.0));
  EXPECT_TRUE(std::holds_alternative<double>(a[3].v));
  EXPECT_EQ(*o.members()[3].second.as_string(), "\xC3\xA9\xF0\x9F\x98\x80");

  Object n = normalized(o);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n.members()[0].first, "a");
  EXPECT_TRUE(n.members()[0].second.as_array());
}

// Repeated keys collapse to the first position and the last value, for
// objects compared member by member and for those large enough to be hashed,
// at every depth; the copy leaves its source as it was, the moving form
// gives the same tree. A reader that made room for the outer object first
// reads the same tree.
TEST(JsonValue, NormalizedKeepsFirstPlaceAndLastValueAtEverySize) {
  for (const size_t members : {2u, 16u, 17u, 40u, 5000u}) {
    for (const size_t distinct : {size_t{1}, members / 2 + 1, members}) {
      // Long keys too: moved members must keep their own text.
      auto key = [](size_t k) { return k % 3 == 0 ? fmt::format("key-long-enough-to-live-on-the-heap-{}", k) : fmt::format("k{}", k); };
      std::string text = "{";
      for (size_t i = 0; i < members; ++i) text += fmt::format("{}\"{}\":{}", i ? "," : "", key(i % distinct), i);
      text += fmt::format(R"(,"inner":[{{{}}}]}})", text.substr(1, text.size() - 1));
      Reader r(text);
      auto read = r.read_value();
      ASSERT_TRUE(read) << text;
      Reader counted(text);
      auto sized = counted.read_value(count_members(counted));
      ASSERT_TRUE(sized);
      EXPECT_EQ(*sized, *read);

      // What each key must hold: first place, last value.
      Object expected;
      for (size_t i = 0; i < members; ++i) expected.insert_or_assign(key(i % distinct), Value(std::uint64_t{i}));
      Value expected_inner = Value(Array{Value(expected)});
      expected.push_back("inner", std::move(expected_inner));

      const Value before = *read;
      Value copied = normalized(*read);
      EXPECT_EQ(*read, before);
      EXPECT_EQ(copied, Value(expected)) << members << " members, " << distinct << " keys";
      Value moved = normalized(std::move(*read));
      EXPECT_EQ(moved, Value(expected)) << members << " members, " << distinct << " keys";
      EXPECT_EQ(normalized(*sized->as_object()), expected);
    }
  }
}

// Integers of up to nineteen digits are summed without an overflow check:
// the kinds and values on both sides of that length and of 64 bits.
TEST(JsonReader, IntegersAroundTheDigitLimits) {
  struct Case {
    std::string_view text;
    Value value;
  } cases[] = {
      {"7", Value(std::uint64_t{7})},
      {"123456789012345678", Value(std::uint64_t{123456789012345678u})},
      {"9999999999999999999", Value(std::uint64_t{9999999999999999999u})},
      {"10000000000000000000", Value(std::uint64_t{10000000000000000000u})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"99999999999999999999", Value(1e20)},
      {"-999999999999999999", Value(std::int64_t{-999999999999999999})},
      {"-9223372036854775808", Value(std::int64_t{-9223372036854775807 - 1})},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1234567890123456789.5", Value(1234567890123456789.5)},
  };
  for (const auto& c : cases) {
    for (std::string text : {std::string(c.text), "[" + std::string(c.text) + "]"}) {
      Reader r(text);
      auto v = r.read_value();
      ASSERT_TRUE(v) << text << ": " << v.error().message();
      const Value& read = text.front() == '[' ? (*v->as_array())[0] : *v;
      EXPECT_EQ(read, c.value) << text;
      EXPECT_EQ(read.v.index(), c.value.v.index()) << text;
    }
  }
}

TEST(JsonReader, InvalidTypeDescriptions) {
  struct Case {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
      {"1e3", "invalid type: floating point `1000.0`, expected a string at line 1 column 3"},
      {"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {" {}", "invalid type: map, expected a string at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    EXPECT_EQ(r.read_string().error().message(), c.message) << c.input;
  }
  Reader s("\"x\\ty\"");
  EXPECT_EQ(s.read_bool().error().message(), "invalid type: string \"x\\ty\", expected a boolean at line 1 column 6");
  // A long string value is quoted in part: its first 80 characters, its
  // controls escaped. A megabyte on one line gives a short error.
  const std::string value = "\\u0000" + std::string(1 << 20, 'a');
  const std::string document = "\"" + value + "\"";
  Reader long_string(document);
  EXPECT_EQ(long_string.read_bool().error().message(),
            fmt::format("invalid type: string \"\\0{}\"..., expected a boolean at line 1 column {}",
                        std::string(79, 'a'), document.size()));
  const std::string exactly = "\"" + std::string(80, 'b') + "\"";
  Reader whole(exactly);
  EXPECT_EQ(whole.read_bool().error().message(),
            fmt::format("invalid type: string {}, expected a boolean at line 1 column 82", exactly));
}

TEST(JsonWriter, FloatText) {
  struct Case {
    double value;
    std::string_view text;
  } cases[] = {
      {1.0, "1.0"}, {1.5, "1.5"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"}, {1e20, "1e20"}, {1.25e20, "1.25e20"}, {0.001, "0.001"}, {1e-7, "1e-7"},
      {123.456, "123.456"}, {1.5e-5, "0.000015"}, {1.5e-6, "1.5e-6"}, {-2.5e300, "-2.5e300"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text);
}

TEST(JsonWriter, Layouts) {
  Reader ok(R"({"k":[1,{"x":"a\"b\\c\u0001\u007f/é"},[],{}],"e":{},"n":null,"t":false})");
  auto v = ok.read_value();
  ASSERT_TRUE(v);
  Writer compact;
  compact.value(*v);
  EXPECT_EQ(compact.str(), "{\"k\":[1,{\"x\":\"a\\\"b\\\\c\\u0001\x7f/é\"},[],{}],\"e\":{},\"n\":null,\"t\":false}");
  Writer pretty(Writer::Style::Pretty);
  pretty.value(*v);
  EXPECT_EQ(pretty.str(),
            "{\n  \"k\": [\n    1,\n    {\n      \"x\": \"a\\\"b\\\\c\\u0001\x7f/é\"\n    },\n    [],\n    {}\n  ],\n"
            "  \"e\": {},\n  \"n\": null,\n  \"t\": false\n}");
  Writer nonfinite;
  nonfinite.f64(HUGE_VAL);
  EXPECT_EQ(nonfinite.str(), "null");
}

// A document taken in pieces of any size joins into the document written
// whole: commas and indents after a piece handed over stay in their place.
TEST(JsonWriter, PiecesJoinIntoTheWholeDocument) {
  auto write = [](Writer& w, auto&& after_member) {
    w.begin_object();
    for (int i = 0; i < 20; ++i) {
      w.member(fmt::format("k{}", i), std::string(static_cast<std::size_t>(i), 'v'));
      after_member();
    }
    w.key("list");
    w.begin_array();
    for (int i = 0; i < 5; ++i) {
      w.u64(static_cast<std::uint64_t>(i));
      after_member();
    }
    w.end_array();
    w.end_object();
  };
  for (auto style : {Writer::Style::Compact, Writer::Style::Pretty}) {
    Writer whole(style);
    write(whole, [] {});
    for (std::size_t piece_size : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
      Writer w(style);
      std::string joined;
      int handed = 0;
      write(w, [&] { handed += w.hand_over_past([&](std::string_view t) { joined += t; }, piece_size); });
      joined += w.str();
      EXPECT_EQ(joined, whole.str()) << piece_size;
      EXPECT_EQ(handed > 0, piece_size < whole.str().size()) << piece_size;
    }
  }
}

}  // namespace
}  // namespace kestro::json::json_test
