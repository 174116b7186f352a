// The HTTP client's error in its detailed diagnostic form, a layout of its
// debug record for reading it whole: the kind of failure, then its fields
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

// The client's error as a message about a failed request shows it to the
// user: `lead`, then its one-line text (the URL in it already redacted),
// with, for a server that could not be reached in time or at all, a hint
// saying what to check.
HintedText shown_failure(const HttpError& error, std::string_view lead = {});

// The same with the error in its diagnostic form, for the messages that show
// a failed request whole ("error making an HTTP request:\n" and publish's
// request and body failures).
HintedText shown_in_full(const HttpError& error, std::string_view lead);

}  // namespace kestro::http
