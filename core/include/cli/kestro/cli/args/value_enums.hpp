// The value enums of the `kestro` command line: the commands' own types it
// reads enumerated values into, and the metamodel releases `info` knows.
// Apart from their parsers (value_parsers.hpp), so that the records hold
// them without the parser.
#pragma once

#include "kestro/cli/namespace.hpp"

#include "kestro/commands/argument_types.hpp"
#include "kestro/commands/publish/trusted_publishing_mode.hpp"

namespace kestro::cli {

using commands::DependencySources;
using commands::MetamodelKind;
enum class MetamodelRelease { R20250201 };
using commands::TrustedPublishingMode;
using commands::KparCompression;

}  // namespace kestro::cli
