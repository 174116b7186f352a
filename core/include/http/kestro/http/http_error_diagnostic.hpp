// The HTTP client's error in its detailed diagnostic form, for the messages
// that show a failed request in full: the kind of failure, then its fields
// (URL, limit, underlying cause) one per line, indented:
//   Connect {
//       url: "https://h/p",
//       detail: "Connection refused",
//   }
// It lays out the same fields as the one-line debug form (`debug()`), which
// other debug forms nest; both are made in http_error.cpp.
#pragma once

#include <string>

#include "kestro/http/http_error.hpp"

namespace kestro::http {

std::string diagnostic_form(const HttpError& error);

}  // namespace kestro::http
