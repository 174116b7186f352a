// UTF-8 validation: a sequence is judged the same wherever it stands, in
// particular around the runs of ASCII that are passed a word at a time.
#include <gtest/gtest.h>

#include <string>

#include "kestro/utils/text.hpp"

namespace kestro::text_utf8_test {
namespace {

TEST(IsValidUtf8, SequencesAtEveryOffset) {
  struct Row {
    std::string sequence;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"a", true},
      {"\xC3\xA9", true},          // é
      {"\xE2\x82\xAC", true},      // €
      {"\xF0\x9F\x98\x80", true},  // an emoji
      {"\xFF", false},
      {"\x80", false},              // a lone continuation byte
      {"\xC3", false},              // cut short at the end
      {"\xE2\x82", false},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xC3\x41", false},          // a lead byte without its continuation
  };
  for (const auto& row : rows) {
    for (std::size_t before = 0; before < 19; ++before) {
      for (std::size_t after : {0u, 1u, 9u}) {
        const std::string text = std::string(before, 'x') + row.sequence + std::string(after, 'y');
        EXPECT_EQ(is_valid_utf8(text), row.valid) << before << " + " << after << ": " << text;
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string(1000, 'a')));
}

}  // namespace
}  // namespace kestro::text_utf8_test
