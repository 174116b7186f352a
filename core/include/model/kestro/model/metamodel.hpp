// The languages a project's metamodel names and their base identifiers,
// apart from the records' validation (validation.hpp), which checks a
// metamodel against them, so that a front end's parser of a metamodel
// option needs only these.
#pragma once

#include <string>

namespace kestro::model {

enum class MetamodelKind { SysML, KerML };
// The 31-character base identifier of the language's metamodel.
void metamodel_base_iri(MetamodelKind kind, std::string& sink);
// The base followed by the known release, 20250201.
std::string metamodel_base_iri(MetamodelKind kind);

}  // namespace kestro::model
