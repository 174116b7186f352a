#include "kestro/http/http_error.hpp"
#include "kestro/http/http_error_diagnostic.hpp"

#include <fmt/format.h>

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
  return error.visit([](const auto& v) { return record_of(v).laid_out(); });
}

}  // namespace kestro::http
