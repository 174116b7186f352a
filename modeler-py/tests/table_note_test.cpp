/*
 * Pins down the parts of a table note that follow from its kind: the numeric value, the flag and
 * the message wording. It also checks that note counts are clamped to 32 bits.
 */
#include "plovik/tables/notes/table_note.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace plovik::tables::table_note_test {
namespace {

TEST(TableNote, EachKindCarriesItsFixedFlag) {
  struct Case {
    std::uint64_t kind;
    bool flag;
  };
  const Case cases[] = {{1, false}, {2, false}, {3, true},  {4, true},   {5, true},   {6, true},
                        {7, false}, {8, true},  {9, true},  {10, false}, {11, false}, {12, true}};
  // The flag is checked both from the lookup and on a finished note, so a note built by
  // make_table_note cannot disagree with its kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto kind = static_cast<TableNoteKind>(c.kind);
    EXPECT_EQ(table_note_flag(kind), c.flag);
    EXPECT_EQ(make_table_note(kind, "text").flag, c.flag);
  }
}

TEST(TableNote, ColumnNotes) {
  // The title and the detail are kept as separate fields next to the message that joins them.
  TableNote problem = column_problem_note("Mass", "unknown step `Foo`");
  EXPECT_EQ(static_cast<std::uint64_t>(problem.kind), 11u);
  EXPECT_EQ(problem.column_title, "Mass");
  EXPECT_EQ(problem.detail, "unknown step `Foo`");
  EXPECT_EQ(problem.message, "Column `Mass`: unknown step `Foo`");
  EXPECT_FALSE(problem.flag);

  TableNote inapplicable = column_not_applicable_note("Owner", "Owner");
  EXPECT_EQ(static_cast<std::uint64_t>(inapplicable.kind), 12u);
  EXPECT_EQ(inapplicable.column_title, "Owner");
  EXPECT_EQ(inapplicable.detail, "Owner");
  EXPECT_EQ(inapplicable.message, "Column `Owner`: `Owner` is not applicable for any row.");
  EXPECT_TRUE(inapplicable.flag);
  EXPECT_TRUE(inapplicable.cells.empty() && inapplicable.mentions.empty() && !inapplicable.axis);
}

TEST(TableNote, CountsSaturate) {
  constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(saturated_note_count(0), 0u);
  EXPECT_EQ(saturated_note_count(7), 7u);
  EXPECT_EQ(saturated_note_count(most), most);
  // The braces widen the value before 1 is added; in 32 bits the sum would wrap to 0. The result
  // must stay at the maximum.
  EXPECT_EQ(saturated_note_count(std::size_t{most} + 1), most);
}

}  // namespace
}  // namespace plovik::tables::table_note_test
