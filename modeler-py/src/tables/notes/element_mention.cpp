#include "plovik/tables/notes/element_mention.hpp"

#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"

namespace plovik::tables {

std::string python_class_name(api::BorrowedRef object) { return api::class_name_or_none(object.get()).value_or("Element"); }

std::string python_type_text(api::BorrowedRef object) { return api::class_text_or_none(object.get()).value_or("<unknown>"); }

api::EngineResult<ElementMention> element_mention(const api::ObjectRef& element) {
  ElementMention mention;
  auto qualified = api::get_qualified_name(element.get());
  if (!qualified) return passed(qualified);
  if (*qualified) {
    auto text = api::py_str((*qualified)->get());
    if (!text) return passed(text);
    mention.qualified_name = std::move(*text);
  }
  auto name = api::get_name(element.get());
  if (!name) return passed(name);
  if (*name) {
    mention.label = std::move(**name);
  } else {
    std::size_t last = mention.qualified_name.rfind("::");
    mention.label = last == std::string::npos ? mention.qualified_name : mention.qualified_name.substr(last + 2);
  }
  mention.class_name = python_class_name(element.get());
  return mention;
}

}  // namespace plovik::tables
