// The language of a table column's navigation chain: the vocabulary of the
// view library's step calculations and enumerations, the parser that turns a
// column's value expression into its steps, and the typed step parameters
// the executor runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/chains/col_rep.hpp"

namespace plovik::tables {

enum class StepFamily : std::uint8_t {
  Owner = 0, Subject = 1, Heritage = 2, Definitions = 3, Specializations = 4, Usage = 5, NamedUsage = 6,
  RequirementConstraints = 7, UsageHTV = 8, MetadataUsageTag = 9,
};
// First: the step yields one element; Fan: one row per result; List: all
// results in one cell.
enum class StepMode : std::uint8_t { First = 0, Fan = 1, List = 2 };

// The library's enumerations; a literal's value is its position here, not in
// the library.
enum class UsageKind : std::uint8_t {
  usage, occurrenceUsage, attributeUsage, itemUsage, partUsage, portUsage, connectionUsage, actionUsage,
  constraintUsage, assertedConstraintUsage, requirementUsage,
};
enum class RequirementConstraintKindPV : std::uint8_t { required, assumed, either };
enum class NameType : std::uint8_t { name, shortName };

struct UuidHash {
  std::size_t operator()(const api::Uuid& id) const noexcept {
    return static_cast<std::size_t>(id.high * 0x9e3779b97f4a7c15ULL ^ id.low);
  }
};
template <typename V>
using UuidMap = std::unordered_map<api::Uuid, V, UuidHash>;
using UuidSet = std::unordered_set<api::Uuid, UuidHash>;

struct StepKind {
  StepMode mode;
  StepFamily family;
};

// The library members a chain is written in, keyed by element identity.
// Built once per render; members the library lacks are simply absent.
struct StepVocabulary {
  api::Feature base_view_element;
  UuidMap<StepKind> steps;
  UuidMap<UsageKind> usage_kinds;
  UuidMap<RequirementConstraintKindPV> constraint_kinds;
  UuidMap<NameType> name_types;
  UuidMap<ColRep> representations;
};

// One parsed step of a chain.
struct ChainStep {
  // The call's arguments other than its navigation input, in call order.
  std::vector<api::Expression> arguments;
  // The name of the calculation the call instantiates.
  std::optional<std::string> label;
  // The named view-level ref whose value this call is the outermost call of.
  std::optional<api::Feature> named_ref;
  StepMode mode;
  StepFamily family;
};

struct ChainExpression {
  // A reference to `baseViewElement` or a feature specializing it.
  struct StartRef {
    api::Feature feature;
  };
  // A reference to a feature with a value: a named view-level ref.
  struct NamedRef {
    api::Feature feature;
    api::Expression value;
  };
  // A call that is not an operator expression.
  struct StepCall {
    api::ObjectRef invocation;
  };
  struct Other {};
  std::variant<StartRef, NamedRef, StepCall, Other> kind;
};

struct ChainParse {
  // Acceptable; the steps were appended and the chain starts at `element`.
  struct Start {
    api::Feature element;
  };
  // Not acceptable, with the reason.
  struct Invalid {
    std::string message;
  };
  std::variant<Start, Invalid> outcome;
  bool valid() const { return std::holds_alternative<Start>(outcome); }
};

// The deepest nesting a chain may have.
inline constexpr std::uint32_t max_chain_depth = 64;

// The name of each step calculation of the library with its mode and family,
// in the library's order.
struct StepCalculation {
  const char* name;
  StepMode mode;
  StepFamily family;
};
extern const StepCalculation step_calculations[20];
// The calculation of that name; null when there is none.
const StepCalculation* find_step_calculation(std::string_view name);

const char* usage_kind_name(UsageKind kind);

// Enters the literals of the enumeration namespace `ns` found by name, each
// with its position in `names` as value; a missing literal is passed over.
template <typename E>
api::EngineResult<void> enter_literals(api::BorrowedRef ns, std::span<const char* const> names, UuidMap<E>& into) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto literal = api::get_member_element(ns.get(), names[i]);
    if (!literal) return api::passed(literal);
    if (!*literal) continue;
    auto id = api::get_element_id((*literal)->get());
    if (!id) return api::passed(id);
    into.insert_or_assign(*id, static_cast<E>(i));
  }
  return {};
}

// Reads the vocabulary of the model's view library. Absent when the model has
// no `PlovikViews` package or no `ContentView::baseViewElement`.
api::EngineResult<std::optional<StepVocabulary>> load_step_vocabulary(const api::Model& model);

api::EngineResult<ChainExpression> classify_chain_expression(api::BorrowedRef expression,
                                                             const api::Feature& base_view_element);

// Parses `expression` (nested `depth` levels deep; the column's own value is
// at 0), appending its steps innermost first to `steps`. `enclosing_ref` is
// the named ref whose value `expression` is; `visited` the identities of the
// named refs already followed.
api::EngineResult<ChainParse> parse_navigation_chain(api::BorrowedRef expression, const std::optional<api::Feature>& enclosing_ref,
                                                     const StepVocabulary& vocabulary, std::uint32_t depth,
                                                     std::vector<ChainStep>& steps, UuidSet& visited);

// The element's declared name, else its declared short name, else its
// qualified name text, else "<anonymous>".
api::EngineResult<std::string> element_display_name(api::BorrowedRef element);
// The name of the calculation a call instantiates: "<unresolved step>" when
// it names none, "<anonymous>" when that has no name.
api::EngineResult<std::string> step_call_label(api::BorrowedRef invocation);

// ---- Step parameters ----------------------------------------------------

struct StepParams {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  // -1: unbounded; otherwise at least 1.
  struct Depth {
    std::int64_t depth;
    friend bool operator==(const Depth&, const Depth&) = default;
  };
  struct Usage {
    UsageKind kind;
    bool include_subtypes;
    friend bool operator==(const Usage&, const Usage&) = default;
  };
  struct NamedUsage {
    UsageKind kind;
    NameType name_type;
    bool include_subtypes;
    std::string name;
    friend bool operator==(const NamedUsage&, const NamedUsage&) = default;
  };
  struct RequirementConstraints {
    RequirementConstraintKindPV kind;
    friend bool operator==(const RequirementConstraints&, const RequirementConstraints&) = default;
  };
  struct MetadataUsageTag {
    NameType name_type;
    std::string name;
    friend bool operator==(const MetadataUsageTag&, const MetadataUsageTag&) = default;
  };
  std::variant<None, Depth, Usage, NamedUsage, RequirementConstraints, MetadataUsageTag> value;
  friend bool operator==(const StepParams&, const StepParams&) = default;
};

// One executable step.
struct ResolvedStep {
  // The step's label, "<anonymous>" without one.
  std::string name;
  StepParams params;
  StepMode mode;
  StepFamily family;
};

}  // namespace plovik::tables
