// The kinds of text a table column shows of each element it reaches (the
// view library's `Representation` literals), with everything that follows
// from a kind kept in one table. A new kind is a new enumerator, its row and
// its case in `is_col_rep`; the compiler asks for each of them, and for a
// case in every switch over the kinds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace plovik::tables {

enum class ColRep : std::uint8_t {
  declaredName, name, declaredShortName, shortName, qualifiedName, featureValue, direction, documentation,
  specificDocumentation, language,
};

struct ColRepFacts {
  ColRep kind;
  // The library's literal.
  const char* name;
  // The member of a column's `featureRepresentation` that names which
  // documentation or which language the column shows; null for a kind that
  // takes no such detail name.
  const char* detail_member;
  // Between the texts of several elements in one cell.
  std::string_view separator;
  // The kind's own precondition for editable cells: an attribute value, a
  // named documentation or a textual representation.
  bool editable;
};

// One row per kind, in the enumeration's order: a kind's value is its row.
inline constexpr ColRepFacts col_rep_table[] = {
    {ColRep::declaredName, "declaredName", nullptr, ", ", false},
    {ColRep::name, "name", nullptr, ", ", false},
    {ColRep::declaredShortName, "declaredShortName", nullptr, ", ", false},
    {ColRep::shortName, "shortName", nullptr, ", ", false},
    {ColRep::qualifiedName, "qualifiedName", nullptr, ", ", false},
    {ColRep::featureValue, "featureValue", nullptr, ", ", true},
    {ColRep::direction, "direction", nullptr, ", ", false},
    {ColRep::documentation, "documentation", nullptr, "\n\n", false},
    {ColRep::specificDocumentation, "specificDocumentation", "documentationName", "\n\n", true},
    {ColRep::language, "language", "languageName", "\n\n", true},
};
inline constexpr std::size_t col_rep_count = std::size(col_rep_table);

// Whether `rep` is one of the enumerators. The switch names each of them, so
// -Wswitch points here at a new one, and the check below then asks for its
// row.
constexpr bool is_col_rep(ColRep rep) {
  switch (rep) {
    case ColRep::declaredName:
    case ColRep::name:
    case ColRep::declaredShortName:
    case ColRep::shortName:
    case ColRep::qualifiedName:
    case ColRep::featureValue:
    case ColRep::direction:
    case ColRep::documentation:
    case ColRep::specificDocumentation:
    case ColRep::language:
      return true;
  }
  return false;
}

// Every row in its place and every enumerator with a row.
constexpr bool col_rep_table_complete() {
  for (std::size_t i = 0; i < col_rep_count; ++i) {
    if (col_rep_table[i].kind != static_cast<ColRep>(i) || !is_col_rep(col_rep_table[i].kind)) return false;
  }
  return !is_col_rep(static_cast<ColRep>(col_rep_count));
}
static_assert(col_rep_table_complete(), "col_rep_table needs one row per ColRep enumerator, in their order");

constexpr const ColRepFacts& col_rep_facts(ColRep rep) { return col_rep_table[static_cast<std::size_t>(rep)]; }
constexpr const char* col_rep_name(ColRep rep) { return col_rep_facts(rep).name; }
// The column's `featureRepresentation` names the documentation or language
// it shows.
constexpr bool has_detail_name(ColRep rep) { return col_rep_facts(rep).detail_member != nullptr; }

// The literals' names in the enumeration's order.
inline constexpr std::array<const char*, col_rep_count> col_rep_names = [] {
  std::array<const char*, col_rep_count> names{};
  for (std::size_t i = 0; i < col_rep_count; ++i) names[i] = col_rep_table[i].name;
  return names;
}();

}  // namespace plovik::tables
