// One cell of one table row: missing, invalid and inapplicable navigation,
// the text of each representation kind, several elements joined into one
// cell, the cell's source locations and its documentation segments.
#include "plovik/tables/cells/cell_eval.hpp"

#include <limits>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_enums.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/chains/col_rep.hpp"
#include "plovik/tables/model/attribute_reads.hpp"
#include "plovik/tables/model/element_locations.hpp"
#include "plovik/tables/model/engine_access.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

namespace {

constexpr std::string_view kInvalidChain = "This column's navigation chain is invalid — see the banner above.";

using api::EngineResult;

// The value of one of the element's names, as `element_value` read it.
EngineResult<ElementValue> name_value(const api::ObjectRef& element, EngineResult<std::optional<std::string>> name) {
  if (!name) return passed(name);
  ElementValue value;
  if (*name) {
    value.text = std::move(**name);
    value.has_value = true;
    value.sources.push_back(element);
  }
  return value;
}

EngineResult<ElementValue> qualified_name_value(const api::ObjectRef& element) {
  ElementValue value;
  auto qualified = api::get_qualified_name(element.get());
  if (!qualified) return passed(qualified);
  if (!*qualified) return value;
  auto text = api::py_str((*qualified)->get());
  if (!text) return passed(text);
  value.text = std::move(*text);
  value.has_value = true;
  value.sources.push_back(element);
  return value;
}

EngineResult<ElementValue> direction_value(const api::ObjectRef& element) {
  ElementValue value;
  auto feature = api::try_cast_feature(element.get());
  if (!feature) return passed(feature);
  if (!*feature) return value;
  auto direction = read_optional_attribute((*feature)->get(), "direction");
  if (!direction) return passed(direction);
  if (!*direction) return value;
  auto kind = api::mirrors::read_feature_direction_kind((*direction)->get());
  if (!kind) return std::unexpected(api::EngineError{std::move(kind.error())});
  switch (*kind) {
    case api::mirrors::FeatureDirectionKind::In: value.text = "in"; break;
    case api::mirrors::FeatureDirectionKind::Inout: value.text = "inout"; break;
    case api::mirrors::FeatureDirectionKind::Out: value.text = "out"; break;
  }
  value.has_value = true;
  value.sources.push_back(element);
  return value;
}

EngineResult<std::vector<api::Documentation>> documentation_of(const api::ObjectRef& element) {
  auto documentation = api::get_documentation(element.get());
  if (!documentation) return passed(documentation);
  return api::collect_documentation(documentation->get());
}

// Sets the joined bodies of the kept comments as the value's text.
void take_bodies(ElementValue& value, const std::vector<std::string>& bodies) {
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (i > 0) value.text += "\n\n";
    value.text += bodies[i];
  }
  value.has_value = true;
  value.segments = parse_doc_segments(value.text);
}

EngineResult<ElementValue> documentation_value(const api::ObjectRef& element) {
  ElementValue value;
  auto comments = documentation_of(element);
  if (!comments) return passed(comments);
  std::vector<std::string> bodies;
  for (const auto& comment : *comments) {
    auto body = read_text_attribute(comment.get(), "body");
    if (!body) return passed(body);
    bodies.push_back(std::move(*body));
    value.sources.push_back(api::into_element(comment).ref());
  }
  if (!bodies.empty()) take_bodies(value, bodies);
  return value;
}

EngineResult<ElementValue> specific_documentation_value(const api::ObjectRef& element, const ColumnPlan& column) {
  ElementValue value;
  auto type = api::try_cast_type(element.get());
  if (!type) return passed(type);
  const bool is_type = type->has_value();
  auto comments = documentation_of(element);
  if (!comments) return passed(comments);
  std::optional<std::string> wanted;
  if (column.representation_detail && !column.representation_detail->empty()) wanted = column.representation_detail;
  std::vector<std::string> bodies;
  for (const auto& comment : *comments) {
    auto body = read_text_attribute(comment.get(), "body");
    if (!body) return passed(body);
    auto name = api::get_name(comment.get());
    if (!name) return passed(name);
    if (wanted ? *name != wanted : name->has_value()) continue;
    bodies.push_back(std::move(*body));
    value.sources.push_back(api::into_element(comment).ref());
  }
  value.editable_kind = is_type && bodies.size() <= 1;
  if (bodies.empty()) return value;
  if (bodies.size() > 1) {
    NamedCellMessage message = multiple_documentation_message(column.representation_detail.value_or("(unnamed)"));
    value.issues.push_back(
        CellIssue{CellIssue::Kind::MultipleDocumentation, std::move(message.message), 0, 0, std::move(message.name)});
  }
  take_bodies(value, bodies);
  return value;
}

EngineResult<ElementValue> language_value(const api::ObjectRef& element, const ColumnPlan& column) {
  ElementValue value;
  auto constraint = api::try_cast_constraint_usage(element.get());
  if (!constraint) return passed(constraint);
  const auto& wanted = column.representation_detail;
  value.editable_kind = constraint->has_value() && (!wanted || !wanted->empty());
  auto owned = api::get_owned_elements(element.get());
  if (!owned) return passed(owned);
  auto members = api::collect_elements(owned->get());
  if (!members) return passed(members);
  for (const auto& member : *members) {
    auto representation =
        engine_try_cast<api::TextualRepresentation>(api::textual_representation_cell(), member.get());
    if (!representation) return passed(representation);
    if (!*representation) continue;
    auto language = read_text_attribute((*representation)->get(), "language");
    if (!language) return passed(language);
    if (wanted && *language != *wanted) continue;
    auto body = read_text_attribute((*representation)->get(), "body");
    if (!body) return passed(body);
    value.text = std::move(*body);
    value.has_value = true;
    value.sources.push_back((*representation)->ref());
    value.segments = parse_doc_segments(value.text);
    break;
  }
  return value;
}

EngineResult<ElementValue> element_value(const api::ObjectRef& element, const ColumnPlan& column,
                                         const api::Stdlib& stdlib, const api::Compiler& compiler) {
  switch (column.representation) {
    case ColRep::declaredName:
      return name_value(element, api::get_declared_name(element.get()));
    case ColRep::name:
      return name_value(element, api::get_name(element.get()));
    case ColRep::declaredShortName:
      return name_value(element, api::get_declared_short_name(element.get()));
    case ColRep::shortName:
      return name_value(element, api::get_short_name(element.get()));
    case ColRep::qualifiedName:
      return qualified_name_value(element);
    case ColRep::featureValue:
      return evaluate_feature_value(element, stdlib, compiler);
    case ColRep::direction:
      return direction_value(element);
    case ColRep::documentation:
      return documentation_value(element);
    case ColRep::specificDocumentation:
      return specific_documentation_value(element, column);
    case ColRep::language:
      return language_value(element, column);
  }
  return ElementValue{};
}

// The cell of a navigation that found no element.
TableCell empty_list_cell(const ChainRow& result, const ColumnPlan& column, bool several_matches) {
  if (column.steps.empty()) return make_not_applicable_cell(column);
  const ResolvedStep& last = column.steps.back();
  if (column.representation == ColRep::featureValue && last.family == StepFamily::NamedUsage &&
      last.mode == StepMode::First && result.reached_last_step && !several_matches && !result.through_inherited) {
    const auto* named = std::get_if<StepParams::NamedUsage>(&last.params.value);
    if (named != nullptr && named->kind == UsageKind::attributeUsage && named->name_type == NameType::name) {
      ElementValue fresh;
      return make_default_cell(column, &fresh);
    }
  }
  if (last.mode == StepMode::List && result.reached_last_step) return make_default_cell(column, nullptr);
  return make_not_applicable_cell(column);
}

// Whether the single element is unnamed, asked only for an inherited
// attribute value.
EngineResult<bool> inherited_without_name(const api::ObjectRef& element, const ColumnPlan& column, bool differs) {
  if (!differs || column.representation != ColRep::featureValue) return false;
  auto name = api::get_name(element.get());
  if (!name) return passed(name);
  return !name->has_value();
}

void take_decision(TableCell& cell, const Editability& decision) {
  cell.reason_flagged = decision.reason_flagged;
  if (decision.reason) cell.reason = decision.reason;
  if (cell.reason_flagged) cell.has_warnings = true;
}

// The cell of elements none of which has a value.
EngineResult<TableCell> valueless_cell(const std::vector<api::Element>& elements, std::vector<ElementValue>& values,
                                       const ChainRow& result, const ColumnPlan& column, bool several_matches) {
  EditabilityInputs inputs;
  inputs.several_matches = several_matches;
  inputs.through_inherited = result.through_inherited;
  if (elements.size() == 1) {
    const ElementValue& value = values.front();
    auto differs = owner_differs(column.steps, elements.front(), result.applied_to);
    if (!differs) return passed(differs);
    if (*differs) {
      inputs.through_inherited = inputs.through_inherited || has_detail_name(column.representation);
      inputs.inherited_non_default = value.non_default;
    }
    auto unnamed = inherited_without_name(elements.front(), column, *differs);
    if (!unnamed) return passed(unnamed);
    inputs.inherited_without_name = *unnamed;
    inputs.single = true;
    inputs.editable_kind = value.editable_kind;
    if (!inputs.inherited_without_name && !inputs.inherited_non_default && !inputs.through_inherited &&
        !several_matches && value.editable_kind) {
      TableCell cell = make_default_cell(column, &value);
      cell.inherited = *differs;
      return cell;
    }
  }
  TableCell cell = make_default_cell(column, nullptr);
  take_decision(cell, decide_editability(column, inputs));
  return cell;
}

using LocationKey = std::tuple<std::string, std::uint32_t, std::uint32_t>;

struct LocationKeyHash {
  std::size_t operator()(const LocationKey& key) const noexcept {
    return std::hash<std::string>()(std::get<0>(key)) ^ (std::size_t(std::get<1>(key)) << 20) ^ std::get<2>(key);
  }
};

std::vector<SourceLocation> source_locations(const std::vector<ElementValue>& values) {
  std::vector<SourceLocation> locations;
  std::unordered_set<LocationKey, LocationKeyHash> seen;
  for (const auto& value : values) {
    for (const auto& source : value.sources) {
      auto location = element_location(source);
      if (!location) continue;
      if (!seen.emplace(location->document, location->start_line, location->start_character).second) continue;
      locations.push_back(std::move(*location));
    }
  }
  return locations;
}

EngineResult<std::vector<SourceLocation>> cell_locations(const std::vector<api::Element>& elements,
                                                         const std::vector<ElementValue>& values,
                                                         const ColumnPlan& column, bool differs) {
  switch (column.representation) {
    case ColRep::featureValue:
      if (elements.size() == 1 && differs) return std::vector<SourceLocation>();
      return source_locations(values);
    case ColRep::specificDocumentation:
    case ColRep::language:
      return source_locations(values);
    case ColRep::declaredName:
    case ColRep::declaredShortName: {
      if (elements.size() != 1) break;
      auto project = is_project_element(elements.front());
      if (!project) return passed(project);
      if (!*project) break;
      auto range = name_source_range(elements.front(), column.representation == ColRep::declaredShortName);
      if (!range) break;
      return name_range_locations(*range);
    }
    case ColRep::name:
    case ColRep::shortName:
    case ColRep::qualifiedName:
    case ColRep::direction:
    case ColRep::documentation:
      break;
  }
  return std::vector<SourceLocation>();
}

// The cell of elements of which at least one has a value.
EngineResult<TableCell> value_cell(const std::vector<api::Element>& elements, std::vector<ElementValue>& values,
                                   const ChainRow& result, const ColumnPlan& column, bool several_matches) {
  TableCell cell;
  const std::string_view separator = representation_separator(static_cast<std::uint8_t>(column.representation));
  bool first = true;
  for (auto& value : values) {
    if (value.has_value) {
      if (!first) cell.text += separator;
      cell.text += value.text;
      first = false;
    }
    cell.segments.insert(cell.segments.end(), value.segments.begin(), value.segments.end());
    cell.issues.insert(cell.issues.end(), value.issues.begin(), value.issues.end());
  }
  EditabilityInputs inputs;
  inputs.several_matches = several_matches;
  inputs.through_inherited = result.through_inherited;
  bool differs = false;
  const bool single = elements.size() == 1;
  if (single) {
    const ElementValue& value = values.front();
    auto owner = owner_differs(column.steps, elements.front(), result.applied_to);
    if (!owner) return passed(owner);
    differs = *owner;
    if (differs && has_detail_name(column.representation)) inputs.through_inherited = true;
    inputs.inherited_non_default = differs && value.non_default;
    if (inputs.inherited_non_default) {
      cell.issues.push_back(CellIssue{CellIssue::Kind::InheritedNonDefault, inherited_non_default_message(), 0, 0, {}});
    }
    auto unnamed = inherited_without_name(elements.front(), column, differs);
    if (!unnamed) return passed(unnamed);
    inputs.inherited_without_name = *unnamed;
    if (inputs.inherited_without_name) {
      cell.issues.push_back(
          CellIssue{CellIssue::Kind::InheritedWithoutName, inherited_without_name_message(), 0, 0, {}});
    }
    inputs.single = true;
    inputs.editable_kind = value.editable_kind;
    inputs.conformance = value.conformance;
    inputs.quantity = value.quantity;
  }
  auto locations = cell_locations(elements, values, column, differs);
  if (!locations) return passed(locations);
  cell.locations = std::move(*locations);
  Editability decision = decide_editability(column, inputs);
  cell.editable = decision.editable;
  cell.reason_flagged = decision.reason_flagged;
  cell.reason = std::move(decision.reason);
  if (single) {
    ElementValue& value = values.front();
    cell.choice_labels = std::move(value.choice_labels);
    cell.choice_values = std::move(value.choice_values);
    cell.multiple_allowed = value.multiple_allowed;
    cell.input_kind = value.input_kind;
    cell.non_default = value.non_default;
    cell.inherited = differs;
  }
  derive_cell_flags(cell);
  return cell;
}

EngineResult<TableCell> evaluate_elements(const ChainRow& result, const std::vector<api::Element>& elements,
                                          bool several_matches, const ColumnPlan& column, const api::Stdlib& stdlib,
                                          const api::Compiler& compiler) {
  if (elements.empty()) return empty_list_cell(result, column, several_matches);
  std::vector<ElementValue> values;
  values.reserve(elements.size());
  bool any_value = false;
  for (const auto& element : elements) {
    auto value = element_value(element, column, stdlib, compiler);
    if (!value) return passed(value);
    any_value = any_value || value->has_value;
    values.push_back(std::move(*value));
  }
  if (!any_value) return valueless_cell(elements, values, result, column, several_matches);
  return value_cell(elements, values, result, column, several_matches);
}

std::uint32_t next_coordinate(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

std::uint32_t coordinate(std::int64_t value) {
  if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return 0;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

TablesResult<TableCell> evaluate_cell(const ChainRow* result, const ColumnPlan& column, const api::Stdlib& stdlib,
                                      const api::Compiler& compiler) {
  if (column.problem) {
    TableCell cell = make_read_only_cell("", std::string(kInvalidChain));
    cell.reason_flagged = true;
    return cell;
  }
  if (result == nullptr) return make_read_only_cell("", std::string(kNotEditableInView));
  if (const auto* not_applicable = std::get_if<StepOutcome::NotApplicable>(&result->outcome.value)) {
    std::string reason =
        not_applicable->element_name
            ? "`" + not_applicable->step + "` is not applicable for `" + *not_applicable->element_name + "`"
            : "`" + not_applicable->step + "` is not applicable for this `" + not_applicable->element_class + "`";
    TableCell cell = make_read_only_cell(column.not_applicable_value.value_or("N/A"), std::move(reason));
    cell.not_applicable = true;
    return cell;
  }
  const auto& values = std::get<StepOutcome::Values>(result->outcome.value);
  auto cell = evaluate_elements(*result, values.elements, values.ambiguous, column, stdlib, compiler);
  if (!cell) return std::unexpected(TablesError::from_engine(cell.error()));
  return std::move(*cell);
}

std::vector<DocSegment> parse_doc_segments(std::string_view text) {
  std::vector<DocSegment> segments;
  if (text.find("![") == std::string_view::npos) return segments;
  std::size_t scan = 0;
  std::size_t search = 0;
  bool found_image = false;
  while (true) {
    std::size_t open = text.find("![", search);
    if (open == std::string_view::npos) break;
    std::size_t middle = text.find("](", open + 2);
    std::size_t close = middle == std::string_view::npos ? middle : text.find(')', middle + 2);
    if (close == std::string_view::npos) {
      search = open + 1;
      continue;
    }
    if (open > scan) segments.push_back(DocSegment{DocSegment::Kind::TextRun, std::string(text.substr(scan, open - scan)), {}, {}});
    segments.push_back(DocSegment{DocSegment::Kind::Image, std::string(text.substr(open + 2, middle - open - 2)),
                                  std::string(text.substr(middle + 2, close - middle - 2)), std::nullopt});
    found_image = true;
    scan = close + 1;
    search = scan;
  }
  if (!found_image) return {};
  if (scan < text.size()) segments.push_back(DocSegment{DocSegment::Kind::TextRun, std::string(text.substr(scan)), {}, {}});
  return segments;
}

api::EngineResult<std::optional<NameRange>> name_source_range(const api::ObjectRef& element, bool short_name) {
  auto name = short_name ? api::get_declared_short_name(element.get()) : api::get_declared_name(element.get());
  if (!name) return passed(name);
  if (!*name) return std::optional<NameRange>();
  if (!api::is_ast_node(element)) api::detail::upcast_invariant_broken();
  auto segment =
      api::document_segment_from_node_field(element, short_name ? "declared_short_name" : "declared_name", 0);
  if (!segment) return passed(segment);
  auto range_object = api::get_attribute(segment->get(), "range");
  if (!range_object) return passed(range_object);
  auto range = api::extract_range_utf8(*range_object);
  if (!range) return std::unexpected(api::EngineError{std::move(range.error())});
  std::optional<api::PositionUtf8> points[2];
  const char* ends[2] = {"start", "end"};
  for (int i = 0; i < 2; ++i) {
    auto point = api::get_attribute(range->get(), ends[i]);
    if (!point) return passed(point);
    auto position = api::extract_position_utf8(*point);
    if (!position) return std::unexpected(api::EngineError{std::move(position.error())});
    points[i].emplace(std::move(*position));
  }
  auto document = url_text_of(element.get());
  if (!document) return passed(document);
  std::uint32_t coordinates[4];
  for (int i = 0; i < 2; ++i) {
    auto line = api::get_line(points[i]->get());
    if (!line) return passed(line);
    auto character = api::get_character(points[i]->get());
    if (!character) return passed(character);
    coordinates[2 * i] = coordinate(*line);
    coordinates[2 * i + 1] = coordinate(*character);
  }
  return std::optional<NameRange>(
      NameRange{std::move(*document), coordinates[0], coordinates[1], coordinates[2], coordinates[3]});
}

std::vector<SourceLocation> name_range_locations(const std::optional<NameRange>& range) {
  if (!range) return {};
  return {SourceLocation{range->document, next_coordinate(range->start_line), next_coordinate(range->start_character),
                         next_coordinate(range->end_line), next_coordinate(range->end_character)}};
}

}  // namespace plovik::tables
