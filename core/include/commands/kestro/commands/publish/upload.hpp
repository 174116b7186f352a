// Sending a checked KPAR to an index's publishing API (`v1/upload`) and
// turning the answer into a result or a `PublishError`: the API root's
// check, the upload URL, the multipart request, the message drawn from an
// error body and the hint shown when the credential was refused.
//
// The token is handed to the HTTP layer as a sensitive header: it appears
// in no log record and in no error text.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kestro/auth/senders.hpp"
#include "kestro/commands/publish/check.hpp"
#include "kestro/commands/publish/credential.hpp"
#include "kestro/commands/publish/publish_error.hpp"
#include "kestro/http/client.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/utils/calendar.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::commands {

// A successful upload: the body (UTF-8, invalid sequences replaced), 200 or
// 201, and whether the server made a new project (201).
struct PublishResponse {
  std::string body;
  std::uint16_t status = 0;
  bool created = false;
  friend bool operator==(const PublishResponse&, const PublishResponse&) = default;
};

// An API root takes uploads when it is http(s), without userinfo, query or
// fragment; otherwise `InvalidApiRoot` with the first reason that applies.
std::expected<void, PublishError> validate_api_root(const url::Url& api_root);

// `v1/upload` resolved against the API root: appended after a trailing
// `/`, otherwise in place of the last path segment.
url::Url upload_url(const url::Url& api_root);

// The upload of an archive that passed the checks; its bytes are shared
// with the request, not copied. A stored credential expired more than an hour before `now`
// stops it before anything is sent. Answers other than 200 and 201 are
// errors carrying the body's message.
std::expected<PublishResponse, PublishError> publish_upload(const PublishableKpar& kpar,
                                                            const index::IndexLocation& location,
                                                            const url::Url& api_root,
                                                            const PublishCredential& credential,
                                                            const http::Client& client,
                                                            time::Timestamp now = time::Timestamp::now());

// The POST itself: a form of `metadata` (application/json) and `kpar`
// (project.kpar, application/zip), with the bearer token.
auth::SendResult send_upload_request(const url::Url& upload_url, std::string metadata_json, http::SharedBytes kpar,
                                     std::string_view token, const http::Client& client);

// The message of an error body: its `error` string when it is a JSON
// object with one (or a one-element array of a string), else the trimmed
// text, or "no error details provided" when nothing is left.
std::string extract_error_message(std::string_view body);

}  // namespace kestro::commands
