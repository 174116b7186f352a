// The navigation of one chain step: from which elements each step family
// starts, and which elements it reaches, in which order.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/chains/chain_column.hpp"

namespace plovik::tables {

// The element is not of a kind the family starts from.
struct NotApplicableHere {};
// Not applicable, or the reached elements in order (possibly none).
using Navigation = std::variant<NotApplicableHere, std::vector<api::Element>>;

// One usage of an element as the usage families see it.
struct NamedUsageEntry {
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  api::Usage usage;
};

// The usages of the elements a table row has read, by element identity;
// absent for an element that is neither a definition nor a usage. Owned by
// one caller (one per table row); entries are never refreshed.
using UsageCache = UuidMap<std::optional<std::vector<NamedUsageEntry>>>;

struct NameFilter {
  std::string name;
  NameType name_type;
};

api::EngineResult<Navigation> navigate_step(const api::ObjectRef& element, StepFamily family, const StepParams& params,
                                            UsageCache& cache);

// The element's usages outside standard-library documents, read once per
// cache; absent when it is neither a definition nor a usage. The pointer
// stays valid while the cache is not changed.
api::EngineResult<const std::optional<std::vector<NamedUsageEntry>>*> cached_usages(const api::ObjectRef& element,
                                                                                     UsageCache& cache);

api::EngineResult<Navigation> usages_by_kind(const api::ObjectRef& element, UsageKind kind, bool include_subtypes,
                                             const NameFilter* name_filter, UsageCache& cache);

// The general types reached through non-implied specializations, breadth
// first, each once; `depth` -1 is unbounded.
api::EngineResult<Navigation> heritage_closure(const api::ObjectRef& element, std::int64_t depth);

api::EngineResult<Navigation> requirement_constraints_by_kind(const api::ObjectRef& element,
                                                              RequirementConstraintKindPV kind, UsageCache& cache);

}  // namespace plovik::tables
