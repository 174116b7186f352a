// The commands' seam for the current time.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <functional>

#include "kestro/utils/calendar.hpp"

namespace kestro::commands {

// Where a command takes "now" from; tests pass a fixed instant.
using Clock = std::function<time::Timestamp()>;

}  // namespace kestro::commands
