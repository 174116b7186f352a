/*
 * Builds the note for features nested beyond the depth limit, or none when the list is empty.
 */
#include "plovik/tables/matrix_notes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "plovik/tables/feature_tree.hpp"

namespace plovik::tables {

std::optional<TableNote> depth_limit_note(std::vector<ElementMention> features) {
  if (features.empty()) return std::nullopt;
  // The text quotes the first feature, so sorting must precede formatting; the stable sort keeps
  // equal names in their incoming order.
  std::ranges::stable_sort(features, [](const ElementMention& a, const ElementMention& b) {
    return qualified_name_order(a, b) < 0;
  });
  std::uint32_t count = saturated_note_count(features.size());
  TableNote note = make_table_note(
      TableNoteKind::DepthLimit,
      fmt::format("The model nests features deeper than the supported maximum of {} levels; {} feature(s) (first: "
                  "`{}`) and everything below them were omitted from this view.",
                  kFeatureTreeDepthLimit, count, features.front().label));
  note.count = count;
  return note;
}

}  // namespace plovik::tables
