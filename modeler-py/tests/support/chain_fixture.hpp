// Helpers of the column and chain tests: a model with the bundled view
// library, elements by qualified name, and chains parsed and shown as text.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/chains/chain_column.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "support/model_fixture.hpp"
#include "support/python_fixture.hpp"

namespace plovik::testing {

// Loads `files` (relative to tests/data) with the bundled library.
inline api::Model load_with_library(const std::vector<std::string>& files) {
  std::string list;
  for (const auto& file : files) list += "r'" + file + "', ";
  return load_model("load_model([" + list + "], stdlib=[STDLIB])");
}

// A loaded model with its view library and step vocabulary, kept for a
// whole test suite.
struct LibraryModel {
  api::Model model;
  tables::ViewLibrary library;
  tables::StepVocabulary vocabulary;
};

// Loads `files` with the bundled library and resolves both; throws (failing
// the suite) without them.
inline LibraryModel* new_library_model(const std::vector<std::string>& files) {
  api::Model model = load_with_library(files);
  auto library = tables::resolve_view_library(model);
  if (!library || !*library) throw std::runtime_error("no view library");
  auto vocabulary = tables::load_step_vocabulary(model);
  if (!vocabulary || !*vocabulary) throw std::runtime_error("no step vocabulary");
  return new LibraryModel{std::move(model), std::move(**library), std::move(**vocabulary)};
}

// The one element of the loaded model whose qualified name is `name`.
inline api::ObjectRef element_named(const std::string& name) {
  return eval_python("[e for e in model.nodes(core.Element) if e.qualified_name is not None and "
                     "str(e.qualified_name) == '" + name + "'][0]");
}

// The value expression of the feature named `name`.
inline api::ObjectRef value_of(const std::string& name) {
  return eval_python("[e for e in model.nodes(core.Feature) if e.qualified_name is not None and "
                     "str(e.qualified_name) == '" + name + "'][0].feature_value_expression");
}

inline const char* mode_text(tables::StepMode mode) {
  switch (mode) {
    case tables::StepMode::First: return "First";
    case tables::StepMode::Fan: return "Fan";
    case tables::StepMode::List: return "List";
  }
  return "?";
}

// The vocabulary of the loaded model; fails the test without one.
inline tables::StepVocabulary vocabulary_of(const api::Model& model) {
  auto vocabulary = tables::load_step_vocabulary(model);
  if (!vocabulary) {
    ADD_FAILURE() << shown(vocabulary.error());
  } else if (!*vocabulary) {
    ADD_FAILURE() << "no step vocabulary";
  } else {
    return std::move(**vocabulary);
  }
  throw std::runtime_error("no step vocabulary");
}

// The parse of a column's chain as text: "start <name>: <label> <mode>
// [@ref], ..." or "invalid: <message>".
inline std::string parse_shown(const std::string& feature, const tables::StepVocabulary& vocabulary,
                               std::vector<tables::ChainStep>* parsed = nullptr) {
  std::vector<tables::ChainStep> steps;
  tables::UuidSet visited;
  api::ObjectRef expression = value_of(feature);
  auto parse = tables::parse_navigation_chain(expression.get(), std::nullopt, vocabulary, 0, steps, visited);
  if (!parse) return shown(parse.error());
  if (const auto* invalid = std::get_if<tables::ChainParse::Invalid>(&parse->outcome)) return "invalid: " + invalid->message;
  auto start = tables::element_display_name(std::get<tables::ChainParse::Start>(parse->outcome).element.get());
  std::string text = "start " + (start ? *start : std::string("?")) + ":";
  for (const auto& step : steps) {
    text += " " + step.label.value_or("-") + " " + mode_text(step.mode);
    if (step.named_ref) text += " @" + tables::element_display_name(step.named_ref->get()).value_or("?");
    text += " (" + std::to_string(step.arguments.size()) + ")";
  }
  if (parsed != nullptr) *parsed = std::move(steps);
  return text;
}

}  // namespace plovik::testing
