// The HTTP client of the package manager: the one place that talks to the
// network. A `Client` is a cheap, shared handle on one configuration and one
// pool of connections; requests are built as `PreparedRequest`s (the client
// and the request, or the error that building the request produced), sent
// synchronously, and answered with a `Response` whose head (status, final
// URL, headers) is known before its body is read. The body then comes as a
// stream of pieces, so an archive of any size passes through bounded memory.
//
// An HTTP status is never an error here: every answer is a response. Errors
// are failures to build a request, to reach the server, to finish within the
// time limit, or to read the whole body. A server that accepts no connection
// in time, that stops sending for too long, that moves less than a small
// rate over that same period (either way: a download or an upload), or that
// drips a document for longer than a document may take, is given up on; a
// slow answer that keeps moving is not. A host that asks the work to stop
// (`interrupted()`) is heard between received pieces.
// A host that did not resolve or took no connection is not asked again by
// the client, whether a request names it or a redirect leads to it (see
// `HostMemory`); requests that would connect to a host while another one's
// first connection to it is under way wait for its outcome.
//
// A request may carry a body: bytes (a JSON document, say) or a
// multipart/form-data form. Body bytes are shared with the caller, never
// copied: a form part is read through a callback while it is sent, with its
// size declared up front, so an archive of any size passes through bounded
// memory on the way out too. No `Expect: 100-continue` is sent.
//
// Headers marked sensitive (credentials) never appear in a log line or in an
// error text, nor does the password of a URL: URLs are shown with their
// userinfo redacted. A credential header is never forwarded to another host, port or
// scheme when a redirect is followed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestro/http/client_handle.hpp"
#include "kestro/http/http_error.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::http {

enum class Method { Get, Head, Post };
// "GET", "HEAD", "POST".
std::string_view method_name(Method method);

struct Header {
  std::string name;
  std::string value;
  // Kept out of every log line and error text.
  bool sensitive = false;
  friend bool operator==(const Header&, const Header&) = default;
};

enum class RedirectPolicy {
  Follow,  // up to `max_redirects` in a chain
  Never,   // a 3xx answer is handed back as the response
};

struct ClientOptions {
  RedirectPolicy redirects = RedirectPolicy::Follow;
  int max_redirects = 10;
  // The limit on one request as a whole, from sending it to the end of its
  // body; none when absent.
  std::optional<std::chrono::milliseconds> total_timeout;
  // The limit on establishing a connection.
  std::chrono::milliseconds connect_timeout{30'000};
  // The longest wait for the next byte of an answer (its head or its body)
  // while the caller waits for one; past it the request fails as stalled.
  std::chrono::milliseconds stall_timeout{60'000};
  // The least a transfer moves, in bytes per second, over each stall period
  // the caller waits on it (received and sent bytes alike); below it the
  // request fails as too slow.
  std::uint64_t low_speed_limit = 256;
  // The limit on a request marked as a document (`PreparedRequest::document`),
  // from sending it to the end of its body.
  std::chrono::milliseconds document_timeout{60'000};
  // Sent with every request unless the request sets a header of that name.
  std::vector<Header> default_headers = {{"Accept", "*/*"}};
};

// The process-wide setup of libcurl (its TLS backend included): run by the
// first call, from any thread; every later call sees its outcome. The
// reason when it failed.
std::optional<std::string> global_setup_failure();

// The package manager's identity on every request: `User-Agent` set to
// "kestro/0.2.1" among the default headers, replacing an earlier one.
ClientOptions apply_client_defaults(ClientOptions options);

// Bytes shared with a request body without a copy: `bytes` stays valid
// while `owner` lives, and the request keeps `owner` until it is done.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
  // Owns `text`; for small bodies the caller builds.
  static SharedBytes copy_of(std::string text);
};

// One part of a multipart/form-data body (RFC 7578).
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::string content_type;
  SharedBytes content;
};

// None, plain bytes (their `Content-Type` is a header of the request), or a
// form whose `Content-Type` with its boundary the encoder sets.
using RequestBody = std::variant<std::monostate, SharedBytes, std::vector<FormPart>>;

struct Request {
  Method method = Method::Get;
  url::Url url;
  std::vector<Header> headers;
  RequestBody body;
  // A document read whole (an index document, a project record): held to
  // the client's `document_timeout`.
  bool document = false;
};

class Response;

// A request under construction together with the client that will send it,
// or the error that building the request produced (for example a header
// value with a line feed). Splitting gives both parts; joining puts them
// together again.
class PreparedRequest {
 public:
  PreparedRequest(Client client, std::expected<Request, HttpError> request);
  // Appends a header. A name that is no HTTP token, or a value with a
  // control character other than tab, turns the request into a build error
  // (which names the header, never its value).
  PreparedRequest& header(std::string name, std::string value, bool sensitive = false);
  // Sets the body: bytes, or a multipart form. A part name, file name or
  // content type with a control character or a double quote turns the
  // request into a build error.
  PreparedRequest& body(SharedBytes bytes);
  PreparedRequest& multipart(std::vector<FormPart> parts);
  // Marks the request as a document (see `Request::document`).
  PreparedRequest& document();
  std::pair<Client, std::expected<Request, HttpError>> split() &&;
  static PreparedRequest join(Client client, std::expected<Request, HttpError> request);
  // Sends the request; the build error if there is one.
  std::expected<Response, HttpError> send() &&;

 private:
  std::shared_ptr<const struct ClientState> state_;
  std::expected<Request, HttpError> request_;
};

// The shorthands of `Client::request`, defined where a request is complete.
inline PreparedRequest Client::get(url::Url url) const { return request(Method::Get, std::move(url)); }
inline PreparedRequest Client::head(url::Url url) const { return request(Method::Head, std::move(url)); }
inline PreparedRequest Client::post(url::Url url) const { return request(Method::Post, std::move(url)); }

// One piece of a body: bytes (valid until the next call), or the end.
struct BodyPiece {
  std::string_view bytes;
  bool end = false;
};

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const;
  // The URL of the answer, after any redirects that were followed.
  const url::Url& final_url() const;
  // The headers of the final answer, in the order received.
  const std::vector<Header>& headers() const;
  // The first header of that name (compared ignoring ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;

  // The next piece of the body: bytes, or the end once the whole body has
  // arrived. A failure midway (a connection closed early, a body shorter
  // than its declared length, the time limit) is an error, never an end.
  std::expected<BodyPiece, HttpError> next_piece();
  // The whole body; a `BodyTooLarge` error once it passes `limit` bytes, or
  // before any is read when `Content-Length` declares more.
  std::expected<std::string, HttpError> read_body(std::size_t limit);

 private:
  friend class PreparedRequest;
  struct Transfer;
  explicit Response(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> t_;
};

}  // namespace kestro::http
