#include "plovik/tables/model/model_services.hpp"

#include <array>
#include <utility>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_calls.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/views/view_lookup.hpp"

namespace plovik::tables {

namespace {

namespace log = kestro::log;
using api::EngineError;
using api::EngineResult;
using api::passed;
using api::mirrors::DocumentTier;

constinit log::Site g_probe_dropped_site(log::Level::Info, log::targets::kTables, log::targets::kTables, __FILE__,
                                         __LINE__);

// The first attribute usage named `name` among `members`.
EngineResult<std::optional<api::AttributeUsage>> find_attribute(const std::vector<api::ObjectRef>& members,
                                                                  const std::string& name) {
  for (const auto& member : members) {
    auto attribute = api::try_cast_attribute_usage(member.get());
    if (!attribute) return passed(attribute);
    if (!*attribute) continue;
    auto declared = api::get_name((*attribute)->get());
    if (!declared) return passed(declared);
    if (*declared && **declared == name) return std::move(*attribute);
  }
  return std::optional<api::AttributeUsage>();
}

template <typename H>
std::vector<api::ObjectRef> refs_of(std::vector<H> handles) {
  std::vector<api::ObjectRef> refs;
  refs.reserve(handles.size());
  for (auto& handle : handles) refs.push_back(std::move(handle).into_ref());
  return refs;
}

// The text value of an expression, evaluated with a new compiler: absent
// when the evaluation fails or gives no text.
EngineResult<std::optional<std::string>> evaluate_text(const api::Compiler& compiler, const api::Expression& expression) {
  auto evaluated = api::evaluate_expression(compiler.get(), expression.get(), api::ValueShape::Text);
  if (!evaluated || !evaluated->value) return std::optional<std::string>();
  return std::optional<std::string>(std::get<std::string>(std::move(*evaluated->value)));
}

// The value expression of an attribute as text, else the name of the element
// it evaluates to.
EngineResult<std::optional<std::string>> attribute_text(const api::AttributeUsage& attribute) {
  auto expression = api::get_feature_value_expression(attribute.get());
  if (!expression) return passed(expression);
  if (!*expression) return std::optional<std::string>();
  auto compiler = api::new_compiler();
  if (!compiler) return passed(compiler);
  auto text = evaluate_text(*compiler, **expression);
  if (!text) return text;
  if (*text) return text;
  auto value = api::evaluate_expression(compiler->get(), (*expression)->get(), api::ValueShape::Object);
  if (!value || !value->value) return std::optional<std::string>();
  const auto& object = std::get<api::ObjectRef>(*value->value);
  if (!api::is_element(object)) return std::optional<std::string>();
  return api::get_name(object.get());
}

EngineResult<DocumentTier> tier_of(const api::ObjectRef& element) { return document_tier_of(element); }

}  // namespace

EngineResult<std::optional<std::string>> read_text_member(const api::ObjectRef& element, const std::string& name) {
  auto children = api::get_children(element.get());
  if (!children) return passed(children);
  auto body = api::get_body_elements(children->get());
  if (!body) return passed(body);
  auto owned = api::list_elements(body->get());
  if (!owned) return passed(owned);
  auto found = find_attribute(refs_of(std::move(*owned)), name);
  if (!found) return passed(found);
  if (!*found) {
    auto features = api::get_features(element.get());
    if (!features) return passed(features);
    auto collected = api::collect_features(features->get());
    if (!collected) return passed(collected);
    found = find_attribute(refs_of(std::move(*collected)), name);
    if (!found) return passed(found);
  }
  if (!*found) return std::optional<std::string>();
  return attribute_text(**found);
}

EngineResult<std::optional<std::string>> evaluate_member_text(const api::ObjectRef& column, const std::string& name) {
  const std::optional<std::string> absent;
  auto ns = api::try_cast_namespace(column.get());
  if (!ns) return passed(ns);
  if (!*ns) return absent;
  auto member = api::get_member((*ns)->get(), name);
  if (!member) return passed(member);
  if (api::is_none(*member)) return absent;
  auto feature = api::try_cast_feature(member->get());
  if (!feature) return passed(feature);
  if (!*feature) return absent;
  auto expression = api::get_feature_value_expression((*feature)->get());
  if (!expression) return passed(expression);
  if (!*expression) return absent;
  auto compiler = api::new_compiler();
  if (!compiler) return passed(compiler);
  return evaluate_text(*compiler, **expression);
}

EngineResult<std::optional<api::Element>> find_column_views_member(const ViewLibrary& library) {
  auto ns = api::try_cast_namespace(library.TableView.get());
  if (!ns) return passed(ns);
  if (!*ns) return std::optional<api::Element>();
  return api::get_member_element((*ns)->get(), "columnViews");
}

EngineResult<std::optional<std::string>> name_by_name_type(const api::ObjectRef& element) {
  auto declared = api::get_declared_name(element.get());
  if (!declared || *declared) return declared;
  auto short_name = api::get_declared_short_name(element.get());
  if (!short_name || *short_name) return short_name;
  auto qualified = api::get_qualified_name(element.get());
  if (!qualified) return passed(qualified);
  if (!*qualified) return std::optional<std::string>();
  auto text = api::py_str((*qualified)->get());
  if (!text) return passed(text);
  return std::optional<std::string>(std::move(*text));
}

EngineResult<bool> is_stdlib_element(const api::ObjectRef& element) {
  auto tier = tier_of(element);
  if (!tier) return passed(tier);
  return *tier == DocumentTier::StandardLibrary;
}

EngineResult<bool> is_outside_stdlib(const api::ObjectRef& element) {
  auto in_library = is_stdlib_element(element);
  if (!in_library) return in_library;
  return !*in_library;
}

std::optional<std::string> qualified_name_text(const api::ObjectRef& qualified_name) {
  auto text = api::py_str(qualified_name.get());
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string qualified_label(const api::ObjectRef& element, std::string_view fallback) {
  auto name = api::get_qualified_name(element.get());
  if (name && *name) {
    if (auto text = qualified_name_text(**name)) return std::move(*text);
  }
  return std::string(fallback);
}

std::string element_id_text(const api::Uuid& id) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  auto put = [&](std::uint64_t word, int from, int to) {
    for (int nibble = from; nibble > to; --nibble) text.push_back(digits[(word >> (4 * (nibble - 1))) & 0xF]);
  };
  put(id.high, 16, 8);
  text.push_back('-');
  put(id.high, 8, 4);
  text.push_back('-');
  put(id.high, 4, 0);
  text.push_back('-');
  put(id.low, 16, 12);
  text.push_back('-');
  put(id.low, 12, 0);
  return text;
}

EngineResult<std::string> read_element_id_text(const api::ObjectRef& element) {
  auto id = api::get_element_id(element.get());
  if (!id) return passed(id);
  return element_id_text(*id);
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

}  // namespace plovik::tables
