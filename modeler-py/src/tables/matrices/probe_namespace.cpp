/*
 * Supplies the source text of a package with a fixed name and finds that package again in a model,
 * so both sides must use the same name constant.
 */
#include "plovik/tables/matrices/probe_namespace.hpp"

#include <fmt/format.h>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"

namespace plovik::tables {

std::string virtual_test_namespace_source() {
  return fmt::format("package '{}';", kVirtualTestNamespaceName);
}

TablesResult<std::optional<api::Namespace>> find_virtual_test_namespace(const api::Model& model) {
  auto packages = api::list_packages(model.get());
  if (!packages) return std::unexpected(TablesError::from_engine(packages.error()));
  for (const auto& package : *packages) {
    auto name = api::get_declared_name(package.get());
    // A package whose name cannot be read or is absent is skipped, not reported as an error.
    if (!name || !*name || **name != kVirtualTestNamespaceName) continue;
    auto ns = api::extract_namespace(package);
    if (!ns) return std::unexpected(TablesError::from_engine(ns.error()));
    return std::optional<api::Namespace>(std::move(*ns));
  }
  // No match is a successful, empty result.
  return std::optional<api::Namespace>();
}

}  // namespace plovik::tables
