/*
 * Builds table groups from a row element and a view's resolved columns, and compares them as short
 * text lines. Columns that fan out split one element into a group per anchor path, and each step
 * of a path is registered and gets an index. The registry is shared between calls: it keeps the
 * index of a known key, and taking the new groups hands over those registered since the last take.
 * The order of calls within a test therefore decides the numbers it expects.
 */
#include "plovik/tables/tables/table_groups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/tables/model/model_services.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::table_groups_test {
namespace {

using plovik::testing::element_named;

// A failed lookup and an element without a name both show as "?", so the text can still be
// compared.
std::string name_of(const api::ObjectRef& element) {
  auto name = api::get_name(element.get());
  return name && *name ? **name : std::string("?");
}

// A chain result as text: "-" when absent, "n/a" when not applicable, else
// the names of its elements joined by ",".
std::string result_shown(const std::optional<ChainRow>& result) {
  if (!result) return "-";
  const auto* values = std::get_if<StepOutcome::Values>(&result->outcome.value);
  if (values == nullptr) return "n/a";
  // A chain that ran but found nothing shows as "[]", which keeps it apart from "-" and "n/a".
  std::string text;
  for (const auto& element : values->elements) text += (text.empty() ? "" : ",") + name_of(element);
  return "[" + text + "]";
}

// "anchors | indices | results" per group, one line each.
std::string groups_shown(const TablesResult<std::vector<TableGroup>>& groups) {
  // An error becomes part of the compared text, so a failing build shows its message in the
  // mismatch.
  if (!groups) return "error: " + groups.error().message();
  std::string text;
  for (const auto& group : *groups) {
    std::string anchors;
    for (const auto& element : group.elements) anchors += (anchors.empty() ? "" : "/") + name_of(element);
    text += anchors + " |";
    for (auto index : group.indices) text += " " + std::to_string(index);
    text += " |";
    for (const auto& result : group.results) text += " " + result_shown(result);
    text += "\n";
  }
  return text;
}

// The suite owns one model, created before its first test and deleted after its last; the tests
// share it and each makes its own registry.
class TableGroups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loaded_ = plovik::testing::new_library_model({"tables/groups.sysml"}); }
  static void TearDownTestSuite() { delete loaded_; }

  static std::vector<ColumnPlan> columns_of(const std::string& view_name) {
    auto view = api::extract_view_usage(element_named("Groups::" + view_name));
    EXPECT_TRUE(view);
    // Resolving needs somewhere to put banner notes; they are dropped here, as these tests look at
    // the column plans alone.
    std::vector<TableNote> banner;
    auto columns = resolve_columns(*view, loaded_->library, &loaded_->vocabulary, nullptr, banner);
    EXPECT_TRUE(columns) << columns.error().message();
    return std::move(*columns);
  }

  static api::Element element(const std::string& name) {
    return *api::extract_element(element_named("Groups::" + name));
  }

  // True when at least one column fans out. The tests assert this before they pass the matching
  // literal as the last argument of build_table_groups.
  static bool fans_out(const std::vector<ColumnPlan>& columns) {
    for (const auto& column : columns) {
      if (column.fan_out_count > 0) return true;
    }
    return false;
  }

  static plovik::testing::LibraryModel* loaded_;
};
plovik::testing::LibraryModel* TableGroups::loaded_ = nullptr;

TEST_F(TableGroups, FanOutGivesOneGroupPerPathOfTheAnchorTree) {
  auto columns = columns_of("Fans");
  ASSERT_TRUE(fans_out(columns));
  // Indices are given in the order the tree is walked: Car 0, front 1, hub 2, rim 3, spare 4. Each
  // path starts with the row element, so front/hub is 0 1 2 and front/rim is 0 1 3, sharing the
  // first two. The spare part has no ports, yet it keeps a group of its own with an empty result.
  TableGroupRegistry registry;
  // Columns: parts (fans over parts), ports (then over their ports), itself (no
  // chain: the row element), broken (invalid chain: never run).
  EXPECT_EQ(groups_shown(build_table_groups(element("Car"), columns, registry, "", std::nullopt, true)),
            "front/hub | 0 1 2 | [front] [hub] [Car] -\n"
            "front/rim | 0 1 3 | [front] [rim] [Car] -\n"
            "spare | 0 4 | [spare] [] [Car] -\n");
  auto fresh = take_new_groups(registry);
  // Three groups were built but five keys are new, since the row element and the shared front
  // count once each. Their labels are element ids, in index order.
  ASSERT_EQ(fresh.size(), 5u);
  const char* const registered[] = {"Car", "Car::front", "Wheel::hub", "Wheel::rim", "Car::spare"};
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    auto id = read_element_id_text(element_named(std::string("Groups::") + registered[i]));
    ASSERT_TRUE(id);
    EXPECT_EQ(fresh[i].label, *id) << registered[i];
  }
  EXPECT_TRUE(take_new_groups(registry).empty());

  // A row element without anchors still gives its own group.
  EXPECT_EQ(groups_shown(build_table_groups(element("Cart"), columns, registry, "", std::nullopt, true)),
            " | 5 | [] [] [Cart] -\n");
  // A key registered once keeps its position; another prefix is another key.
  EXPECT_EQ(groups_shown(build_table_groups(element("Car"), columns, registry, "", std::nullopt, true)),
            "front/hub | 0 1 2 | [front] [hub] [Car] -\n"
            "front/rim | 0 1 3 | [front] [rim] [Car] -\n"
            "spare | 0 4 | [spare] [] [Car] -\n");
  // Only Cart, at index 5, is new since the last take; building Car again found all its keys and
  // added none.
  EXPECT_EQ(take_new_groups(registry).size(), 1u);
  EXPECT_EQ(groups_shown(build_table_groups(element("Bike"), columns, registry, "p", std::nullopt, true)),
            "frame | 6 7 | [frame] [] [Bike] -\n");
  // Five from Car, one from Cart and two from Bike with its frame.
  EXPECT_EQ(registry.groups.size(), 8u);
}

TEST_F(TableGroups, RegisteringPastTheLimitFailsTheRender) {
  auto columns = columns_of("Fans");
  TableGroupRegistry registry;
  // Car needs five entries. Car and front use up the two places, so registering hub fails and the
  // whole build returns an error instead of the groups made so far.
  registry.capacity = 2;
  auto groups = build_table_groups(element("Car"), columns, registry, "", std::nullopt, true);
  ASSERT_FALSE(groups);
  EXPECT_EQ(groups.error().message(), "internal error: more table groups than a u32 can index");
}

TEST_F(TableGroups, WithoutFanOutEachElementIsOneGroupAndNothingIsRegistered) {
  auto columns = columns_of("Flat");
  ASSERT_FALSE(fans_out(columns));
  // The registry stays empty throughout: without fan-out a group has no anchors and no indices,
  // and both parts of the car end up in one result. Even an empty column list gives one group,
  // with no results.
  TableGroupRegistry registry;
  EXPECT_EQ(groups_shown(build_table_groups(element("Car"), columns, registry, "", std::nullopt, false)),
            " | | [Groups] [front,spare]\n");
  EXPECT_EQ(groups_shown(build_table_groups(element("Car"), {}, registry, "", std::nullopt, false)), " | |\n");
  EXPECT_TRUE(registry.groups.empty());
  EXPECT_TRUE(take_new_groups(registry).empty());
}

}  // namespace
}  // namespace plovik::tables::table_groups_test
