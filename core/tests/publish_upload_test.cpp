// The upload of a checked archive against the loopback server: the API
// root's checks, the upload URL, the request as the server sees it, each
// answer's result, the stored credential's expiry, and a 100 MiB archive
// sent through bounded memory.
#include "kestro/commands/publish/upload.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/http/body_limits.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/utils/sha256.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/resident_memory.hpp"

namespace kestro::commands::publish_upload_test {

using index::IndexLocation;
using index::parse_index_location;

namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// The credentials below carry this token, and the tests search error texts and captured logs for
// it. It must stay a text that no expected message contains.
constexpr std::string_view kToken = "upload-tok-5f1c";

url::Url parse(const std::string& text) { return *url::Url::parse(text); }

// The metadata repeats publisher, name and version. The archive is 4 signature bytes and 18 zero
// bytes, 22 in all: the end record of a ZIP file without entries. Equal bytes come from repeated
// calls, so a test can compare what the server received with a fresh copy.
PublishableKpar small_input() {
  return {"acme", "lib", "1.0.0", R"({"normalized_publisher":"acme","normalized_name":"lib","version":"1.0.0"})",
          std::make_shared<const std::string>(std::string("PK\x05\x06", 4) + std::string(18, '\0'))};
}

PublishCredential credential(PublishCredentialSource source) { return {std::string(kToken), std::move(source)}; }
PublishCredential stored(std::optional<time::Timestamp> expires_at = std::nullopt) {
  return credential({PublishCredentialSource::Stored{"https://idx/*", expires_at}});
}
PublishCredential environment() { return credential({PublishCredentialSource::Environment{"IDX"}}); }
PublishCredential trusted() { return credential({PublishCredentialSource::TrustedPublishing{}}); }

// The result as one text: "ok {status} created={0|1} {body}" or the error's whole chain.
std::string outcome(const std::expected<PublishResponse, PublishError>& result) {
  if (result) return fmt::format("ok {} created={} {}", result->status, result->created ? 1 : 0, result->body);
  return render_error_chain(result.error());
}

// One loopback server and one client, shared by the runs of a test. `location` differs from the
// server's address: it names the index in messages, while the request goes to the API root passed
// to `run`.
struct Upload {
  LoopbackServer server;
  IndexLocation location = *parse_index_location("https://index.example/");
  http::Client client = *http::build_http_client();
  std::expected<PublishResponse, PublishError> run(const PublishCredential& c, const std::string& root = "/api/",
                                                   time::Timestamp now = time::Timestamp::now()) {
    return publish_upload(small_input(), location, parse(server.url(root)), c, client, now);
  }
};

TEST(PublishUpload, ApiRootIsCheckedInOrder) {
  struct Case {
    const char* root;
    const char* reason;  // none: accepted
  } cases[] = {
      {"https://h/api", nullptr},
      {"http://h:8080/api/", nullptr},
      {"ftp://h/api", "URL scheme must be http or https"},
      {"ftp://u@h/api?", "URL scheme must be http or https"},
      {"https://u@h/api", "URL must not include username or password"},
      {"https://:p@h/api", "URL must not include username or password"},
      {"https://h/api?", "URL must not include a query component"},
      {"https://h/api?x=1#f", "URL must not include a query component"},
      {"https://h/api#", "URL must not include a fragment component"},
  };
  for (const Case& c : cases) {
    auto checked = validate_api_root(parse(c.root));
    if (!c.reason) {
      EXPECT_TRUE(checked) << c.root;
      continue;
    }
    ASSERT_FALSE(checked) << c.root;
    EXPECT_EQ(checked.error().message(), fmt::format("invalid api_root URL `{}` for publish: {}", c.root, c.reason));
  }
}

TEST(PublishUpload, UploadUrlReplacesTheLastSegmentUnlessThePathEndsWithASlash) {
  EXPECT_EQ(upload_url(parse("https://h/api")).href(), "https://h/v1/upload");
  EXPECT_EQ(upload_url(parse("https://h/api/")).href(), "https://h/api/v1/upload");
  EXPECT_EQ(upload_url(parse("https://h")).href(), "https://h/v1/upload");
  EXPECT_EQ(upload_url(parse("https://h/a/b")).href(), "https://h/a/v1/upload");
}

TEST(PublishUpload, RequestCarriesTheFormTheTokenAndTheClientDefaults) {
  Upload u;
  u.server.push(Reply::with_status(201, "{\"ok\":true}"));
  log::ScopedCapture capture;
  auto result = u.run(stored(), "/api");
  EXPECT_EQ(outcome(result), "ok 201 created=1 {\"ok\":true}");
  auto requests = u.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/upload");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(r.header("User-Agent"), "kestro/0.2.1");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Expect"), std::nullopt);
  EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  const std::string& body = r.body;
  const std::string archive = *small_input().kpar;
  // Both parts are searched as one run of bytes: headers, blank line, content, then the line break
  // and `--` that open the next delimiter. Content cut short, lengthened or re-encoded would
  // therefore not be found.
  const auto meta = body.find("Content-Disposition: form-data; name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n" +
                              small_input().metadata + "\r\n--");
  const auto kpar = body.find(
      "Content-Disposition: form-data; name=\"kpar\"; filename=\"project.kpar\"\r\nContent-Type: application/zip\r\n\r\n" +
      archive + "\r\n--");
  EXPECT_NE(meta, std::string::npos) << body;
  EXPECT_NE(kpar, std::string::npos) << body;
  // `npos` is the largest value, so a missing archive part would pass this comparison; the two
  // checks above are what exclude it.
  EXPECT_LT(meta, kpar);

  EXPECT_EQ(testing::leveled_messages_of(capture, {"kestro_core::commands::publish"}),
            (std::vector<std::string>{
                "info:   Publishing acme/lib v1.0.0 to https://index.example/",
                fmt::format("debug: publish response: request URL `{0}`, final URL `{0}`, status 201",
                            u.server.url("/v1/upload"))}));
  testing::expect_not_logged(capture, kToken);
}

// Runs one upload per row and compares the result as a single text. 200 and 201 are the successes,
// and 201 sets `created`; the 202 and 302 rows are server errors. A refused stored or environment
// credential is named with its origin, a trusted token is not. The invalid byte `ff` comes out as
// the replacement character.
TEST(PublishUpload, EachAnswerGivesItsResult) {
  const std::string env_hint =
      "\nthe publish credential came from `KESTRO_CRED_IDX`; unset it or rotate\n`KESTRO_CRED_IDX_BEARER_TOKEN` "
      "(environment credentials take precedence\nover stored credentials, so re-authenticating alone cannot replace it)";
  struct Case {
    const char* name;
    Reply reply;
    PublishCredential credential;
    std::string expected;
  } cases[] = {
      {"200", Reply::ok("released \xff"), stored(), "ok 200 created=0 released \xef\xbf\xbd"},
      {"201", Reply::with_status(201, "new"), stored(), "ok 201 created=1 new"},
      {"202 is no success", Reply::with_status(202, "queued"), stored(), "server error (202): queued"},
      {"400 blank", Reply::with_status(400, " \r\n\t\u3000 "), stored(), "bad request: no error details provided"},
      {"401 trusted", Reply::with_status(401, R"({"error":"expired token"})"), trusted(),
       "authentication failed: expired token"},
      {"401 stored", Reply::with_status(401, "nope"), stored(),
       "authentication failed (HTTP 401): nope\nthe publish credential came from the stored credential for "
       "`https://idx/*`"},
      {"403 stored", Reply::with_status(403, R"({"error":"not yours"})"), stored(),
       "authorization failed (HTTP 403): not yours\nthe publish credential came from the stored credential for "
       "`https://idx/*`\na token for a different project or account cannot publish here"},
      {"403 environment", Reply::with_status(403, "no"), environment(),
       "authorization failed (HTTP 403): no" + env_hint + "\na token for a different project or account cannot publish here"},
      {"403 trusted", Reply::with_status(403, "scope"), trusted(), "authentication failed: scope"},
      {"404", Reply::with_status(404, "missing"), stored(), "publish endpoint not found: missing"},
      {"409 extra members", Reply::with_status(409, R"( {"error":"1.0.0 exists","code":7,"detail":{"a":1}} )"),
       stored(), "conflict: package version already exists: 1.0.0 exists"},
      {"500 HTML", Reply::with_status(500, "\n  <html><body>Oops</body></html>\n"), stored(),
       "server error (500): <html><body>Oops</body></html>"},
      {"302 not followed to success", Reply::with_status(302, ""), stored(),
       "server error (302): no error details provided"},
  };
  // The rows share one server and its queue. A run must take exactly the reply pushed for it: one
  // that sent no request, or two, would shift the answers of the rows after it.
  Upload u;
  log::ScopedCapture capture;
  for (const Case& c : cases) {
    u.server.push(c.reply);
    const std::string text = outcome(u.run(c.credential));
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(text.find(kToken), std::string::npos) << c.name;
  }
  testing::expect_not_logged(capture, kToken);
}

// The status of a refused trusted-publishing token stays with the error:
// the command's hints tell 401 from 403.
TEST(PublishUpload, ARefusedTrustedTokenKeepsItsStatus) {
  // Both statuses give the same error type and the same `authentication failed` text for a trusted
  // token, so the `status` field is what a caller can tell them apart by.
  Upload u;
  for (std::uint16_t status : {401, 403}) {
    u.server.push(Reply::with_status(status, "no"));
    auto result = u.run(trusted());
    ASSERT_FALSE(result);
    const auto* failed = result.error().get_if<PublishError::AuthenticationFailed>();
    ASSERT_NE(failed, nullptr) << status;
    EXPECT_EQ(failed->status, status);
  }
}

TEST(PublishUpload, AStoredCredentialExpiredOverAnHourAgoSendsNothing) {
  Upload u;
  // This fixed time is both the clock and the base of the expiries, so the result does not depend
  // on the real clock. An expiry 7200 seconds past is refused before a request is made; one 1800
  // seconds past is within the hour and is still sent.
  const time::Timestamp now{1'800'000'000, 0};
  auto two_hours = u.run(stored(time::Timestamp{now.seconds - 7200, 0}), "/api/", now);
  ASSERT_FALSE(two_hours);
  EXPECT_TRUE(two_hours.error().holds<PublishError::StoredCredentialExpired>()) << two_hours.error().debug();
  EXPECT_TRUE(u.server.requests().empty());
  u.server.push(Reply::ok("fine"));
  EXPECT_EQ(outcome(u.run(stored(time::Timestamp{now.seconds - 1800, 0}), "/api/", now)), "ok 200 created=0 fine");
  EXPECT_EQ(u.server.requests().size(), 1u);
}

TEST(PublishUpload, FailuresToSendOrReadShowTheClientsDebugForm) {
  Upload u;
  // Nothing listens on a port the server gave up.
  std::string closed;
  {
    LoopbackServer gone;
    // The URL is copied out because the server ends with this block, which frees its port.
    closed = gone.url("/api/");
  }
  auto refused = publish_upload(small_input(), u.location, parse(closed), stored(), u.client);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().holds<PublishError::HttpRequest>());
  EXPECT_TRUE(refused.error().message().starts_with("HTTP request failed: Connect {\n    url: \"")) << refused.error().message();

  // An answer cut short, and one declaring more than 64 MiB (refused before its body is read).
  for (const std::string& declared : {std::string("10"), std::to_string(http::kPublishResponseBodyLimit + 1)}) {
    // The first answer promises 10 bytes and delivers the 5 of `short`; the second promises one
    // byte more than the limit. Both have a complete 200 header, so the failure is one of reading
    // the body, not of the request.
    u.server.push(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: " + declared + "\r\n\r\nshort"));
    auto cut = u.run(stored());
    ASSERT_FALSE(cut);
    ASSERT_TRUE(cut.error().holds<PublishError::ReadResponseBody>());
    EXPECT_TRUE(cut.error().message().starts_with("failed to read server response body: ")) << cut.error().message();
    EXPECT_EQ(cut.error().get_if<PublishError::ReadResponseBody>()->source.holds<http::HttpError::BodyTooLarge>(),
              declared != "10");
  }
}

// A body that is JSON as a whole gives its `error` text, untrimmed, if it is an object with that
// member once and as a string, or an array holding one string. Other bodies, such as one with a
// numeric or repeated `error`, are shown themselves, trimmed and with invalid UTF-8 replaced.
// Blank bodies, Unicode spaces included, give a fixed text.
TEST(PublishUpload, ErrorMessageOfABody) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "no error details provided"},
      {" \n\t ", "no error details provided"},
      {"\xc2\xa0\xe2\x80\x83", "no error details provided"},
      {R"({"error":"  kept as is  "})", "  kept as is  "},
      {R"(  {"detail":1,"error":"e"}  )", "e"},
      {R"(["in an array"])", "in an array"},
      {R"(["a","b"])", R"(["a","b"])"},
      {R"({"error":"a","error":"b"})", R"({"error":"a","error":"b"})"},
      {R"({"error":7})", R"({"error":7})"},
      {R"({"message":"m"})", R"({"message":"m"})"},
      {R"({"error":"e"} trailing)", R"({"error":"e"} trailing)"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"  plain text\n", "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_error_message(c.body), c.message) << c.body;
}

// Peak resident memory of this process, in bytes.
std::size_t peak_rss() { return testing::status_kib("VmHWM:") * 1024; }

TEST(PublishUpload, AHundredMebibyteArchiveGoesOutThroughBoundedMemory) {
  constexpr std::size_t kSize = 100u << 20;
  LoopbackServer server;
  // The server runs in this process, so a body it kept whole would add another 100 MiB to the peak
  // measured below. `body_size` still gives the length received.
  server.digest_bodies();
  server.push(Reply::with_status(201));
  const std::string url = server.url("/api/");
  // The peak is the upload's, not an earlier test's: it starts again from
  // the current resident set. (No child process: forking while the server's
  // thread runs can leave the child a lock that thread held.)
  ASSERT_TRUE(testing::reset_peak_rss());
  const std::size_t before = peak_rss();
  {
    auto archive = std::make_shared<std::string>(kSize, 'k');
    for (std::size_t i = 0; i < kSize; i += 4096) (*archive)[i] = static_cast<char>(i >> 12);
    PublishableKpar input{"acme", "big", "1.0.0", "{}", std::move(archive)};
    auto client = http::build_http_client();
    auto result = publish_upload(input, *parse_index_location("https://index.example/"), parse(url), stored(), *client);
    ASSERT_TRUE(result) << outcome(result);
  }
  // The archive itself is part of the peak: a rise well below it means the
  // measure failed. (Under memory pressure the kernel may drop some of the
  // program's own mapped pages meanwhile, so the rise can fall a little
  // short of the archive.)
  const std::size_t rise = peak_rss() - before;
  // The peak keeps its highest value after the archive is freed, so it can be read here. The rise
  // must lie between 90 and 150 MiB: the archive alone is 100, while one full copy of it for the
  // request would bring about 200.
  EXPECT_GE(rise, kSize * 9 / 10);
  EXPECT_LT(rise, kSize * 3 / 2) << "peak memory rose by 1.5 times the archive or more";
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_GT(requests[0].body_size, kSize);
  // The declared length must match the bytes received, so the size of the whole form has to be
  // known before it is sent.
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(requests[0].body_size));
}

}  // namespace
}  // namespace kestro::commands::publish_upload_test
