/*
 * Sends a package archive to an index's upload endpoint and turns the answer into a response or a
 * typed error. The upload checks that the credential has not expired, derives the target URL,
 * prints a status line, sends a multipart request with the bearer token, reads the body under a
 * size limit and maps the HTTP status. Failing statuses share one routine that reduces the body to
 * a message, which the token exchange uses as well. The API root has its own validation function,
 * which the upload does not call itself.
 */
#include "kestro/commands/publish/upload.hpp"

#include <fmt/format.h>

#include "kestro/http/body_limits.hpp"
#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::commands {

using index::IndexLocation;

namespace {

// The White_Space characters of Unicode.
bool is_unicode_white_space(char32_t c) {
  // Each range includes both ends. U+200B, the zero width space, lies just past 0x200A and is not
  // trimmed.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` (valid UTF-8) without white space at either end.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  // Steps by whole characters, since white space can take several bytes: U+00A0 takes two. This is
  // why the text has to be valid UTF-8.
  while (start < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(text, start, &c);
    if (!is_unicode_white_space(c)) break;
    start += n;
  }
  // `end` moves past each character that is not white space, so it finishes just after the last
  // one. For ` a b `, `start` is 1 and `end` goes to 2 and then 4, which yields `a b`. If all of
  // the text is white space, both sit at its end and the result is empty.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(text, i, &c);
    i += n;
    if (!is_unicode_white_space(c)) end = i;
  }
  return text.substr(start, end - start);
}

// The `error` string of an error document: an object holding it once, or a
// one-element array of a string; nothing else.
std::optional<std::string> error_member(std::string_view text) {
  auto value = json::parse_document<json::Value>(text, [](json::Reader& r) { return r.read_value(); });
  // Text that is not JSON is no failure here; the caller then shows the text itself.
  if (!value) return std::nullopt;
  if (const auto* array = std::get_if<json::Array>(&value->v)) {
    if (array->size() != 1) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&array->front().v)) return *s;
    return std::nullopt;
  }
  const auto* object = std::get_if<json::Object>(&value->v);
  // A count other than one covers both an absent and a repeated `error`, and it ensures that
  // `find` below has something to return.
  if (!object || object->count("error") != 1) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&object->find("error")->v)) return *s;
  return std::nullopt;
}

}  // namespace

std::expected<void, PublishError> validate_api_root(const url::Url& api_root) {
  // The first failing check supplies the reason, so an `ftp` URL with a password is reported for
  // its scheme. Query and fragment are tested for presence, not content: a bare trailing `?` is
  // refused too.
  const char* reason = nullptr;
  if (api_root.scheme() != "http" && api_root.scheme() != "https")
    reason = "URL scheme must be http or https";
  else if (!api_root.username().empty() || !api_root.password().empty())
    reason = "URL must not include username or password";
  else if (api_root.query())
    reason = "URL must not include a query component";
  else if (api_root.fragment())
    reason = "URL must not include a fragment component";
  if (!reason) return {};
  return std::unexpected(PublishError(PublishError::InvalidApiRoot{api_root.href(), reason}));
}

// The trailing slash of the root matters: `/api/` gives `/api/v1/upload`, while `/api` gives
// `/v1/upload`.
url::Url upload_url(const url::Url& api_root) {
  // A relative reference of path segments resolves against any http(s) URL.
  return *api_root.join("v1/upload");
}

auth::SendResult send_upload_request(const url::Url& upload_url, std::string metadata_json, http::SharedBytes kpar,
                                     std::string_view token, const http::Client& client) {
  http::PreparedRequest request = client.post(upload_url);
  // The metadata part has no file name, and the archive part is sent as `project.kpar` whatever
  // the package is called.
  request.multipart({
      {"metadata", std::nullopt, "application/json", http::SharedBytes::copy_of(std::move(metadata_json))},
      {"kpar", "project.kpar", "application/zip", std::move(kpar)},
  });
  // The factory makes a fresh request only for a fallback, which a bearer
  // send never takes.
  return auth::send_with_bearer(std::move(request), token,
                                auth::RequestFactory{auth::RequestVariant::JsonDocument, upload_url});
}

std::string extract_error_message(std::string_view body) {
  // Done first because the trimming below needs valid UTF-8, which a server's body need not be.
  // `trimmed` is a view into this string, so the result has to be copied out.
  const std::string text = utf8_lossy(body);
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return "no error details provided";
  // An `error` string replaces the whole body: `{"error":"taken"}` gives `taken`, and so does
  // `["taken"]`. Other JSON, or plain text such as `Bad Gateway`, is returned whole apart from the
  // trimming.
  if (auto error = error_member(trimmed)) return std::move(*error);
  return std::string(trimmed);
}

std::expected<PublishResponse, PublishError> publish_upload(const PublishableKpar& kpar, const IndexLocation& location,
                                                            const url::Url& api_root,
                                                            const PublishCredential& credential,
                                                            const http::Client& client, time::Timestamp now) {
  // Checked before the status line is printed, so an expired credential neither announces nor
  // sends anything.
  if (auto fresh = check_publish_expiry(credential, now); !fresh) return std::unexpected(std::move(fresh.error()));
  const url::Url target = upload_url(api_root);
  log_status(log::targets::kPublishCommand, "Publishing",
             fmt::format("{}/{} v{} to {}", kpar.normalized_publisher, kpar.normalized_name, kpar.version,
                         display_index_location(location)));
  auto response =
      send_upload_request(target, kpar.metadata, http::SharedBytes{kpar.kpar, *kpar.kpar}, credential.token, client);
  if (!response) return std::unexpected(PublishError(PublishError::HttpRequest{std::move(response.error())}));
  // Every branch below uses the body, so even a 200 or 201 ends as a read error if its body cannot
  // be read.
  auto body = response->read_body(http::kPublishResponseBodyLimit);
  if (!body) return std::unexpected(PublishError(PublishError::ReadResponseBody{std::move(body.error())}));
  const std::uint16_t status = response->status();
  log::debug(log::targets::kPublishCommand, "publish response: request URL `{}`, final URL `{}`, status {}",
             url::display_url(target), url::display_url(response->final_url()), status);
  using E = PublishError;
  switch (status) {
    case 200:
    case 201:
      // The last field is true for 201 alone; otherwise the two success codes are treated alike.
      return PublishResponse{utf8_lossy(*body), status, status == 201};
    case 400:
      return std::unexpected(E(E::BadRequest{extract_error_message(*body)}));
    case 401:
    case 403: {
      // Credentials from another source carry that source into the error, so the message can tell
      // where the refused token came from.
      if (std::holds_alternative<PublishCredentialSource::TrustedPublishing>(credential.source.kind))
        return std::unexpected(E(E::AuthenticationFailed{extract_error_message(*body), status}));
      return std::unexpected(E(E::AuthorizationRejected{status, extract_error_message(*body), credential.source}));
    }
    case 404:
      return std::unexpected(E(E::EndpointNotFound{extract_error_message(*body)}));
    case 409:
      return std::unexpected(E(E::Conflict{extract_error_message(*body)}));
    // Takes each status not listed above, including other 2xx codes such as 202 or 204, which
    // therefore count as errors.
    default:
      return std::unexpected(E(E::ServerError{status, extract_error_message(*body)}));
  }
}

}  // namespace kestro::commands
