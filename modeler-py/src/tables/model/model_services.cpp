#include "plovik/tables/model/model_services.hpp"

#include <array>
#include <utility>
#include <vector>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/python_objects.hpp"

namespace plovik::tables {

namespace {

using api::EngineError;
using api::EngineResult;
using api::passed;
using api::mirrors::DocumentTier;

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

EngineResult<DocumentTier> tier_of_document(const api::Document& document) {
  auto tier = api::get_attribute(document.get(), "document_tier");
  if (!tier) return passed(tier);
  auto read = api::mirrors::read_document_tier(tier->get());
  if (!read) return std::unexpected(EngineError{std::move(read.error())});
  return *read;
}

EngineResult<DocumentTier> document_tier_of(const api::ObjectRef& element) {
  auto document = api::get_document(element.get());
  if (!document) return passed(document);
  return tier_of_document(*document);
}

EngineResult<bool> is_project_element(const api::ObjectRef& element) {
  auto tier = document_tier_of(element);
  if (!tier) return passed(tier);
  return *tier == DocumentTier::Project;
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

}  // namespace plovik::tables
