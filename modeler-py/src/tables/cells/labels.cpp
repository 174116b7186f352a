/*
 * Turns Python objects and element ids into the text shown in cells. An object's label comes from
 * its name, its truth value or its string form, in that order, and lists apply the same rule to
 * each item.
 */
#include "plovik/tables/cells/labels.hpp"
#include "plovik/api/python_objects.hpp"

#include <optional>

namespace plovik::tables {

namespace {

// An id missing from the table still yields a label, so no pair is dropped.
std::string label_or(const LabelTable& labels, const std::string& id) {
  auto found = labels.find(id);
  return found != labels.end() ? found->second : std::string("<unnamed>");
}

}  // namespace

std::string element_label(const api::ObjectRef& value) {
  api::ObjectRef name = api::attribute_or_null(value.get(), "name");
  if (name && api::is_nonempty_text(name.get())) {
    if (auto text = api::text_or_none(name.get())) return *text;
  }
  // Checked before the string form because Python would spell these values "True" and "False".
  if (auto flag = api::bool_of(value.get())) return *flag ? "true" : "false";
  return api::str_or_none(value.get()).value_or(std::string());
}

std::vector<std::string> element_labels(const api::ObjectRef& iterable) {
  std::vector<std::string> labels;
  // A failed step skips its item; the walk goes on with the next one.
  api::for_each_item_leniently(iterable.get(), [&](const api::ObjectRef& item) { labels.push_back(element_label(item)); });
  return labels;
}

// Keeps the order and any duplicates of the incoming pairs.
std::vector<LabelPair> label_cell_pairs(std::vector<ElementIdPair> pairs, const LabelTable& row_labels,
                                        const LabelTable& column_labels) {
  std::vector<LabelPair> labelled;
  labelled.reserve(pairs.size());
  for (auto& [row, column] : pairs) labelled.push_back({label_or(row_labels, row), label_or(column_labels, column)});
  return labelled;
}

}  // namespace plovik::tables
