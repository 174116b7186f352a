// How a KPAR archive's files are compressed: the choice a build takes,
// apart from the archive errors and the parser of its names
// (kpar_error.hpp), so that a record holding the choice needs neither.
#pragma once

#include "kestro/project/namespace.hpp"

namespace kestro::project {

enum class KparCompression { Stored, Deflated };

}  // namespace kestro::project
