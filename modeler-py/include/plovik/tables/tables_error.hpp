// The error of table and matrix operations, the two cell messages and the
// imports of the engine's modules.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kestro/utils/error_sum.hpp"
#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/views/view_type.hpp"

namespace plovik::tables {

struct TablesErrorVariants {
  // An exception raised by the engine or the interpreter, passed on.
  struct Python {
    api::ObjectRef exception;
    friend bool operator==(const Python& a, const Python& b) { return a.exception.get() == b.exception.get(); }
  };
  struct Internal {
    std::string text;
    friend bool operator==(const Internal&, const Internal&) = default;
  };
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };
  struct ModelHasErrors {
    std::string diagnostics;
    friend bool operator==(const ModelHasErrors&, const ModelHasErrors&) = default;
  };
  struct CellViewTypeCount {
    std::string view;
    std::uint64_t count;
    friend bool operator==(const CellViewTypeCount&, const CellViewTypeCount&) = default;
  };
  struct RootDefinitionCount {
    std::string view;
    std::uint64_t count;
    friend bool operator==(const RootDefinitionCount&, const RootDefinitionCount&) = default;
  };
  // The path text of the view asked for (not shown in the text).
  struct ViewNotFound {
    std::string path;
    friend bool operator==(const ViewNotFound&, const ViewNotFound&) = default;
  };
  struct LoadAborted {
    friend bool operator==(const LoadAborted&, const LoadAborted&) = default;
  };
  // A matrix view asked for as a flat table: the caller's mistake, raised
  // as a ValueError. `kind` is Matrix or EditableMatrix.
  struct ViewKindMismatch {
    std::string view;
    ViewType kind;
    friend bool operator==(const ViewKindMismatch&, const ViewKindMismatch&) = default;
  };
  using Sum = std::variant<Python, Internal, Message, ModelHasErrors, CellViewTypeCount, RootDefinitionCount,
                           ViewNotFound, LoadAborted, ViewKindMismatch>;
};

class TablesError : public kestro::ErrorSum<TablesError, TablesErrorVariants> {
 public:
  using ErrorSum::ErrorSum;
  // The failure of an engine call, as the Python variant: the engine's own
  // exception as it is, a cast error as the TypeError it stands for (so that
  // it reaches Python as a TypeError, never as a RuntimeError).
  static TablesError from_engine(const api::EngineError& error);
  static TablesError from_engine(const api::EngineCastError& error);

  static std::string text_of(const Python& v);
  static std::string text_of(const Internal& v);
  static std::string text_of(const Message& v);
  static std::string text_of(const ModelHasErrors& v);
  static std::string text_of(const CellViewTypeCount& v);
  static std::string text_of(const RootDefinitionCount& v);
  static std::string text_of(const ViewNotFound& v);
  static std::string text_of(const LoadAborted& v);
  static std::string text_of(const ViewKindMismatch& v);
};

template <typename T>
using TablesResult = std::expected<T, TablesError>;

// The result of an engine call (EngineResult or CastResult) as a tables
// result, its failure converted by `TablesError::from_engine`.
template <typename T, typename E>
TablesResult<T> from_engine(std::expected<T, E> result) {
  if (!result) return std::unexpected(TablesError::from_engine(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The failure of an engine result as the failure of a tables result.
template <typename R>
std::unexpected<TablesError> engine_failed(const R& result) {
  return std::unexpected(TablesError::from_engine(result.error()));
}
// The failure of a tables result, handed on unchanged.
template <typename R>
std::unexpected<TablesError> handed_on(R& result) {
  return std::unexpected(std::move(result.error()));
}

// Sets the error as the interpreter's current exception: a Python variant is
// raised again as itself, a matrix view asked for as a table as a
// ValueError, every other one as a RuntimeError with its text.
void raise_tables_error(const TablesError& error);

// Drops a failure the caller goes on without (a warning stands for it); a
// Python exception in it goes by `api::drop_exception`, so that a Ctrl-C is
// still raised by the call.
void drop_tables_error(const TablesError& error) noexcept;

struct NamedCellMessage {
  std::string message;
  std::string name;
};

NamedCellMessage multiple_values_message(std::string name);
NamedCellMessage multiple_documentation_message(std::string_view name);

// `_plovik`, and `_plovik.<name>`, through the interpreter's import.
TablesResult<api::ObjectRef> import_engine();
TablesResult<api::ObjectRef> import_engine_module(std::string_view name);

}  // namespace plovik::tables
