/*
 * Reads attributes of engine objects as references or text, passing engine errors on unchanged.
 * The optional readers turn None into an empty result.
 */
#include "plovik/tables/model/attribute_reads.hpp"

#include <utility>

#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/engine_access.hpp"

namespace plovik::tables {

api::EngineResult<std::optional<api::ObjectRef>> read_optional_attribute(api::BorrowedRef object, const char* name) {
  auto value = api::get_attribute(object.get(), name);
  if (!value) return passed(value);
  if (api::is_none(*value)) return std::optional<api::ObjectRef>();
  return std::optional<api::ObjectRef>(std::move(*value));
}

// There is no None test here, so None goes to the text conversion like any other value.
api::EngineResult<std::string> read_text_attribute(api::BorrowedRef object, const char* name) {
  auto value = api::get_attribute(object.get(), name);
  if (!value) return passed(value);
  return api::text_value(*value);
}

api::EngineResult<std::optional<std::string>> read_optional_text_attribute(api::BorrowedRef object, const char* name) {
  auto value = read_optional_attribute(object, name);
  if (!value) return passed(value);
  // Returning early keeps None from reaching the text conversion, so an error below concerns a
  // real value.
  if (!*value) return std::optional<std::string>();
  auto text = api::text_value(**value);
  if (!text) return passed(text);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace plovik::tables
