#include "plovik/tables/views/view_lookup.hpp"

#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

namespace {

namespace log = kestro::log;
using api::EngineError;
using api::EngineResult;
using api::passed;
using api::ObjectRef;


using log::targets::kTablesViewLookup;
constinit log::Site g_fatal_report_site(log::Level::Warn, kTablesViewLookup, kTablesViewLookup, __FILE__, __LINE__);
constinit log::Site g_evaluation_raised_site(log::Level::Warn, kTablesViewLookup, kTablesViewLookup, __FILE__,
                                             __LINE__);
constinit log::Site g_probe_unevaluated_site(log::Level::Warn, kTablesViewLookup, kTablesViewLookup, __FILE__,
                                             __LINE__);
constinit log::Site g_probe_dropped_site(log::Level::Info, log::targets::kTables, log::targets::kTables, __FILE__,
                                         __LINE__);

void warn(const log::Site& site, std::string text) {
  if (log::enabled(site)) log::emit(site, std::move(text), {});
}

// "<exception class>: <message>" of an engine failure.
std::string error_text(const EngineError& error) { return TablesError::from_engine(error).message(); }

// ---------------------------------------------------------------- exposure

// Drops the elements whose flag (read on the elements that `cast` accepts)
// is true. A failed cast ends the pass; a flag that cannot be read keeps the
// element.
template <typename Cast, typename Read>
EngineResult<void> drop_flagged(std::vector<api::Element>& elements, Cast cast, Read read) {
  std::vector<api::Element> kept;
  kept.reserve(elements.size());
  for (auto& element : elements) {
    auto cast_to = cast(element.get());
    if (!cast_to) return passed(cast_to);
    if (*cast_to) {
      auto flag = read((*cast_to)->get());
      if (flag && *flag) continue;
    }
    kept.push_back(std::move(element));
  }
  elements = std::move(kept);
  return {};
}

// Insertion-ordered elements by element-id text.
struct SeenMap {
  std::unordered_set<std::string> ids;
  std::vector<api::Element> order;
  // Adds the element unless its id is known; whether it was added.
  bool insert(std::string id, const api::Element& element) {
    if (!ids.insert(std::move(id)).second) return false;
    order.push_back(element);
    return true;
  }
  bool contains(const std::string& id) const { return ids.contains(id); }
};

// One type of the walk: its general types and owned features, each consumed
// in order.
struct WalkFrame {
  std::vector<api::Type> generals;
  std::vector<api::Feature> features;
  std::size_t next_general = 0;
  std::size_t next_feature = 0;
};

EngineResult<WalkFrame> frame_of(api::BorrowedRef type) {
  auto heritage = api::get_heritage(type.get());
  if (!heritage) return passed(heritage);
  auto heritage_elements = api::get_heritage_elements(heritage->get());
  if (!heritage_elements) return passed(heritage_elements);
  auto generals = api::list_types(heritage_elements->get());
  if (!generals) return passed(generals);
  auto owned = api::get_attribute(type.get(), "owned_features");
  if (!owned) return passed(owned);
  auto iterator = api::downcast_lazy_iterator(owned->get());
  if (!iterator) return std::unexpected(EngineError{std::move(iterator.error())});
  auto features = api::collect_features(iterator->get());
  if (!features) return passed(features);
  return WalkFrame{std::move(*generals), std::move(*features)};
}

// Visits the next general type of the frame; whether a frame was pushed.
EngineResult<void> visit_general(std::vector<WalkFrame>& stack, SeenMap& seen, bool include_abstract) {
  api::Element general = api::into_element(std::move(stack.back().generals[stack.back().next_general++]));
  auto in_library = is_stdlib_element(general);
  if (!in_library) return passed(in_library);
  if (*in_library) return {};
  if (!include_abstract) {
    auto abstract = api::get_is_abstract(general.get());
    if (!abstract) return passed(abstract);
    if (*abstract) return {};
  }
  auto id = read_element_id_text(general);
  if (!id) return passed(id);
  if (!seen.insert(std::move(*id), general)) return {};
  auto frame = frame_of(general.get());
  if (!frame) return passed(frame);
  stack.push_back(std::move(*frame));
  return {};
}

// Visits the next owned feature of the frame. A feature from the standard
// library ends the frame.
EngineResult<void> visit_feature(std::vector<WalkFrame>& stack, SeenMap& seen, bool include_references) {
  WalkFrame& top = stack.back();
  api::Feature feature = std::move(top.features[top.next_feature++]);
  auto element = api::try_cast_element(feature.get());
  if (!element) return passed(element);
  if (!*element) return {};
  auto in_library = is_stdlib_element(**element);
  if (!in_library) return passed(in_library);
  if (*in_library) {
    stack.pop_back();
    return {};
  }
  if (!include_references) {
    auto usage = api::try_cast_usage(feature.get());
    if (!usage) return passed(usage);
    if (*usage) {
      auto reference = api::get_is_reference((*usage)->get());
      if (!reference) return passed(reference);
      if (*reference) return {};
    }
  }
  auto target_feature = api::get_feature_target(feature.get());
  if (!target_feature) return passed(target_feature);
  auto target = api::try_cast_element(target_feature->get());
  if (!target) return passed(target);
  if (!*target) return {};
  auto id = read_element_id_text(**target);
  if (!id) return passed(id);
  if (!seen.insert(std::move(*id), **target)) return {};
  auto type = api::try_cast_type((*target)->get());
  if (!type) return passed(type);
  if (!*type) return {};
  auto frame = frame_of((*type)->get());
  if (!frame) return passed(frame);
  stack.push_back(std::move(*frame));
  return {};
}

// Widens the seen map from one type, depth first, with an explicit stack:
// general types (not abstract ones unless kept, never library ones) are
// walked before the owned features' targets.
EngineResult<void> expand_features_and_heritage(const api::Type& start, SeenMap& seen, bool include_references,
                                                bool include_abstract) {
  std::vector<WalkFrame> stack;
  auto first = frame_of(start.get());
  if (!first) return passed(first);
  stack.push_back(std::move(*first));
  while (!stack.empty()) {
    WalkFrame& top = stack.back();
    EngineResult<void> step;
    if (top.next_general < top.generals.size()) {
      step = visit_general(stack, seen, include_abstract);
    } else if (top.next_feature < top.features.size()) {
      step = visit_feature(stack, seen, include_references);
    } else {
      stack.pop_back();
    }
    if (!step) return step;
  }
  return {};
}

// ---------------------------------------------------------------- filters

// The conditions of the view's filter memberships, in order; memberships
// without a condition give none.
EngineResult<std::vector<api::Expression>> filter_conditions(
    const std::vector<api::ElementFilterMembership>& memberships) {
  std::vector<api::Expression> expressions;
  for (const auto& membership : memberships) {
    auto condition = api::get_attribute(membership.get(), "condition");
    if (!condition) return passed(condition);
    if (api::is_none(*condition)) continue;
    auto expression = api::extract_expression(*condition);
    if (!expression) return std::unexpected(EngineError{std::move(expression.error())});
    expressions.push_back(std::move(*expression));
  }
  return expressions;
}

// The `fatal` flag of a report; one that cannot be read counts as not fatal.
bool is_fatal(const api::CompilationReport& report) {
  ObjectRef fatal = api::attribute_or_null(report.get(), "fatal");
  return fatal && api::is_true(fatal.get());
}

// One warning per diagnostic of a fatal report; none when they cannot be read.
void warn_fatal_report(const api::CompilationReport& report, const std::string& view_label,
                       const std::string& element_label) {
  auto diagnostics = api::get_diagnostics(report.get());
  if (!diagnostics) return api::drop_failure(diagnostics.error());
  auto listed = api::list_diagnostics(diagnostics->get());
  if (!listed) return api::drop_failure(listed.error());
  for (const auto& diagnostic : *listed) {
    auto text = api::py_str(diagnostic.get());
    if (!text) api::drop_failure(text.error());
    warn(g_fatal_report_site, "filter evaluation error in view " + view_label + " for element " + element_label +
                                  ": " + (text ? *text : std::string("<unprintable diagnostic>")));
  }
}

enum class Verdict { Passed, Failed, Error };

Verdict evaluate_conditions(const api::Compiler& compiler, const std::vector<api::Expression>& conditions,
                            const api::Element& element, const api::Stdlib& stdlib, const std::string& view_label) {
  for (const auto& condition : conditions) {
    auto result = api::evaluate_filter_expression(compiler.get(), element.get(), condition.get(), stdlib.get());
    if (!result) {
      api::drop_failure(result.error());
      warn(g_evaluation_raised_site, "filter evaluation error in view " + view_label + " for element " +
                                         qualified_label(element, kUnknownElementLabel) + ": " +
                                         error_text(result.error()));
      return Verdict::Error;
    }
    if (is_fatal(result->report)) {
      warn_fatal_report(result->report, view_label, qualified_label(element, kUnknownElementLabel));
      return Verdict::Error;
    }
    if (!result->passed) return Verdict::Failed;
  }
  return Verdict::Passed;
}

}  // namespace

EngineResult<std::optional<api::ViewUsage>> find_view_by_path(const api::Model& model, std::string_view path) {
  auto views = api::list_view_usages(model.get());
  if (!views) return passed(views);
  for (auto& view : *views) {
    auto element_path = api::get_path(api::as_element(view).get());
    if (!element_path) return passed(element_path);
    auto text = api::py_str(element_path->get());
    if (!text) return passed(text);
    if (*text == path) return std::optional<api::ViewUsage>(std::move(view));
  }
  return std::optional<api::ViewUsage>();
}

EngineResult<std::vector<api::Element>> collect_exposed(const api::ViewUsage& view, ExposureOptions options) {
  auto exposed = api::get_exposed_elements(view.get());
  if (!exposed) return passed(exposed);
  auto elements = api::collect_elements(exposed->get());
  if (!elements) return passed(elements);
  if (!options.include_references) {
    auto pass = drop_flagged(*elements, &api::try_cast_usage, &api::get_is_reference);
    if (!pass) return passed(pass);
  }
  if (!options.include_abstract) {
    auto pass = drop_flagged(*elements, &api::try_cast_type, &api::get_is_abstract);
    if (!pass) return passed(pass);
  }
  if (!options.expand) return std::move(*elements);

  SeenMap seen;
  for (const auto& element : *elements) {
    auto type = api::try_cast_type(element.get());
    if (!type) return passed(type);
    if (!*type) continue;
    auto id = read_element_id_text(element);
    if (!id) return passed(id);
    if (!seen.insert(std::move(*id), element)) continue;
    auto walk = expand_features_and_heritage(**type, seen, options.include_references, options.include_abstract);
    if (!walk) return passed(walk);
  }
  return std::move(seen.order);
}

EngineResult<FilterOutcome> apply_view_filters(const api::ViewUsage& view, std::vector<api::Element> candidates,
                                               const api::Stdlib& stdlib) {
  auto memberships = api::get_view_conditions(view.get());
  if (!memberships) return passed(memberships);
  auto listed = api::collect_element_filter_memberships(memberships->get());
  if (!listed) return passed(listed);
  if (listed->empty()) return FilterOutcome{std::move(candidates), 0};
  auto compiler = api::new_compiler();
  if (!compiler) return passed(compiler);
  auto conditions = filter_conditions(*listed);
  if (!conditions) return passed(conditions);
  if (conditions->empty()) return FilterOutcome{std::move(candidates), 0};

  const std::string view_label = qualified_label(view, kUnknownViewLabel);
  FilterOutcome outcome;
  std::unordered_set<std::string> kept_ids;
  for (auto& element : candidates) {
    switch (evaluate_conditions(*compiler, *conditions, element, stdlib, view_label)) {
      case Verdict::Error:
        if (outcome.error_count != std::numeric_limits<std::uint32_t>::max()) ++outcome.error_count;
        continue;
      case Verdict::Failed:
        continue;
      case Verdict::Passed:
        break;
    }
    auto id = read_element_id_text(element);
    if (!id) return passed(id);
    if (kept_ids.insert(std::move(*id)).second) outcome.kept.push_back(std::move(element));
  }
  return outcome;
}

EngineResult<bool> filter_probe_element(const api::ViewUsage& view, const api::Element& element,
                                        const api::Stdlib& stdlib, std::string_view class_name) {
  auto outcome = apply_view_filters(view, {element}, stdlib);
  if (!outcome) return passed(outcome);
  if (!outcome->kept.empty()) return true;
  if (log::enabled(g_probe_dropped_site)) {
    log::emit(g_probe_dropped_site,
              "requirement-exposure: temp " + std::string(class_name) +
                  " dropped \u2014 it does not satisfy the view's filter conditions",
              {});
  }
  return false;
}

EngineResult<bool> probe_type_against_filter(const api::Namespace& scratch, const api::ViewUsage& view,
                                             std::string_view class_name, const api::Stdlib& stdlib) {
  auto engine = import_engine();
  if (!engine) {
    raise_tables_error(engine.error());
    return api::raised_error();
  }
  auto children = api::get_children(scratch.get());
  if (!children) return passed(children);
  auto item = append_engine_element(*engine, scratch, class_name);
  if (!item) return passed(item);
  auto element = api::extract_element(*item);
  if (!element) return std::unexpected(EngineError{std::move(element.error())});

  auto passes = filter_probe_element(view, *element, stdlib, class_name);
  // The temporary element goes whatever the filter said; a failed removal
  // changes nothing for the answer.
  auto removed = api::remove_element(children->get(), element->ref());
  if (!removed) api::drop_failure(removed.error());
  if (passes) return *passes;
  api::drop_failure(passes.error());
  warn(g_probe_unevaluated_site,
       "Could not evaluate view filter for type " + std::string(class_name) + ": " + error_text(passes.error()));
  return true;
}

TablesResult<std::string> view_label(const api::ViewUsage& view, std::string_view view_path) {
  auto qualified = api::get_qualified_name(view.get());
  if (!qualified) return engine_failed(qualified);
  if (!*qualified) return std::string(view_path);
  auto text = api::py_str((*qualified)->get());
  if (!text) return engine_failed(text);
  return std::move(*text);
}

TablesResult<std::optional<KindOfView>> check_flat_table_kind(const api::Model& model, const ViewLibrary& library,
                                                              std::string_view view_path) {
  auto found = find_view_by_path(model, view_path);
  if (!found) return engine_failed(found);
  if (!*found) return std::optional<KindOfView>();
  auto kind = classify_view_kind(api::as_type(**found), &library);
  if (!kind) return engine_failed(kind);
  auto label = view_label(**found, view_path);
  if (!label) return handed_on(label);
  if (*kind == ViewType::Matrix || *kind == ViewType::EditableMatrix)
    return std::unexpected(TablesError(TablesError::ViewKindMismatch{std::move(*label), *kind}));
  return std::optional<KindOfView>(KindOfView{*kind, std::move(*label)});
}

}  // namespace plovik::tables
