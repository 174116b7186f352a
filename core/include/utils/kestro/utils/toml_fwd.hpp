// The names of the TOML engine's document, node ids and owned values, for
// headers that only name them in declarations: such a header includes this
// rather than the reader and the value tree, which only its source needs.
#pragma once

#include <cstdint>

namespace kestro::toml {

// A parsed document (toml_document.hpp).
class Document;
// A node of a document, by position in its arena.
using NodeId = uint32_t;
// A value owned apart from any document (toml_value.hpp).
class Value;

}  // namespace kestro::toml
