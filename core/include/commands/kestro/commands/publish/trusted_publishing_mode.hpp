// The choice of trusted publishing a publish request carries, apart from the
// token exchange itself, so that the command line's value parsers name it
// without the publishing client.
#pragma once

#include "kestro/commands/namespace.hpp"

namespace kestro::commands {

// Whether a publish uses trusted publishing: where a CI provider is found,
// always (failing outside CI), or never.
enum class TrustedPublishingMode { Auto, Always, Never };

}  // namespace kestro::commands
