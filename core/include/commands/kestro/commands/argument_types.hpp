// The types of the values a front end reads from its arguments, as the
// commands take them: index locations (and the index asked when none is
// given), the metamodel a project declares, which dependency sources a
// listing reaches and how a KPAR archive's files are compressed. Apart from
// the parsers of those values (argument_values.hpp), so that a front end's
// records name them without the layers that parse them.
#pragma once

#include "kestro/commands/namespace.hpp"

#include "kestro/index/index_location_value.hpp"
#include "kestro/project/kpar_compression.hpp"
#include "kestro/solve/dependency_sources.hpp"

namespace kestro::model {
// Declared only: a record holds a kind, and the model's validation, which
// names the kinds, is no light header.
enum class MetamodelKind;
}  // namespace kestro::model

namespace kestro::commands {

using index::IndexLocation;
using index::kDefaultIndexUrl;
using model::MetamodelKind;
using project::KparCompression;
using solve::DependencySources;

}  // namespace kestro::commands
