// The outcome of one command-line handler: success, or an error chain whose
// head may be of any family (the run function prints it whole).
#pragma once

#include "kestro/cli/namespace.hpp"

#include <expected>

#include "kestro/utils/error.hpp"

namespace kestro::cli {

using CommandResult = std::expected<void, ErrorPtr>;

// Wraps a handler's own error type into the run's result.
template <typename E>
CommandResult command_error(E error) {
  return std::unexpected(make_error<E>(std::move(error)));
}

// A command's outcome, dropped once it succeeded, or its error.
template <typename T, typename E>
CommandResult command_result(std::expected<T, E> result) {
  if (result) return {};
  return command_error(std::move(result.error()));
}

}  // namespace kestro::cli
