// The values a front end reads from its arguments, in the types the
// commands take them in (argument_types.hpp), and their parsers: index
// locations (an index URL or URL template), the metamodel a project declares
// and its base IRI, the `pkg:kestro` shorthand of a usage, which dependency
// sources a listing reaches and how a KPAR archive's files are compressed.
// They are defined by the layers that give them meaning and named here for
// the front ends, which see the commands layer and the utilities only.
#pragma once

#include "kestro/commands/namespace.hpp"

#include "kestro/commands/argument_types.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/model/purl.hpp"
#include "kestro/model/metamodel.hpp"
#include "kestro/project/kpar_error.hpp"

namespace kestro::commands {

using index::parse_index_location;
using model::expand_purl_shorthand;
using model::metamodel_base_iri;

}  // namespace kestro::commands
