#include "plovik/tables/views/view_options.hpp"

#include <limits>
#include <utility>
#include <variant>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"

namespace plovik::tables {

namespace {

using api::EngineResult;

// Which feature lists of the view a reader searches.
enum class Search : std::uint8_t { OwnAndInherited, OwnOnly };

EngineResult<std::vector<api::Feature>> feature_list(const api::ViewUsage& view, bool inherited) {
  auto features = inherited ? api::get_inherited_features(view.get()) : api::get_features(view.get());
  if (!features) return passed(features);
  return api::collect_features(features->get());
}

// Calls `visit` with each feature named `name` (attribute usages only when
// `attributes_only`) in search order until it gives an answer; absent when
// none does.
template <typename T, typename Visit>
TablesResult<std::optional<T>> search_view(const api::ViewUsage& view, std::string_view name, Search search,
                                           bool attributes_only, Visit visit) {
  for (bool inherited : {false, true}) {
    if (inherited && search == Search::OwnOnly) break;
    auto features = feature_list(view, inherited);
    if (!features) return engine_failed(features);
    for (const auto& feature : *features) {
      if (attributes_only) {
        auto attribute = api::try_cast_attribute_usage(feature.get());
        if (!attribute) return engine_failed(attribute);
        if (!*attribute) continue;
      }
      auto feature_name = api::get_name(feature.get());
      if (!feature_name) return engine_failed(feature_name);
      if (!*feature_name || **feature_name != name) continue;
      TablesResult<std::optional<T>> answer = visit(feature);
      if (!answer || *answer) return answer;
    }
  }
  return std::optional<T>();
}

// A compiler and the value expression of a feature; absent without one.
struct Evaluable {
  api::Compiler compiler;
  api::Expression expression;
};
TablesResult<std::optional<Evaluable>> evaluable(const api::ObjectRef& feature) {
  auto expression = api::get_feature_value_expression(feature.get());
  if (!expression) return engine_failed(expression);
  if (!*expression) return std::optional<Evaluable>();
  auto compiler = api::new_compiler();
  if (!compiler) return engine_failed(compiler);
  return std::optional<Evaluable>(Evaluable{std::move(*compiler), std::move(**expression)});
}

// The evaluated value of a usable evaluation; absent when the evaluation
// failed, gave no pair or gave None.
std::optional<api::EvaluatedValue> evaluated(const Evaluable& target, api::ValueShape shape) {
  auto result = api::evaluate_expression(target.compiler.get(), target.expression.get(), shape);
  if (!result) return std::nullopt;
  return std::move(result->value);
}

std::uint32_t row_height_of(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return kDefaultMaxRowHeight;
  }
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// The elements a `columnOrder` value names: the elements of a list or tuple
// (other items skipped) or the one element; absent for anything else.
std::optional<std::vector<api::ObjectRef>> ordered_elements(const api::ObjectRef& value) {
  std::vector<api::ObjectRef> elements;
  if (auto items = api::list_or_tuple_items(value.get())) {
    for (PyObject* item : *items) {
      if (api::is_element(item)) elements.push_back(api::ObjectRef::borrow(item));
    }
    return elements;
  }
  if (api::is_element(value)) {
    elements.push_back(value);
    return elements;
  }
  return std::nullopt;
}

}  // namespace

TablesResult<bool> read_bool_option(const api::ViewUsage& view, std::string_view name) {
  auto found = search_view<bool>(view, name, Search::OwnAndInherited, true,
                                 [](const api::Feature& feature) -> TablesResult<std::optional<bool>> {
                                   auto target = evaluable(feature);
                                   if (!target) return std::unexpected(std::move(target.error()));
                                   if (!*target) return std::optional<bool>();
                                   auto value = evaluated(**target, api::ValueShape::Object);
                                   if (!value) return std::optional<bool>();
                                   return api::bool_of(std::get<api::ObjectRef>(*value).get());
                                 });
  if (!found) return std::unexpected(std::move(found.error()));
  return found->value_or(false);
}

TablesResult<std::optional<std::string>> find_view_feature(const api::ViewUsage& view, std::string_view name) {
  return search_view<std::string>(view, name, Search::OwnAndInherited, true,
                                  [](const api::Feature& feature) { return feature_value_text(feature); });
}

TablesResult<std::optional<std::string>> feature_value_text(const api::ObjectRef& feature) {
  const std::optional<std::string> absent;
  auto target = evaluable(feature);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!*target) return absent;
  if (auto text = evaluated(**target, api::ValueShape::Text)) {
    return std::optional<std::string>(std::get<std::string>(std::move(*text)));
  }
  auto value = evaluated(**target, api::ValueShape::Object);
  if (!value) return absent;
  const auto& object = std::get<api::ObjectRef>(*value);
  if (api::is_enumeration_usage(object)) {
    auto name = api::get_name(object.get());
    if (!name) return engine_failed(name);
    if (*name) return std::move(*name);
  }
  auto name = api::get_attribute(object.get(), "name");
  if (!name) return absent;
  auto text = api::text_value(*name);
  if (!text) return absent;
  return std::optional<std::string>(std::move(*text));
}

TablesResult<std::optional<std::vector<api::ObjectRef>>> column_order_elements(const api::ViewUsage& view) {
  using Elements = std::vector<api::ObjectRef>;
  // The first feature named "columnOrder", of whatever class.
  auto feature = search_view<api::Feature>(
      view, "columnOrder", Search::OwnAndInherited, false,
      [](const api::Feature& found) -> TablesResult<std::optional<api::Feature>> { return found; });
  if (!feature) return std::unexpected(std::move(feature.error()));
  if (!*feature) return std::optional<Elements>();
  auto target = evaluable(**feature);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!*target) return std::optional<Elements>();
  auto keywords = api::new_dict();
  if (!keywords) return engine_failed(keywords);
  auto scoped = api::set_scope_argument(keywords->get(), (*feature)->get());
  if (!scoped) return engine_failed(scoped);
  auto result = api::compiler_evaluate_feature((*target)->compiler.get(), (*target)->expression.get(), keywords->get());
  if (!result) return engine_failed(result);
  auto pair = api::pair_of(result->get());
  if (!pair) return std::optional<Elements>();
  auto value = api::ObjectRef::borrow((*pair)[0]);
  if (api::is_none(value)) return std::optional<Elements>();
  return ordered_elements(value);
}

TablesResult<std::uint32_t> read_max_row_height(const api::ViewUsage& view) {
  auto found = search_view<std::uint32_t>(
      view, "maxRowHeight", Search::OwnOnly, true, [](const api::Feature& feature) -> TablesResult<std::optional<std::uint32_t>> {
        auto target = evaluable(feature);
        if (!target) return std::unexpected(std::move(target.error()));
        if (!*target) return std::optional<std::uint32_t>();
        auto value = evaluated(**target, api::ValueShape::Integer);
        if (!value) return std::optional<std::uint32_t>();
        return std::optional<std::uint32_t>(row_height_of(std::get<std::int64_t>(*value)));
      });
  if (!found) return std::unexpected(std::move(found.error()));
  return found->value_or(kDefaultMaxRowHeight);
}

}  // namespace plovik::tables
