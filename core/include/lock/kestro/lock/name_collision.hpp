// The lock command's refusals over exported symbol names: one name exported
// by two projects, or exported twice by the same project. Both show the
// projects as their lock-file tables.
#pragma once

#include "kestro/lock/namespace.hpp"

#include <string>
#include <variant>
#include <vector>

#include "kestro/lock/lock_project.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::lock {

struct NameCollisionVariants {
  // Two projects export the symbol.
  struct Between {
    std::string symbol;
    Project pr1;
    Project pr2;
  };
  // A new entry is the library of an earlier one (same publisher, name,
  // version and exports) under other identifiers. A lock holds a project
  // under one identifier, the one every usage of it names: of the two
  // entries' identifiers, `own` are those the project being locked names
  // itself, `brought` those its dependencies locked so far name.
  struct OneLibrary {
    std::string symbol;
    Project pr1;
    Project pr2;
    std::vector<std::string> own;
    std::vector<std::string> brought;
  };
  using Sum = std::variant<Between, OneLibrary>;
};

class NameCollisionError : public ErrorSum<NameCollisionError, NameCollisionVariants> {
 public:
  using ErrorSum::ErrorSum;
  NameCollisionError(std::string symbol, Project pr1, Project pr2)
      : ErrorSum(Between{std::move(symbol), std::move(pr1), std::move(pr2)}) {}
  // Both entries as their lock-file tables.
  static std::string text_of(const Between& v);
  static std::string debug_of(const Between& v);
  // Both entries as for `Between`, with a hint: the identifiers (marking
  // those of the built-in standard-library table and those the project
  // names), then the way to one identifier: when the project names the
  // library otherwise than the dependencies that bring it, their identifier
  // and a [[project]] entry of `kestro.toml` taking it from their source;
  // when dependencies name it differently, that they cannot be locked
  // together.
  static HintedText text_of(const OneLibrary& v);
  static std::string debug_of(const OneLibrary& v);
  // Whether `later` is the library of `earlier` under other identifiers.
  static bool one_library(const Project& earlier, const Project& later);
};

struct SelfNameCollisionVariants {
  // One project exports the symbol twice.
  struct Within {
    std::string symbol;
    Project project;
  };
  using Sum = std::variant<Within>;
};

class SelfNameCollisionError : public ErrorSum<SelfNameCollisionError, SelfNameCollisionVariants> {
 public:
  using ErrorSum::ErrorSum;
  SelfNameCollisionError(std::string symbol, Project project)
      : ErrorSum(Within{std::move(symbol), std::move(project)}) {}
  static std::string text_of(const Within& v);
  static std::string debug_of(const Within& v);
};

// The key lines of a project's lock table, each ending with a line feed; a
// table the writer refuses shows the writer's refusal in their place.
std::string project_table_text(const Project& project);

// `Project { publisher: None, name: "a", ... }`.
std::string debug_project(const Project& project);

}  // namespace kestro::lock

// Compiled once, in name_collision.cpp.
extern template class kestro::ErrorSum<kestro::lock::NameCollisionError, kestro::lock::NameCollisionVariants>;
extern template class kestro::ErrorSum<kestro::lock::SelfNameCollisionError, kestro::lock::SelfNameCollisionVariants>;
