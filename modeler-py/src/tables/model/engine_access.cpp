#include "plovik/tables/model/engine_access.hpp"

#include <string>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"

namespace plovik::tables {

api::EngineResult<std::optional<api::Namespace>> member_as_namespace(api::BorrowedRef ns, std::string_view name) {
  auto member = api::get_member_element(ns.get(), std::string(name));
  if (!member) return passed(member);
  if (!*member) return std::optional<api::Namespace>();
  return api::try_cast_namespace((*member)->get());
}

api::EngineResult<std::vector<std::optional<api::Package>>> find_packages(const api::Model& model,
                                                                          std::initializer_list<std::string_view> names) {
  auto packages = api::list_packages(model.get());
  if (!packages) return passed(packages);
  std::vector<std::optional<api::Package>> found(names.size());
  std::size_t held = 0;
  for (auto& package : *packages) {
    auto name = api::get_qualified_name(package.get());
    if (!name) return passed(name);
    if (!*name) continue;
    auto text = api::py_str((*name)->get());
    if (!text) return passed(text);
    std::size_t i = 0;
    for (std::string_view wanted : names) {
      if (*text == wanted) {
        if (!found[i]) ++held;
        found[i] = package;
        break;
      }
      ++i;
    }
    if (held == names.size()) break;
  }
  return found;
}

api::EngineResult<std::optional<api::Element>> referent_of(api::BorrowedRef expression) {
  auto reference = api::try_cast_feature_reference_expression(expression.get());
  if (!reference) return passed(reference);
  if (!*reference) return std::optional<api::Element>();
  return api::get_referent((*reference)->get());
}

api::EngineResult<api::ObjectRef> append_engine_element(const api::ObjectRef& engine, const api::Namespace& owner,
                                                        std::string_view class_name) {
  auto membership_class = api::get_attribute(engine.get(), "OwningMembership");
  if (!membership_class) return membership_class;
  const std::string class_text(class_name);
  auto element_class = api::get_attribute(engine.get(), class_text.c_str());
  if (!element_class) return element_class;
  auto children = api::get_children(owner.get());
  if (!children) return passed(children);
  auto appended = api::append_owned(children->get(), std::move(*membership_class), std::move(*element_class));
  if (!appended) return appended;
  return api::sequence_item(appended->get(), 1);
}

api::EngineResult<std::vector<api::Element>> owned_members(api::BorrowedRef ns) {
  auto children = api::get_children(ns.get());
  if (!children) return passed(children);
  auto elements = api::get_body_elements(children->get());
  if (!elements) return passed(elements);
  return api::list_elements(elements->get());
}

api::EngineResult<std::string> url_text_of(api::BorrowedRef element) {
  auto document = api::get_document(element.get());
  if (!document) return passed(document);
  auto url = api::get_url(document->get());
  if (!url) return passed(url);
  return api::py_str(url->get());
}

}  // namespace plovik::tables
