// A usage a KPAR build refuses because it names a path: the payload of the
// build error's refusal, apart from the build error so that a front end that
// re-raises the refusal with its own advice needs only this.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>

namespace kestro::commands {

struct KParPathUsage {
  std::string usage;
};

}  // namespace kestro::commands
