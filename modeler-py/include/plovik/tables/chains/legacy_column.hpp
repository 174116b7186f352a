// Columns declared in the pre-0.11 notation: `featureToRender` bound to a
// literal of the library's `ColumnType` (`CT::`). Each such column converts
// to steps, a representation and a hint naming the declaration to write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/chains/chain_column.hpp"

namespace plovik::tables {

enum class ColumnType : std::uint8_t {
  declaredName, name, declaredShortName, shortName, qualifiedName, reqId, documentation, owner, heritage,
  specificDocumentation, attributeValue, namedFeatureValue, constraintLanguage,
};
enum class ConstraintType : std::uint8_t { plain, assumed, asserted, required };

const char* column_type_name(ColumnType type);

struct LegacyVocabulary {
  UuidMap<ColumnType> column_types;  // never empty
  UuidMap<ConstraintType> constraint_types;
};

// The string members of a legacy column's `featureToRender` and its
// constraint kind.
struct LegacyColumnSpec {
  std::optional<std::string> attribute_name;
  std::optional<std::string> feature_name;
  std::optional<std::string> documentation_name;
  std::optional<std::string> constraint_name;
  std::optional<std::string> constraint_language;
  std::optional<ConstraintType> constraint_type;
};

struct LegacyMigration {
  std::vector<ResolvedStep> steps;  // zero or one
  std::string hint;
  std::optional<std::string> representation_detail;
  std::optional<std::string> problem;
  ColRep representation;
};

// The legacy vocabulary of the view library whose document has the URL text
// `library_url`. Absent without the library packages, without a
// `ColumnType` of that document, or without any of its literals.
api::EngineResult<std::optional<LegacyVocabulary>> load_legacy_vocabulary(const api::Model& model,
                                                                         const std::string& library_url);

// The `constraintType` bound inside a column's `featureToRender`.
api::EngineResult<std::optional<ConstraintType>> read_legacy_constraint_type(const api::ObjectRef& binding,
                                                                             const LegacyVocabulary& vocabulary);

LegacyMigration convert_legacy_column(ColumnType kind, const LegacyColumnSpec& spec);

}  // namespace plovik::tables
