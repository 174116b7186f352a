// The namespace the probes of allowed cell types are built in: its name, the
// source text that declares it, and finding it in a model.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// The package every session model holds for probing cell types; user
// models are not expected to use the name. The source text is
// "package '" + name + "';".
inline constexpr std::string_view kVirtualTestNamespaceName = "__plovik$probe#ns:7f3a9c2e-b41d!";
static_assert(kVirtualTestNamespaceName.size() == 32);
std::string virtual_test_namespace_source();

// The package whose declared name is the virtual test namespace's name;
// absent when the model has none.
TablesResult<std::optional<api::Namespace>> find_virtual_test_namespace(const api::Model& model);

}  // namespace plovik::tables
