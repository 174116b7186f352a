/*
 * Turns HTTP errors into text in three forms: a message for users, a debug form on one line, and a
 * diagnostic form with the fields laid out. The debug and diagnostic forms are made from the same
 * record of each variant, so they cannot differ in the fields they list. The two shown functions
 * put a lead before the message or the diagnostic form and add a hint where the error kind calls
 * for one.
 */
#include "kestro/http/http_error.hpp"
#include "kestro/http/http_error_diagnostic.hpp"

#include <fmt/format.h>

#include "kestro/utils/error.hpp"
#include "kestro/utils/debug_record.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::http {

std::string HttpError::text_of(const InvalidHeader& v) {
  // The one text covers both a bad name and a bad value, and it quotes the name only.
  return fmt::format("invalid request header `{}`: the name is no token or the value holds a control character",
                     v.name);
}
std::string HttpError::text_of(const Setup& v) { return fmt::format("could not set up the HTTP client: {}", v.detail); }
std::string HttpError::text_of(const Connect& v) {
  return fmt::format("could not connect for `{}`: {}", v.url, v.detail);
}
std::string HttpError::text_of(const Timeout& v) {
  return fmt::format("request to `{}` did not finish within {} ms", v.url, v.limit_ms);
}
// Stalled tells of a span without any data, while TooSlow below tells of data that came at less
// than a minimum rate. With a rate of 100 and a period of 5000 the latter reads "less than 100
// bytes/s over 5000 ms".
std::string HttpError::text_of(const Stalled& v) {
  return fmt::format("the server at `{}` stopped sending: no data for {} ms", v.url, v.limit_ms);
}
std::string HttpError::text_of(const Tls& v) { return fmt::format("TLS failure for `{}`: {}", v.url, v.detail); }
std::string HttpError::text_of(const TooSlow& v) {
  return fmt::format("the transfer with `{}` is too slow: less than {} bytes/s over {} ms", v.url, v.min_rate,
                     v.period_ms);
}
std::string HttpError::text_of(const DocumentTimeout& v) {
  return fmt::format("the document at `{}` did not arrive whole within {} ms", v.url, v.limit_ms);
}
std::string HttpError::text_of(const Interrupted&) { return std::string(kInterruptedText); }
std::string HttpError::text_of(const Transfer& v) {
  return fmt::format("error reading the answer from `{}`: {}", v.url, v.detail);
}
std::string HttpError::text_of(const BodyTooLarge& v) {
  return fmt::format("the body from `{}` is larger than {} bytes", v.url, v.limit);
}

namespace {

// Each variant's fields: on one line they are its debug form, laid out one
// per line its diagnostic form.
using V = HttpErrorVariants;
DebugRecord record_of(const V::InvalidHeader& v) { return {"InvalidHeader", {{"name", debug_quote(v.name)}}}; }
// This field has an empty name, unlike the fields of the other records.
DebugRecord record_of(const V::Setup& v) { return {"Setup", {{"", debug_quote(v.detail)}}}; }
DebugRecord record_of(const V::Connect& v) {
  return {"Connect", {{"url", debug_quote(v.url)}, {"detail", debug_quote(v.detail)}}};
}
DebugRecord record_of(const V::Timeout& v) {
  // Strings pass through debug_quote, while numbers go in bare, as in the other records with
  // limits.
  return {"Timeout", {{"url", debug_quote(v.url)}, {"limit_ms", std::to_string(v.limit_ms)}}};
}
DebugRecord record_of(const V::Stalled& v) {
  return {"Stalled", {{"url", debug_quote(v.url)}, {"limit_ms", std::to_string(v.limit_ms)}}};
}
DebugRecord record_of(const V::Tls& v) {
  return {"Tls", {{"url", debug_quote(v.url)}, {"detail", debug_quote(v.detail)}}};
}
DebugRecord record_of(const V::Transfer& v) {
  return {"Transfer", {{"url", debug_quote(v.url)}, {"detail", debug_quote(v.detail)}}};
}
DebugRecord record_of(const V::TooSlow& v) {
  return {"TooSlow",
          {{"url", debug_quote(v.url)}, {"min_rate", std::to_string(v.min_rate)}, {"period_ms", std::to_string(v.period_ms)}}};
}
DebugRecord record_of(const V::DocumentTimeout& v) {
  return {"DocumentTimeout", {{"url", debug_quote(v.url)}, {"limit_ms", std::to_string(v.limit_ms)}}};
}
DebugRecord record_of(const V::Interrupted&) { return {"Interrupted", {}}; }
DebugRecord record_of(const V::BodyTooLarge& v) {
  return {"BodyTooLarge", {{"url", debug_quote(v.url)}, {"limit", std::to_string(v.limit)}}};
}

}  // namespace

// The argument's type picks the record_of overload at compile time. A new variant therefore needs
// its own record_of, which diagnostic_form relies on as well.
std::string HttpError::debug_of(const InvalidHeader& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const Setup& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const Connect& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const Timeout& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const Stalled& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const Tls& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const Transfer& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const TooSlow& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const DocumentTimeout& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const Interrupted& v) { return record_of(v).line(); }
std::string HttpError::debug_of(const BodyTooLarge& v) { return record_of(v).line(); }

std::string diagnostic_form(const HttpError& error) {
  // The generic lambda is compiled for each variant, so one without a record_of overload fails to
  // build instead of being missed at run time.
  return error.visit([](const auto& v) { return record_of(v).laid_out(); });
}

namespace {

HintedText shown_with_hint(const HttpError& error, std::string text) {
  // Only a failed connection or an overall timeout gets the hint. Stalled, TooSlow and
  // DocumentTimeout return the plain text, although they concern time too.
  if (error.holds<HttpError::Connect>() || error.holds<HttpError::Timeout>())
    return with_hint(std::move(text), "check that the server is running and the URL is right, then run the command again");
  return text;
}

}  // namespace

HintedText shown_failure(const HttpError& error, std::string_view lead) {
  return shown_with_hint(error, std::string(lead) + error.message());
}

HintedText shown_in_full(const HttpError& error, std::string_view lead) {
  // The same hint rule applies here, but the lead is followed by the record laid out by fields
  // instead of the message.
  return shown_with_hint(error, std::string(lead) + diagnostic_form(error));
}

}  // namespace kestro::http

// The error sums of http_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::http::HttpError, kestro::http::HttpErrorVariants>;
