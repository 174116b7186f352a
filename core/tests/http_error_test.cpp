// The HTTP client's error in its three forms: the one-line message, the
// one-line debug form nested in other debug forms, and the detailed form laid
// out one field per line that the messages of a failed request show in full.
#include "kestro/http/http_error_diagnostic.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/commands/publish/publish_error.hpp"
#include "kestro/remote/fetch_error.hpp"
#include "kestro/remote/kpar_download.hpp"
#include "kestro/remote/remote_src.hpp"
#include "kestro/utils/debug_record.hpp"

namespace kestro::http::http_error_test {
namespace {

TEST(HttpErrorForms, EveryVariant) {
  struct Case {
    HttpError error;
    std::string message;
    std::string debug;
    std::string diagnostic;
  } cases[] = {
      {HttpError::InvalidHeader{"X\nY"},
       "invalid request header `X\nY`: the name is no token or the value holds a control character",
       R"(InvalidHeader { name: "X\nY" })", "InvalidHeader {\n    name: \"X\\nY\",\n}"},
      {HttpError::Setup{"no TLS backend"}, "could not set up the HTTP client: no TLS backend",
       R"(Setup("no TLS backend"))", "Setup(\n    \"no TLS backend\",\n)"},
      {HttpError::Connect{"http://h/p", "Connection refused"}, "could not connect for `http://h/p`: Connection refused",
       R"(Connect { url: "http://h/p", detail: "Connection refused" })",
       "Connect {\n    url: \"http://h/p\",\n    detail: \"Connection refused\",\n}"},
      {HttpError::Timeout{"http://h/p", 30000}, "request to `http://h/p` did not finish within 30000 ms",
       R"(Timeout { url: "http://h/p", limit_ms: 30000 })",
       "Timeout {\n    url: \"http://h/p\",\n    limit_ms: 30000,\n}"},
      {HttpError::Stalled{"http://h/p", 500}, "the server at `http://h/p` stopped sending: no data for 500 ms",
       R"(Stalled { url: "http://h/p", limit_ms: 500 })", "Stalled {\n    url: \"http://h/p\",\n    limit_ms: 500,\n}"},
      {HttpError::Tls{"https://h/p", "certificate expired"}, "TLS failure for `https://h/p`: certificate expired",
       R"(Tls { url: "https://h/p", detail: "certificate expired" })",
       "Tls {\n    url: \"https://h/p\",\n    detail: \"certificate expired\",\n}"},
      {HttpError::Transfer{"http://h/p", "a \"quoted\" cut"}, "error reading the answer from `http://h/p`: a \"quoted\" cut",
       R"(Transfer { url: "http://h/p", detail: "a \"quoted\" cut" })",
       "Transfer {\n    url: \"http://h/p\",\n    detail: \"a \\\"quoted\\\" cut\",\n}"},
      {HttpError::BodyTooLarge{"http://h/p", 67108864}, "the body from `http://h/p` is larger than 67108864 bytes",
       R"(BodyTooLarge { url: "http://h/p", limit: 67108864 })",
       "BodyTooLarge {\n    url: \"http://h/p\",\n    limit: 67108864,\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(diagnostic_form(c.error), c.diagnostic);
  }
}

// The messages that show a failed request whole ("error making an HTTP
// request:" and publish's two) lay the error out one field a line; the
// fetch of a document keeps its one-line text; debug forms that nest the
// error keep it on one line.
TEST(HttpErrorForms, WrappedByRequestMessages) {
  const HttpError cut = HttpError::Transfer{"http://h/p", "reset"};
  const std::string detailed = "Transfer {\n    url: \"http://h/p\",\n    detail: \"reset\",\n}";
  const std::string request = "error making an HTTP request:\n" + detailed;
  struct Case {
    std::string name;
    std::string message;
    std::string expected;
  } cases[] = {
      {"src request", remote::RemoteSrcError(remote::RemoteSrcError::HttpRequest{cut}).message(), request},
      {"src body", remote::RemoteSrcError(remote::RemoteSrcError::HttpBody{cut}).message(), request},
      {"kpar request", remote::RemoteKparError(remote::RemoteKparError::Request{cut}).message(), request},
      {"kpar body", remote::RemoteKparError(remote::RemoteKparError::Body{cut}).message(), request},
      {"publish request", commands::PublishError(commands::PublishError::HttpRequest{cut}).message(),
       "HTTP request failed: " + detailed},
      {"publish body", commands::PublishError(commands::PublishError::ReadResponseBody{cut}).message(),
       "failed to read server response body: " + detailed},
      {"fetch request", remote::FetchJsonError(remote::FetchJsonError::Request{"http://h/p", cut}).message(),
       "HTTP request to `http://h/p` failed: error reading the answer from `http://h/p`: reset"},
      {"src debug", remote::RemoteSrcError(remote::RemoteSrcError::HttpBody{cut}).debug(),
       R"(HttpBody(Transfer { url: "http://h/p", detail: "reset" }))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected) << c.name;
}

// A server that cannot be reached, at all or in time, is told with what to
// check; a failure once connected is not.
TEST(HttpErrorForms, AServerNotReachedSaysWhatToCheck) {
  const std::vector<std::string> hint = {"check that the server is running and the URL is right, then run the command "
                                         "again"};
  const struct {
    HttpError error;
    std::string shown;
    std::vector<std::string> hints;
  } cases[] = {
      {HttpError::Connect{"http://h/p", "refused"}, "could not connect for `http://h/p`: refused", hint},
      {HttpError::Timeout{"http://h/p", 5}, "request to `http://h/p` did not finish within 5 ms", hint},
      {HttpError::Transfer{"http://h/p", "reset"}, "error reading the answer from `http://h/p`: reset", {}},
  };
  for (const auto& c : cases) {
    const HintedText shown = shown_failure(c.error, "lead: ");
    EXPECT_EQ(shown.text, "lead: " + c.shown);
    EXPECT_EQ(shown.hints, c.hints);
    // An error that wraps the failure carries its hint beside its text.
    const remote::RemoteKparError wrapped = remote::RemoteKparError::Request{c.error};
    EXPECT_EQ(wrapped.hints(), c.hints);
  }
}

}  // namespace
}  // namespace kestro::http::http_error_test

namespace kestro::http_error_test {
namespace {

TEST(DebugRecordForms, OneLineAndLaidOut) {
  struct Case {
    DebugRecord record;
    std::string line;
    std::string laid_out;
  } cases[] = {
      {{"Unit", {}}, "Unit", "Unit"},
      {{"Pair", {{"", "1"}, {"", "\"b\""}}}, R"(Pair(1, "b"))", "Pair(\n    1,\n    \"b\",\n)"},
      {{"Rec", {{"a", "1"}}}, "Rec { a: 1 }", "Rec {\n    a: 1,\n}"},
      // A field whose own form spans lines is indented as a whole.
      {{"Outer", {{"inner", "Inner {\n    x: 2,\n}"}, {"n", "3"}}}, "Outer { inner: Inner {\n    x: 2,\n}, n: 3 }",
       "Outer {\n    inner: Inner {\n        x: 2,\n    },\n    n: 3,\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.record.line(), c.line);
    EXPECT_EQ(c.record.laid_out(), c.laid_out);
  }
}

}  // namespace
}  // namespace kestro::http_error_test
