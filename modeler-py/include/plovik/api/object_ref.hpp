// The tables' names for the one owned Python reference and its borrowed
// counterpart (kestro_py/object_ref.hpp), which the bindings share.
#pragma once

#include "kestro_py/object_ref.hpp"

namespace plovik::api {

using kestro::py::BorrowedRef;
using kestro::py::drain_pending_releases;
using kestro::py::ObjectRef;

}  // namespace plovik::api
