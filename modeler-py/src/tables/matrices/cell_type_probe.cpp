#include "plovik/tables/matrices/cell_type_probe.hpp"

#include <array>
#include <utility>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_enums.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/matrices/matrix_view.hpp"
#include "plovik/tables/matrices/probe_namespace.hpp"
#include "plovik/tables/model/element_locations.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/views/view_options.hpp"

namespace plovik::tables {

namespace {

namespace log = kestro::log;
using api::ObjectRef;

using log::targets::kTablesMatrixView;
constinit log::Site g_no_namespace_site(log::Level::Warn, kTablesMatrixView, kTablesMatrixView, __FILE__, __LINE__);
constinit log::Site g_remove_failed_site(log::Level::Warn, kTablesMatrixView, kTablesMatrixView, __FILE__, __LINE__);
constinit log::Site g_probe_failed_site(log::Level::Warn, kTablesMatrixView, kTablesMatrixView, __FILE__, __LINE__);

void warn(const log::Site& site, std::string text) {
  if (log::enabled(site)) log::emit(site, std::move(text), {});
}

// ---------------------------------------------------------------- exposure

// The content option that would expose the hidden cell type, if one does.
TablesResult<std::optional<std::string>> exposing_option(const api::ViewUsage& view, std::string_view id,
                                                         ExposureOptions read) {
  ExposureOptions references = read;
  references.include_references = true;
  auto with_references = view_exposes_element_id(view, id, references);
  if (!with_references) return handed_on(with_references);
  if (*with_references) return std::optional<std::string>("includeReferenceElements");
  ExposureOptions abstract = read;
  abstract.include_abstract = true;
  auto with_abstract = view_exposes_element_id(view, id, abstract);
  if (!with_abstract) return handed_on(with_abstract);
  if (*with_abstract) return std::optional<std::string>("includeAbstractElements");
  return std::optional<std::string>();
}

TablesResult<ExposureOptions> read_exposure_options(const api::ViewUsage& view) {
  ExposureOptions options;
  for (auto [name, flag] : {std::pair{"includeReferenceElements", &options.include_references},
                            std::pair{"includeAbstractElements", &options.include_abstract},
                            std::pair{"exposeFeaturesAndHeritage", &options.expand}}) {
    auto value = read_bool_option(view, name);
    if (!value) return handed_on(value);
    *flag = *value;
  }
  return options;
}

// ---------------------------------------------------------------- probe elements

// The elements built by one probe; the container owns all others, so
// removing it removes them.
struct ProbeElements {
  std::optional<api::PartDefinition> container;
  std::array<std::string, 3> ids;  // connection, allocation, derivation
  std::vector<api::Element> traceabilities;
};

TablesResult<void> build_probe_elements(const api::Model& model, const api::Namespace& scratch,
                                        ProbeElements& built) {
  auto children = api::get_children(scratch.get());
  if (!children) return engine_failed(children);
  auto container = api::append_part_definition(children->get());
  if (!container) return engine_failed(container);
  built.container = std::move(container->element);

  auto body = api::get_children(built.container->get());
  if (!body) return engine_failed(body);
  auto part = api::append_part_usage(body->get());
  if (!part) return engine_failed(part);
  auto requirement = api::append_requirement_usage(body->get());
  if (!requirement) return engine_failed(requirement);
  const std::array<ObjectRef, 1> source{part->element.ref()};
  const std::array<ObjectRef, 1> target{requirement->element.ref()};

  auto engine = import_engine();
  if (!engine) return handed_on(engine);
  api::Namespace owner = api::into_namespace(*built.container);
  auto connection = append_probe_traceability(*engine, source, target, owner, "ConnectionUsage");
  if (!connection) return handed_on(connection);
  auto allocation = append_probe_traceability(*engine, source, target, owner, "AllocationUsage");
  if (!allocation) return handed_on(allocation);
  auto derivation = append_probe_derivation(model, owner, target, target);
  if (!derivation) return handed_on(derivation);

  if (!api::is_element(connection->get())) return std::unexpected(TablesError::Internal{"ConnectionUsage is not an Element"});
  if (!api::is_element(allocation->get())) return std::unexpected(TablesError::Internal{"AllocationUsage is not an Element"});
  built.traceabilities = {api::into_element(std::move(*connection)), api::into_element(std::move(*allocation)),
                          api::into_element(std::move(*derivation))};
  for (std::size_t i = 0; i < built.ids.size(); ++i) {
    auto id = read_element_id_text(built.traceabilities[i]);
    if (!id) return engine_failed(id);
    built.ids[i] = std::move(*id);
  }
  return {};
}

// Removes the probe container from the virtual test namespace. A refused
// removal is logged; an unreadable namespace body is the caller's failure.
TablesResult<void> remove_probe_container(const api::Namespace& scratch, const api::PartDefinition& container) {
  auto children = api::get_children(scratch.get());
  if (!children) return engine_failed(children);
  auto removed = api::remove_element(children->get(), container.ref());
  if (!removed) {
    api::drop_failure(removed.error());
    warn(g_remove_failed_site, "Failed to remove validation elements: " + TablesError::from_engine(removed.error()).message());
  }
  return {};
}

TablesResult<AllowedTraceKinds> run_probe(const api::ViewUsage& cell_view, const api::Model& model,
                                          const api::Stdlib& stdlib, const api::Namespace& scratch) {
  ProbeElements built;
  if (auto made = build_probe_elements(model, scratch, built); !made) {
    // Elements built before the failure would pile up in a warm model; the
    // container takes them all with it.
    if (built.container) {
      if (auto removed = remove_probe_container(scratch, *built.container); !removed) drop_tables_error(removed.error());
    }
    return handed_on(made);
  }
  auto filtered = apply_view_filters(cell_view, built.traceabilities, stdlib);
  auto removed = remove_probe_container(scratch, *built.container);
  if (!removed) return handed_on(removed);
  if (!filtered) return engine_failed(filtered);

  AllowedTraceKinds allowed;
  std::array<bool*, 3> flags{&allowed.connection, &allowed.allocation, &allowed.derivation};
  for (const auto& kept : filtered->kept) {
    auto id = read_element_id_text(kept);
    if (!id) return engine_failed(id);
    for (std::size_t i = 0; i < built.ids.size(); ++i) {
      if (*id == built.ids[i]) {
        *flags[i] = true;
        break;
      }
    }
  }
  return allowed;
}

// A prefix metadata usage of the element, typed by the metadata definition.
TablesResult<void> append_metadata_prefix(const api::ObjectRef& element, const api::ObjectRef& definition) {
  auto prefixes = api::get_prefixes(element.get());
  if (!prefixes) return engine_failed(prefixes);
  auto metadata = api::append_metadata_usage(prefixes->get());
  if (!metadata) return engine_failed(metadata);
  auto heritage = api::get_heritage(metadata->element.get());
  if (!heritage) return engine_failed(heritage);
  auto typing = api::append_feature_typing(heritage->get(), definition);
  if (!typing) return engine_failed(typing);
  return {};
}

}  // namespace

TablesResult<CellKindProbe> probe_cell_types(const api::ViewUsage& cell_view, const api::Model& model,
                                             const api::Stdlib& stdlib, std::optional<std::string_view> cell_type_id,
                                             const std::unordered_set<std::string>* exposed_ids) {
  if (cell_type_id) {
    auto options = read_exposure_options(cell_view);
    if (!options) return handed_on(options);
    bool exposed = false;
    if (exposed_ids != nullptr) {
      exposed = exposed_ids->contains(std::string(*cell_type_id));
    } else {
      auto found = view_exposes_element_id(cell_view, *cell_type_id, *options);
      if (!found) return handed_on(found);
      exposed = *found;
    }
    if (!exposed) {
      auto option = exposing_option(cell_view, *cell_type_id, *options);
      if (!option) return handed_on(option);
      auto label = exposed_element_label(cell_view, *cell_type_id);
      if (!label) return handed_on(label);
      return CellKindProbe{AllowedTraceKinds{}, FilteredNamespace{std::move(*label), std::move(*option)}};
    }
  }

  auto scratch = find_virtual_test_namespace(model);
  if (!scratch) return handed_on(scratch);
  if (!*scratch) {
    warn(g_no_namespace_site, "Virtual test namespace " + std::string(kVirtualTestNamespaceName) +
                                  " not found in model — falling back to all-types-allowed.");
    return CellKindProbe{kAllTraceKinds, std::nullopt};
  }
  auto allowed = run_probe(cell_view, model, stdlib, **scratch);
  if (!allowed) {
    drop_tables_error(allowed.error());
    warn(g_probe_failed_site,
         "Failed to determine allowed cell types: " + allowed.error().message() + "; assuming all types allowed");
    return CellKindProbe{kAllTraceKinds, std::nullopt};
  }
  return CellKindProbe{*allowed, std::nullopt};
}

TablesResult<bool> view_exposes_element_id(const api::ViewUsage& view, std::string_view id, ExposureOptions options) {
  auto elements = collect_exposed(view, options);
  if (!elements) return engine_failed(elements);
  for (const auto& element : *elements) {
    auto element_id = read_element_id_text(element);
    if (!element_id) return engine_failed(element_id);
    if (*element_id == id) return true;
  }
  return false;
}

TablesResult<std::string> exposed_element_label(const api::ViewUsage& view, std::string_view id) {
  auto exposed = api::get_exposed_elements(view.get());
  if (!exposed) return engine_failed(exposed);
  auto elements = api::collect_elements(exposed->get());
  if (!elements) return engine_failed(elements);
  for (const auto& element : *elements) {
    auto element_id = read_element_id_text(element);
    if (!element_id) return engine_failed(element_id);
    if (*element_id != id) continue;
    auto name = api::get_declared_name(element.get());
    if (!name) return engine_failed(name);
    if (*name && !(*name)->empty()) return std::move(**name);
    auto qualified = api::get_qualified_name(element.get());
    if (!qualified) return engine_failed(qualified);
    if (*qualified) {
      auto text = api::py_str((*qualified)->get());
      if (!text) return engine_failed(text);
      if (!text->empty()) return std::move(*text);
    }
    return std::string("<unnamed>");
  }
  return std::string(id);
}

TablesResult<api::ConnectorAsUsage> append_probe_traceability(const api::ObjectRef& engine,
                                                              std::span<const api::ObjectRef> source,
                                                              std::span<const api::ObjectRef> target,
                                                              const api::Namespace& owner,
                                                              std::string_view class_name) {
  auto item = append_engine_element(engine, owner, class_name);
  if (!item) return engine_failed(item);
  auto usage = from_engine(api::extract_connector_as_usage(*item));
  if (!usage) return handed_on(usage);

  auto ends = api::get_declared_ends(usage->get());
  if (!ends) return engine_failed(ends);
  for (std::span<const ObjectRef> path : {source, target}) {
    auto end = api::append_end_feature(ends->get());
    if (!end) return engine_failed(end);
    auto heritage = api::get_heritage(end->element.get());
    if (!heritage) return engine_failed(heritage);
    auto subset = append_chain_or_single(*heritage, path);
    if (!subset) return handed_on(subset);
  }
  return std::move(*usage);
}

TablesResult<api::ConnectionUsage> append_probe_derivation(const api::Model& model, const api::Namespace& owner,
                                                           std::span<const api::ObjectRef> source,
                                                           std::span<const api::ObjectRef> target) {
  std::array<ObjectRef, 3> definitions;
  const std::array<std::pair<std::string_view, const char*>, 3> wanted{
      std::pair{"derivation", "Derivation metadata definition not found"},
      std::pair{"original", "Original metadata definition not found"},
      std::pair{"derive", "Derive metadata definition not found"}};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto found = find_library_metadata_definition(model, wanted[i].first);
    if (!found) return handed_on(found);
    if (!*found) return std::unexpected(TablesError::Internal{wanted[i].second});
    definitions[i] = std::move(**found);
  }

  auto children = api::get_children(owner.get());
  if (!children) return engine_failed(children);
  auto connection = api::append_connection_usage(children->get());
  if (!connection) return engine_failed(connection);
  auto tagged = append_metadata_prefix(connection->element, definitions[0]);
  if (!tagged) return handed_on(tagged);

  for (auto [path, definition] : {std::pair{source, &definitions[1]}, std::pair{target, &definitions[2]}}) {
    auto end = append_derivation_end(connection->element, path, *definition);
    if (!end) return handed_on(end);
    auto marked = api::set_is_end(end->get());
    if (!marked) return engine_failed(marked);
  }
  return std::move(connection->element);
}

TablesResult<api::Usage> append_derivation_end(const api::ConnectionUsage& connection,
                                               std::span<const api::ObjectRef> targets,
                                               const api::ObjectRef& metadata_definition) {
  auto children = api::get_children(connection.get());
  if (!children) return engine_failed(children);
  auto end = api::append_usage(children->get());
  if (!end) return engine_failed(end);
  auto tagged = append_metadata_prefix(end->element, metadata_definition);
  if (!tagged) return handed_on(tagged);
  auto heritage = api::get_heritage(end->element.get());
  if (!heritage) return engine_failed(heritage);
  auto subset = append_chain_or_single(*heritage, targets);
  if (!subset) return handed_on(subset);
  return std::move(end->element);
}

TablesResult<std::optional<api::ObjectRef>> find_library_metadata_definition(const api::Model& model,
                                                                             std::string_view short_name) {
  auto environment = api::mirrors::document_kind_to_py(api::mirrors::DocumentKind::Environment);
  if (!environment) return std::unexpected(TablesError::from_engine(api::EngineError{std::move(environment.error())}));
  auto keywords = api::new_dict();
  if (!keywords) return engine_failed(keywords);
  if (auto set = api::set_item(keywords->get(), "include_subtypes", api::bool_ref(true)); !set) return engine_failed(set);
  if (auto set = api::set_item(keywords->get(), "considered_document_kinds", *environment); !set) {
    return engine_failed(set);
  }
  auto nodes = api::model_nodes(model.get(), api::metadata_definition_type(), keywords->get());
  if (!nodes) return engine_failed(nodes);
  auto definitions = api::list_objects(nodes->get());
  if (!definitions) return engine_failed(definitions);
  for (auto& definition : *definitions) {
    auto name = api::get_declared_short_name(definition.get());
    if (!name) return engine_failed(name);
    if (*name && **name == short_name) return std::optional<ObjectRef>(std::move(definition));
  }
  return std::optional<ObjectRef>();
}

}  // namespace plovik::tables
