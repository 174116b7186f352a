// Labels that show values and elements in cells and notes.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plovik/api/object_ref.hpp"
#include "plovik/tables/orderings.hpp"

namespace plovik::tables {

// The label of one Python value (an engine element or a plain value): its
// `name` when that is a non-empty text, else "true"/"false" for a bool, else
// its `str()`, else the empty text. Never fails; leaves no exception set.
std::string element_label(const api::ObjectRef& value);

// The labels of the items of a Python iterable, in order. An item whose
// iteration fails is passed over; a value that cannot be iterated gives no
// labels.
std::vector<std::string> element_labels(const api::ObjectRef& iterable);

// A (row element id, column element id) pair of a matrix note.
using ElementIdPair = std::pair<std::string, std::string>;
using LabelTable = std::unordered_map<std::string, std::string>;

// One LabelPair per id pair (each pair given at most once, in any order):
// the labels of the row and column tables, "<unnamed>" for an id a table
// does not hold. The result keeps the order of `pairs`; the note builder
// sorts it in label_pair_order.
std::vector<LabelPair> label_cell_pairs(std::vector<ElementIdPair> pairs, const LabelTable& row_labels,
                                        const LabelTable& column_labels);

}  // namespace plovik::tables
