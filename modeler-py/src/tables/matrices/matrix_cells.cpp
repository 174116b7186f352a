/*
 * Turns model elements into axis entries, and connection and allocation usages into matrix cells.
 * For each usage, build_trace_links has its two ends resolved and expanded into ids, pairs the ids
 * of source and target, and maps the pairs that hit a row and a column to cell keys. Pairs are
 * strong when they come from the end elements and their definitions, and weak when they need an
 * owner of an end. Strong pairs are kept ahead of weak ones, which the linking depends on.
 * assemble_matrix_cells then merges the links of each key into one cell.
 */
#include "plovik/tables/matrices/matrix_cells.hpp"

#include <algorithm>
#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/matrices/feature_owners.hpp"
#include "plovik/tables/model/element_locations.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace {

constexpr std::string_view kAnonymousElement = "Anonymous Element";
constexpr std::string_view kAnonymousHint =
    "This element has no name. Right-click and use \"Go to source\" to navigate to it.";

// A name the engine reports as empty counts as absent.
TablesResult<std::optional<std::string>> read_nonempty(api::EngineResult<std::optional<std::string>> text) {
  if (!text) return engine_failed(text);
  // Turning an empty text into an absent one lets the value_or fallbacks in make_axis_entry pass
  // over it.
  if (*text && (*text)->empty()) return std::optional<std::string>();
  return std::move(*text);
}

// The location of an element when it has a document and a start position;
// failures are returned.
TablesResult<std::optional<SourceLocation>> checked_location(const api::ObjectRef& element) {
  auto span = element_source_location(element);
  if (!span) return handed_on(span);
  return span_location(std::move(*span));
}

TablesResult<std::vector<std::string>> end_ids(const api::Element& end, bool with_weak,
                                               std::vector<std::string>* weak) {
  auto strong = trace_end_ids(end);
  if (!strong) return strong;
  // The owners are looked up only on request. Otherwise *weak is left as it was, which for
  // read_end is an empty list.
  if (with_weak) {
    auto ids = weak_end_ids(end);
    if (!ids) return engine_failed(ids);
    *weak = std::move(*ids);
  }
  return strong;
}

// One traceability end: the strong and weak identifiers it links.
struct EndIds {
  // The strong list starts with the id of the end itself, followed by its definitions. The weak
  // list holds its owning types, nearest first.
  std::vector<std::string> strong;
  std::vector<std::string> weak;
};

TablesResult<EndIds> read_end(const api::Element& end, bool show_weak) {
  EndIds ids;
  auto strong = end_ids(end, show_weak, &ids.weak);
  if (!strong) return handed_on(strong);
  ids.strong = std::move(*strong);
  return ids;
}

}  // namespace

// A null progress is allowed and makes this a no-op. The done counter goes back to zero, so
// progress_step counts each phase afresh.
void start_progress_phase(MatrixLoadProgress* progress, std::uint32_t phase, std::uint64_t total) {
  if (progress == nullptr) return;
  progress->phase.store(phase);
  progress->total.store(total);
  progress->done.store(0);
}

// The step is counted before the cancel flag is read, so an aborted step is included in done.
// Cancelling surfaces as a LoadAborted error that callers hand on like any other; with a null
// progress it cannot occur.
TablesResult<void> progress_step(MatrixLoadProgress* progress) {
  if (progress == nullptr) return {};
  progress->done.fetch_add(1);
  if (progress->cancelled.load()) return std::unexpected(TablesError(TablesError::LoadAborted{}));
  return {};
}

// Reads the names first and then picks the label by representation. A value other than
// "qualifiedName" or "shortName" is treated as a request for the plain name.
TablesResult<MatrixAxisEntry> make_axis_entry(const api::Element& element, std::string_view representation) {
  auto id = read_element_id_text(element);
  if (!id) return engine_failed(id);
  auto name = read_nonempty(api::get_name(element.get()));
  if (!name) return handed_on(name);
  auto short_name = read_nonempty(api::get_short_name(element.get()));
  if (!short_name) return handed_on(short_name);
  auto qualified = api::get_qualified_name(element.get());
  if (!qualified) return engine_failed(qualified);
  std::string full_name;
  if (*qualified) {
    auto text = api::py_str(qualified->value().get());
    if (!text) return engine_failed(text);
    full_name = std::move(*text);
  }
  // Has to be decided before the next line fills in the placeholder; after that full_name is never
  // empty and the hint would never be set.
  const bool anonymous = full_name.empty() && !*name && !*short_name;
  if (full_name.empty()) full_name = kAnonymousElement;

  std::string label;
  if (representation == "qualifiedName") {
    label = full_name;
  } else if (representation == "shortName") {
    // Falls back step by step. With the name "Pump" and no short name the label is "Pump"; with
    // neither, it is the full name, which may be the placeholder.
    label = short_name->value_or(name->value_or(full_name));
  } else {
    label = name->value_or(short_name->value_or(full_name));
  }
  auto location = checked_location(element);
  if (!location) return handed_on(location);
  std::optional<std::string> hint;
  if (anonymous) hint = std::string(kAnonymousHint);
  return MatrixAxisEntry{std::move(*id), std::move(label), std::move(full_name), std::move(*location),
                         std::move(hint)};
}

TablesResult<std::vector<MatrixAxisEntry>> build_axis_entries(const std::vector<api::Element>& elements,
                                                              std::string_view representation) {
  // One entry per element in the same order, so that callers can match the two lists by index.
  std::vector<MatrixAxisEntry> entries;
  entries.reserve(elements.size());
  for (const auto& element : elements) {
    auto entry = make_axis_entry(element, representation);
    if (!entry) return handed_on(entry);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

bool AxisIds::reaches(const std::vector<std::string>& ids) const {
  // A single id on either axis is enough. An empty list reaches nothing.
  return std::ranges::any_of(ids, [&](const std::string& id) { return rows.contains(id) || columns.contains(id); });
}

// Finds the element an end stands for. With transparent ports, a port is replaced by its owner if
// that owner or one of its definitions is on an axis, and otherwise by the feature before the port
// in the end's chain. Ends that are not ports are returned unchanged.
TablesResult<api::Element> resolve_trace_end(const api::Feature& end_feature, bool ports_transparent,
                                             const AxisIds& axes) {
  auto target = api::get_feature_target(end_feature.get());
  if (!target) return engine_failed(target);
  api::Element end = api::into_element(std::move(*target));
  if (!ports_transparent || !api::is_port_usage(end.get())) return end;
  auto owner = api::get_owner(end.get());
  if (!owner) return engine_failed(owner);
  // A port without an owner stays the end itself.
  if (!*owner) return end;
  auto owner_ids = trace_end_ids(**owner);
  if (!owner_ids) return handed_on(owner_ids);
  if (axes.reaches(*owner_ids)) return std::move(**owner);
  // The owner (say, the definition that declares the port) is on no axis:
  // the chain names the usage that has the port.
  auto chain_view = api::get_chaining_features(end_feature.get());
  if (!chain_view) return engine_failed(chain_view);
  auto chain = api::collect_features(chain_view->get());
  if (!chain) return engine_failed(chain);
  // A chain this short names nothing ahead of the port, so the owner is returned although no axis
  // holds it.
  if (chain->size() < 2) return std::move(**owner);
  // The last feature of the chain is the port, so the one before it has the port. For a chain of
  // vehicle, engine and fuelPort the size is 3, and index 1 gives engine.
  return api::into_element(std::move((*chain)[chain->size() - 2]));
}

// Lists the id of the element and, for a usage, those of its definitions. This is how a connection
// between two usages reaches a cell whose row and column are definitions. An element that is no
// usage yields just its own id.
TablesResult<std::vector<std::string>> trace_end_ids(const api::Element& end) {
  std::vector<std::string> ids;
  auto id = read_element_id_text(end);
  if (!id) return engine_failed(id);
  ids.push_back(std::move(*id));
  auto usage = api::try_cast_usage(end.get());
  if (!usage) return engine_failed(usage);
  if (!*usage) return ids;
  auto definitions = api::get_definitions((*usage)->get());
  if (!definitions) return engine_failed(definitions);
  auto items = api::list_objects(definitions->get());
  if (!items) return engine_failed(items);
  for (const auto& item : *items) {
    if (!api::is_element(item)) continue;
    auto definition_id = read_element_id_text(item);
    if (!definition_id) return engine_failed(definition_id);
    // The search keeps the order of discovery and drops repeats: a usage u defined by A, B and A
    // again gives u, A, B.
    if (std::ranges::find(ids, *definition_id) == ids.end()) ids.push_back(std::move(*definition_id));
  }
  return ids;
}

// Answers false when the definition or its short name is absent, and also when reading either
// fails, so such metadata counts as no match and does not stop the load.
TablesResult<bool> metadata_short_name_equals(const api::ObjectRef& metadata_usage, std::string_view short_name) {
  auto definition = api::get_metadata_definition(metadata_usage.get());
  if (!definition || !*definition) return false;
  auto declared = api::get_declared_short_name((*definition)->get());
  if (!declared || !*declared) return false;
  return **declared == short_name;
}

// Looks through the prefixes first and then through the owned elements, and stops at the first
// match. A failure to read the prefixes only moves the search on, whereas a failure among the
// owned elements is returned.
TablesResult<bool> has_metadata_with_short_name(const api::Element& element, std::string_view short_name) {
  auto prefixes = api::get_prefixes(element.get());
  if (prefixes) {
    auto view = api::get_body_elements(prefixes->get());
    auto items = view ? api::list_objects(view->get()) : api::EngineResult<std::vector<api::ObjectRef>>(
                                                             std::unexpected(std::move(view.error())));
    if (items) {
      for (const auto& item : *items) {
        if (!api::is_metadata_usage(item)) continue;
        auto equal = metadata_short_name_equals(item, short_name);
        // One return serves two cases: an error is handed on, and a match ends the search with
        // true.
        if (!equal || *equal) return equal;
      }
    }
  }
  auto owned = api::get_owned_elements(element.get());
  if (!owned) return engine_failed(owned);
  auto items = api::list_objects(owned->get());
  if (!items) return engine_failed(items);
  for (const auto& item : *items) {
    auto metadata = api::try_cast_metadata_usage(item.get());
    if (!metadata) return engine_failed(metadata);
    if (!*metadata) continue;
    auto equal = metadata_short_name_equals(**metadata, short_name);
    if (!equal || *equal) return equal;
  }
  return false;
}

bool is_requirement(const api::ObjectRef& element) {
  return api::is_requirement_usage(element) || api::is_requirement_definition(element);
}

// Reads one usage into pairs of source and target ids. The source is resolved once and combined
// with each target in turn; the pairs have no duplicates and list the strong ones first.
TablesResult<UsageEndpoints> trace_links_of_element(const api::Element& usage, bool show_weak, bool ports_transparent,
                                                    const AxisIds& axes) {
  UsageEndpoints result;
  auto derivation_test = has_metadata_with_short_name(usage, "derivation");
  // A failed metadata lookup counts as "no derivation", so the usage still gets its links.
  const bool derivation = derivation_test && *derivation_test;
  auto source_feature = api::get_source_feature(usage.get());
  if (!source_feature) return engine_failed(source_feature);
  // Without a source there is nothing to pair; the usage yields no links and no error.
  if (!*source_feature) return result;
  auto source_as_feature = api::extract_feature(**source_feature);
  if (!source_as_feature) return engine_failed(source_as_feature);
  auto source_end = resolve_trace_end(*source_as_feature, ports_transparent, axes);
  if (!source_end) return handed_on(source_end);
  // The flag belongs to the usage as a whole. One end that is not a requirement sets it, and every
  // link made from this usage then carries it, even for targets that are requirements.
  result.derivation_nonrequirement = derivation && !is_requirement(*source_end);
  auto source = read_end(*source_end, show_weak);
  if (!source) return handed_on(source);

  auto targets_view = api::get_target_features(usage.get());
  if (!targets_view) return engine_failed(targets_view);
  auto targets = api::collect_features(targets_view->get());
  if (!targets) return engine_failed(targets);

  std::vector<EndpointPair> strong;
  std::vector<EndpointPair> weak;
  auto add_once = [](std::vector<EndpointPair>& pairs, EndpointPair pair) {
    if (std::ranges::find(pairs, pair) == pairs.end()) pairs.push_back(std::move(pair));
  };
  for (const auto& target_feature : *targets) {
    auto target_end = resolve_trace_end(target_feature, ports_transparent, axes);
    if (!target_end) return handed_on(target_end);
    if (derivation && !is_requirement(*target_end)) result.derivation_nonrequirement = true;
    auto target = read_end(*target_end, show_weak);
    if (!target) return handed_on(target);
    for (const auto& a : source->strong) {
      // Every id of the source meets every id of the target. Source ids s and S with target ids t
      // and T give s-t, s-T, S-t and S-T.
      for (const auto& b : target->strong) add_once(strong, {a, b, false});
    }
    if (!show_weak) continue;
    auto each_id = [](const EndIds& ids, auto&& visit) {
      for (const auto& id : ids.strong) visit(id);
      for (const auto& id : ids.weak) visit(id);
    };
    // Combines all ids of both ends, strong and weak, and leaves out pairs already known as
    // strong. With source s owned by o and target t owned by p, s-t is strong, while s-p, o-t and
    // o-p are weak.
    each_id(*source, [&](const std::string& a) {
      each_id(*target, [&](const std::string& b) {
        if (std::ranges::find(strong, EndpointPair{a, b, false}) == strong.end()) add_once(weak, {a, b, true});
      });
    });
  }
  // A weak pair found before a later target made it strong is strong.
  std::erase_if(weak, [&](const EndpointPair& pair) {
    return std::ranges::find(strong, EndpointPair{pair.source, pair.target, false}) != strong.end();
  });
  result.pairs = std::move(strong);
  result.pairs.insert(result.pairs.end(), std::make_move_iterator(weak.begin()), std::make_move_iterator(weak.end()));
  return result;
}

// Translates a pair into cell keys, which hold the row first and the column second whatever the
// direction of the link. A pair that misses an axis gives no key.
std::vector<CellKey> cell_pairs(const std::string& source, const std::string& target, TraceDirection direction,
                                const std::unordered_set<std::string>& row_ids,
                                const std::unordered_set<std::string>& column_ids) {
  std::vector<CellKey> cells;
  const bool forward = row_ids.contains(source) && column_ids.contains(target);
  const bool backward = row_ids.contains(target) && column_ids.contains(source);
  switch (direction) {
    case TraceDirection::RowToColumn:
      if (forward) cells.emplace_back(source, target);
      break;
    case TraceDirection::ColumnToRow:
      if (backward) cells.emplace_back(target, source);
      break;
    case TraceDirection::Undirected:
      if (forward) cells.emplace_back(source, target);
      // When the same elements form both axes, a link from A to B marks A/B and B/A. A link from A
      // to itself satisfies both tests for one and the same cell, so the second key is held back.
      if (backward && !(forward && source == target)) cells.emplace_back(target, source);
      break;
  }
  return cells;
}

TablesResult<TraceLinks> build_trace_links(const std::vector<api::Element>& cell_elements,
                                           const std::vector<MatrixAxisEntry>& rows,
                                           const std::vector<MatrixAxisEntry>& columns, TraceDirection direction,
                                           bool show_weak, bool ports_transparent, MatrixLoadProgress* progress) {
  std::unordered_set<std::string> row_ids;
  for (const auto& row : rows) row_ids.insert(row.id);
  std::unordered_set<std::string> column_ids;
  for (const auto& column : columns) column_ids.insert(column.id);

  const AxisIds axes{row_ids, column_ids};
  TraceLinks result;
  for (const auto& element : cell_elements) {
    // Each element counts as a step, including those skipped below as neither allocation nor
    // connection.
    if (auto step = progress_step(progress); !step) return handed_on(step);
    TraceKind kind = TraceKind::Connection;
    bool transparent = ports_transparent;
    // The allocation test comes first because in SysML v2 an allocation usage is also a connection
    // usage and would otherwise be recorded as Connection. Its ports are never transparent,
    // whatever the option says.
    auto allocation = api::try_cast_allocation_usage(element.get());
    if (!allocation) return engine_failed(allocation);
    if (*allocation) {
      kind = TraceKind::Allocation;
      transparent = false;
    } else {
      auto connection = api::try_cast_connection_usage(element.get());
      if (!connection) return engine_failed(connection);
      if (!*connection) continue;
    }
    auto id = read_element_id_text(element);
    if (!id) return engine_failed(id);
    // The usage is registered even if it turns out to link no cell of this matrix.
    result.registry.insert_or_assign(*id, element.ref());
    auto location = checked_location(element);
    if (!location) return handed_on(location);
    auto endpoints = trace_links_of_element(element, show_weak, transparent, axes);
    if (!endpoints) return handed_on(endpoints);

    // The cells this usage already linked: one link per usage and cell, a
    // strong one when any strong pair reaches it (strong pairs come first).
    std::unordered_set<CellKey, CellKeyHash> linked;
    for (const auto& pair : endpoints->pairs) {
      if (pair.is_weak && !show_weak) continue;
      for (auto& cell : cell_pairs(pair.source, pair.target, direction, row_ids, column_ids)) {
        // Undirected matrices can reach a cell twice. In row A and column B, a strong pair A-B and
        // a weak pair B-A both give the key A/B; the strong one arrives first and stays.
        if (!linked.insert(cell).second) continue;
        result.links[std::move(cell)].push_back(
            TraceLink{*id, *location, kind, pair.is_weak, endpoints->derivation_nonrequirement});
      }
    }
  }
  return result;
}

AssembledCells assemble_matrix_cells(TraceLinkMap links, TraceDirection direction) {
  AssembledCells result;
  const std::string mark(matrix_cell_mark(direction));
  for (auto& [key, cell_links] : links) {
    // A usage has at most one link per cell, so this counts the usages that link the cell
    // strongly. One strong and two weak links give 1, hence no multi-connection note.
    auto strong = std::ranges::count_if(cell_links, [](const TraceLink& link) { return !link.is_weak; });
    const bool derivation = std::ranges::any_of(cell_links, [](const TraceLink& link) {
      return link.derivation_nonrequirement;
    });
    if (strong > 1) result.multi_connection_cells.insert(key);
    if (derivation) result.nonrequirement_derivation_cells.insert(key);
    // The cell is weak only when none of its links is strong, while a single flagged link is
    // enough to mark it as a derivation with a non-requirement.
    MatrixCell cell{mark, {}, strong == 0, derivation};
    cell.items.reserve(cell_links.size());
    for (auto& link : cell_links) {
      cell.items.push_back(MatrixCellItem{std::move(link.element_id), std::move(link.location), link.kind});
    }
    // Cells are stored by row and then by column. Both ids are copied, as the keys of the map
    // being walked are constant.
    result.cells[key.first].insert_or_assign(key.second, std::move(cell));
  }
  return result;
}

}  // namespace plovik::tables
