// The Python binding layer's namespace. Names of the layers below are written qualified
// in headers; a source file brings in the ones it uses by
// using-declarations.
#pragma once

namespace kestro::py {}
