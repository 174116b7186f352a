// The validation of a chain's step parameters and the execution of a
// column's chain for one row.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/chains/chain_column.hpp"
#include "plovik/tables/chains/chain_nav.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

// A step whose arguments do not fit its shape: the message.
struct StepRejected {
  std::string message;
};
using StepValidation = std::variant<ResolvedStep, StepRejected>;

// Matches a step's arguments against the shape of its family and mode.
api::EngineResult<StepValidation> validate_step_parameters(const ChainStep& step, const StepVocabulary& vocabulary);

// The chain's steps validated in order, or the first rejection.
using ResolvedSteps = std::variant<std::vector<ResolvedStep>, StepRejected>;
api::EngineResult<ResolvedSteps> collect_resolved_steps(const std::vector<ChainStep>& steps,
                                                        const StepVocabulary& vocabulary);

struct StepOutcome {
  struct Values {
    std::vector<api::Element> elements;
    // A First step reached two or more elements and kept the first.
    bool ambiguous = false;
  };
  struct NotApplicable {
    std::string step;
    std::string element_class;
    std::optional<std::string> element_name;
  };
  std::variant<Values, NotApplicable> value;
};

// One branch of one chain execution.
struct ChainRow {
  // The element each Fan step of the branch chose, in step order.
  std::vector<api::Element> path;
  StepOutcome outcome;
  // The element the branch's last executed step was applied to.
  std::optional<api::Element> applied_to;
  bool reached_last_step = false;
  bool through_inherited = false;
};

api::EngineResult<StepOutcome> execute_step(const api::ObjectRef& element, const ResolvedStep& step, UsageCache& cache);

// Runs `steps` from `element`, appending one row per branch to `rows` (depth
// first). Fails with the Internal variant for a List step before the end,
// with the Python variant for an engine error; rows appended before stay.
TablesResult<void> execute_chain(const api::Element& element, std::span<const ResolvedStep> steps,
                                 std::vector<api::Element> path, bool ambiguous,
                                 const std::optional<api::Element>& applied_to, bool through_inherited,
                                 UsageCache& cache, std::vector<ChainRow>& rows);

// Whether `reached` is owned by another element than `from`.
api::EngineResult<bool> is_inherited_from(const api::ObjectRef& reached, const api::ObjectRef& from);

// The named column views a table view declares (view usages specializing
// the library's `TableView::columnViews`), in feature order. When the view
// declares its own column specializing `hierarchicalColumn`, the inherited
// `hierarchicalColumn` itself is left out.
using ColumnView = std::pair<std::string, api::ViewUsage>;
api::EngineResult<std::vector<ColumnView>> collect_column_views(const api::ViewUsage& view, const ViewLibrary& library);

}  // namespace plovik::tables
