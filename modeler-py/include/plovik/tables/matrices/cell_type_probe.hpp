// Which kinds of traceability a matrix cell could receive: one temporary
// connection, allocation and requirement derivation are built in the model's
// virtual test namespace, run through the cell view's filter conditions and
// removed again; the kinds whose element survives are allowed. A traceability
// the filters reject would vanish from the matrix on the next reload, so the
// only reliable answer is to try. For an editable matrix the probe first
// checks that the cell type, which new traceabilities are written into, is
// shown by the cell view at all.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/matrices/matrix_notes.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_lookup.hpp"

namespace plovik::tables {

struct CellKindProbe {
  AllowedTraceKinds allowed_kinds;
  // Present only when the cell type is not exposed; no kind is then allowed.
  std::optional<FilteredNamespace> filtered_namespace;
  friend bool operator==(const CellKindProbe&, const CellKindProbe&) = default;
};

inline constexpr AllowedTraceKinds kAllTraceKinds{true, true, true};

// The probe. With a cell type id, the cell type must be exposed: it is
// looked up in `exposed_ids` when given (an empty set exposes nothing), else
// among the cell view's exposed elements under its own options. Errors come
// only from those checks and from finding the virtual test namespace; once
// probe elements are being built every failure is logged and all kinds are
// allowed. A model without the virtual test namespace allows all kinds too.
// The probe elements are removed again, also when building them failed
// part-way (as far as the engine lets them be removed).
TablesResult<CellKindProbe> probe_cell_types(const api::ViewUsage& cell_view, const api::Model& model,
                                             const api::Stdlib& stdlib, std::optional<std::string_view> cell_type_id,
                                             const std::unordered_set<std::string>* exposed_ids);

// Whether an element the view exposes under these options has the id text.
TablesResult<bool> view_exposes_element_id(const api::ViewUsage& view, std::string_view id, ExposureOptions options);

// The label of the exposed element (no options) with the id: its declared
// name, else its qualified name text, else "<unnamed>"; the id itself when no
// exposed element has it.
TablesResult<std::string> exposed_element_label(const api::ViewUsage& view, std::string_view id);

// A usage of the engine class `class_name` (a connection or an allocation)
// owned by `owner`, with two declared ends reference-subsetting the source
// and the target path.
TablesResult<api::ConnectorAsUsage> append_probe_traceability(const api::ObjectRef& engine,
                                                              std::span<const api::ObjectRef> source,
                                                              std::span<const api::ObjectRef> target,
                                                              const api::Namespace& owner,
                                                              std::string_view class_name);

// A requirement derivation owned by `owner`: a connection carrying the
// library's "derivation" metadata, with an "original" end on the source path
// and a "derive" end on the target path.
TablesResult<api::ConnectionUsage> append_probe_derivation(const api::Model& model, const api::Namespace& owner,
                                                           std::span<const api::ObjectRef> source,
                                                           std::span<const api::ObjectRef> target);

// One end of a derivation: a usage of the connection carrying the metadata
// definition and reference-subsetting the target path.
TablesResult<api::Usage> append_derivation_end(const api::ConnectionUsage& connection,
                                               std::span<const api::ObjectRef> targets,
                                               const api::ObjectRef& metadata_definition);

// The first metadata definition of the model's environment documents whose
// declared short name is `short_name`.
TablesResult<std::optional<api::ObjectRef>> find_library_metadata_definition(const api::Model& model,
                                                                             std::string_view short_name);

}  // namespace plovik::tables
