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

}  // namespace kestro::cli
