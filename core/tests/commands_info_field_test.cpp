// The field subcommands of info: the texts of their errors, and list
// removals that fail without touching the record file.
#include "kestro/commands/info/info_field.hpp"

#include <gtest/gtest.h>

#include "error_text_cases.hpp"
#include "kestro/model/records.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/local_src.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_info_field_test {

using model::InterchangeProjectInfoRaw;
using project::LocalSrcProject;

namespace {

using E = InfoFieldError;

// Each row pairs a built error with its whole rendered text. In the first row the direct cause `x`
// follows the message on its own line, while the cause beneath it, `y`, gets an indented `caused
// by:` line.
TEST(InfoFieldErrorText, EveryVariant) {
  // The declared return type gives the rows one common type, whichever variant they hold; each
  // variant is turned into an `E` on the way in.
  auto error = [](E e) -> ErrorPtr { return make_error<E>(std::move(e)); };
  // The list name is passed in the singular and the text adds the `s` where it needs a plural:
  // `topic` gives `topics are indexed from 1`. `RemoveBeyondList` takes the position asked for
  // first, then the length of the list, so 5 and 3 read `remove topic 5` and `only 3`.
  const ErrorTextCase cases[] = {
      {"record unreadable", error(E::RecordUnreadable{".meta.json", make_error<MessageError>("x", make_error<MessageError>("y"))}),
       "failed to read `.meta.json`: x\n  caused by: y\n"},
      {"record invalid", error(E::RecordInvalid{".project.json"}),
       "project does not appear to have a valid `.project.json`"},
      {"record unwritable", error(E::RecordUnwritable{".project.json", make_error<MessageError>("full")}),
       "failed to write `.project.json`: full"},
      {"zero index", error(E::ZeroListIndex{"topic"}), "0 is an invalid index, topics are indexed from 1"},
      {"remove from empty", error(E::RemoveFromEmptyList{"maintainer", 2}),
       "trying to remove maintainer 2, but project has none"},
      {"remove beyond", error(E::RemoveBeyondList{"topic", 5, 3}), "trying to remove topic 5, but project has only 3"},
      {"edit of archive", error(E::EditOfArchive{"set"}), "`set` cannot be used with kpar archives"},
  };
  expect_rendered(cases);
}

// A removal counted from 1: out of range fails and leaves the file byte for
// byte; in range drops that one item and reads back without it.
TEST(InfoField, ListRemoval) {
  TempDir dir;
  write_text(dir.path() / ".project.json", R"({"name": "p", "version": "1.0.0", "usage": [], "topic": ["a", "b", "c"]})");
  write_text(dir.path() / ".meta.json", R"({"index": {}, "created": "2025-01-01T00:00:00Z"})");
  const LocalSrcProject project(dir.path());
  // The document is on one line, so even a rewrite that kept its values but laid them out anew
  // would show up in this comparison.
  const std::string before = read_bytes(dir.path() / ".project.json");
  struct Case {
    // With three topics, 0 lies just below the valid positions 1 to 3 and 4 just above them.
    std::uint64_t index;
    const char* message;
  } refused[] = {{0, "0 is an invalid index, topics are indexed from 1"},
                 {4, "trying to remove topic 4, but project has only 3"}};
  for (const Case& c : refused) {
    auto removed = command_info_field(project, InfoFieldEdit{InfoFieldEdit::Remove{ListField::Topic, c.index}});
    ASSERT_FALSE(removed) << c.index;
    EXPECT_EQ(removed.error().message(), c.message);
    EXPECT_EQ(read_bytes(dir.path() / ".project.json"), before);
  }
  // Position 2 is `b`, which leaves `a` and `c`; counting from 0 would have taken `c` and left `a`
  // and `b`.
  ASSERT_TRUE(command_info_field(project, InfoFieldEdit{InfoFieldEdit::Remove{ListField::Topic, 2}}));
  auto read = command_info_field(project, InfoFieldEdit{InfoFieldEdit::Get{InfoField::Topic}});
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->info);
  EXPECT_EQ(read->info->topic, (std::vector<std::string>{"a", "c"}));
}

// A set rewrites the record and keeps the members it has no field for, with
// their values, where they stood; the document keeps its bytes otherwise.
TEST(InfoField, SetKeepsMembersTheRecordDoesNotKnow) {
  TempDir dir;
  // The unknown members stand before, between and after the known ones, and one has a nested
  // value, so both their positions and their contents are put to the test.
  write_text(dir.path() / ".project.json",
             R"({"x-first": 1, "name": "p", "x-tool": {"keep": [true, null]}, "version": "1.0.0", "x-last": "z"})");
  write_text(dir.path() / ".meta.json", R"({"index": {}, "created": "2025-01-01T00:00:00Z"})");
  const LocalSrcProject project(dir.path());
  auto set = command_info_field(project, InfoFieldEdit{InfoFieldEdit::Set{FieldValue{FieldValue::Description{"d"}}}});
  ASSERT_TRUE(set) << set.error().message();
  // The new `description` lands just before `version`, after `x-tool`, and not straight after
  // `name`. The one-line input comes back indented by two spaces with a final newline.
  EXPECT_EQ(read_bytes(dir.path() / ".project.json"),
            "{\n  \"x-first\": 1,\n  \"name\": \"p\",\n  \"x-tool\": {\n    \"keep\": [\n      true,\n      null\n    ]\n  },\n"
            "  \"description\": \"d\",\n  \"version\": \"1.0.0\",\n  \"x-last\": \"z\"\n}\n");

  // With no unknown members to carry over, the result must match the plain record's own pretty
  // form byte for byte.
  write_text(dir.path() / ".project.json", R"({"name": "p", "version": "1.0.0"})");
  ASSERT_TRUE(command_info_field(project, InfoFieldEdit{InfoFieldEdit::Set{FieldValue{FieldValue::Description{"d"}}}}));
  InterchangeProjectInfoRaw plain;
  plain.name = "p";
  plain.version = "1.0.0";
  plain.description = "d";
  EXPECT_EQ(read_bytes(dir.path() / ".project.json"), to_pretty_json(plain));
}

}  // namespace
}  // namespace kestro::commands::commands_info_field_test
