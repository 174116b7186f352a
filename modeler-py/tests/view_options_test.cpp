#include "plovik/tables/views/view_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/tables/chains/column_order.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::view_options_test {
namespace {

using plovik::testing::element_named;

// The views of tables/options.sysml with the bundled library.
class ViewOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loaded_ = plovik::testing::new_library_model({"tables/options.sysml"}); }
  static void TearDownTestSuite() { delete loaded_; }

  static api::ViewUsage view(const std::string& name) {
    auto view = api::extract_view_usage(element_named("Options::" + name));
    EXPECT_TRUE(view);
    return std::move(*view);
  }

  // The column order of a view as "a b c", or "absent".
  static std::string order_of(const std::string& name) {
    std::vector<TableNote> banner;
    auto columns = resolve_columns(view(name), loaded_->library, &loaded_->vocabulary, nullptr, banner);
    if (!columns) return "error: " + columns.error().message();
    auto order = resolve_column_order(view(name), *columns);
    if (!order) return "error: " + order.error().message();
    if (!*order) return "absent";
    std::string text;
    for (const auto& column : **order) text += (text.empty() ? "" : " ") + column;
    return text;
  }

  static plovik::testing::LibraryModel* loaded_;
};
plovik::testing::LibraryModel* ViewOptions::loaded_ = nullptr;

TEST_F(ViewOptions, BooleanOptionsReadTheFirstBoolValue) {
  struct Case {
    const char* view;
    const char* option;
    bool expected;
  };
  const Case cases[] = {
      {"Set", "includeAbstractElements", true},
      // The library's default, as the engine evaluates it.
      {"Defaults", "includeAbstractElements", false},
      // A text value is passed over; the inherited default answers.
      {"Set", "exposeFeaturesAndHeritage", false},
      {"Set", "noSuchOption", false},
  };
  for (const auto& c : cases) {
    auto value = read_bool_option(view(c.view), c.option);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, c.expected) << c.view << " " << c.option;
  }
}

TEST_F(ViewOptions, GlobalFilterIsATextOrAnEnumerationLiteralsName) {
  auto text = find_view_feature(view("Set"), "globalFilter");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, std::optional<std::string>("hastype PartUsage"));
  auto literal = find_view_feature(view("Huge"), "globalFilter");
  ASSERT_TRUE(literal) << literal.error().message();
  EXPECT_EQ(*literal, std::optional<std::string>("quick"));
  auto unset = find_view_feature(view("Defaults"), "globalFilter");
  ASSERT_TRUE(unset) << unset.error().message();
  EXPECT_EQ(*unset, std::nullopt);
}

TEST_F(ViewOptions, MaxRowHeightKeepsSigned32BitValuesAsTheirPattern) {
  struct Case {
    const char* view;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"Set", 40},
      {"Huge", 125},  // 4294967296 is outside the signed 32-bit range
      {"Negative", 4294967293u},
      {"Tall", 125},  // a text is passed over, the library's default answers
      {"Defaults", 125},
  };
  for (const auto& c : cases) {
    auto height = read_max_row_height(view(c.view));
    ASSERT_TRUE(height) << height.error().message();
    EXPECT_EQ(*height, c.expected) << c.view;
  }
}

TEST_F(ViewOptions, ColumnOrderNamesColumnsByTheirDeclaringElements) {
  struct Case {
    const char* view;
    const char* expected;
  };
  const Case cases[] = {
      // Listed twice, shown twice; the enumeration literal names no column.
      {"Ordered", "b a b"},
      {"Single", "b"},
      {"Unlisted", "absent"},
      {"Defaults", "absent"},
      // The pinned tree column goes first, once, listed or not.
      {"Pinned", "tree b a"},
      {"PinnedOmitted", "tree a"},
  };
  for (const auto& c : cases) EXPECT_EQ(order_of(c.view), c.expected) << c.view;
}

}  // namespace
}  // namespace plovik::tables::view_options_test
