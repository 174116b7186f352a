// Requests with a body (bytes, multipart forms) and the two clients the
// package manager builds, against the loopback server.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/http/client.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/utils/error.hpp"
#include "support/loopback_server.hpp"

namespace kestro::http::http_client_body_test {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

url::Url parse(const std::string& text) { return *url::Url::parse(text); }

// The parts of a recorded multipart/form-data body, split at its boundary:
// each part's head lines and its content.
struct ParsedPart {
  std::vector<std::string> head;
  std::string content;
};
std::vector<ParsedPart> form_parts(const RecordedRequest& request) {
  const std::string type = request.header("Content-Type").value_or("");
  const std::string key = "boundary=";
  const auto at = type.find(key);
  if (!type.starts_with("multipart/form-data;") || at == std::string::npos) return {};
  const std::string delimiter = "--" + type.substr(at + key.size());
  std::vector<ParsedPart> parts;
  const std::string& body = request.body;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos && body.compare(pos + delimiter.size(), 2, "--") != 0) {
    const std::size_t head_start = pos + delimiter.size() + 2;
    const std::size_t head_end = body.find("\r\n\r\n", head_start);
    const std::size_t next = body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) return {};
    ParsedPart part;
    for (std::size_t line = head_start; line < head_end;) {
      const std::size_t end = std::min(body.find("\r\n", line), head_end);
      part.head.push_back(body.substr(line, end - line));
      line = end + 2;
    }
    part.content = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

TEST(HttpClientBody, PostSendsBytesAtOnceWithTheClientDefaults) {
  LoopbackServer server;
  server.push(Reply::ok("done"));
  Client client = *build_http_client();
  auto prepared = client.post(parse(server.url("/v1/oidc/token")));
  prepared.header("Content-Type", "application/json").body(SharedBytes::copy_of(R"({"token":"id"})"));
  auto response = std::move(prepared).send();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(*response->read_body(100), "done");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"token":"id"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Length"), "14");
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
  EXPECT_EQ(requests[0].header("User-Agent"), "kestro/0.2.1");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST(HttpClientBody, MultipartFormKeepsPartsBytesAndDeclaresItsLength) {
  LoopbackServer server;
  // Binary content with a NUL, CR LF and a would-be delimiter goes out unchanged.
  const std::string archive = std::string("PK\x03\x04\0\r\n--x\r\n", 13) + std::string(200'000, 'z');
  auto shared = std::make_shared<const std::string>(archive);
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected);
    // A 307 sends the same form again: the part is read once more from its start.
    if (redirected) server.push(Reply::redirect(307, server.url("/again")));
    server.push(Reply::with_status(201));
    const std::size_t before = server.requests().size();
    auto prepared = build_http_client()->post(parse(server.url("/v1/upload")));
    prepared.multipart({{"metadata", std::nullopt, "application/json", SharedBytes::copy_of(R"({"a":1})")},
                        {"kpar", "project.kpar", "application/zip", SharedBytes{shared, *shared}}});
    auto response = std::move(prepared).send();
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status(), 201);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + (redirected ? 2 : 1));
    const RecordedRequest& last = requests.back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.header("Content-Length"), std::to_string(last.body.size()));
    EXPECT_EQ(last.header("Expect"), std::nullopt);
    auto parts = form_parts(last);
    ASSERT_EQ(parts.size(), 2u) << last.body.substr(0, 400);
    EXPECT_EQ(parts[0].head, (std::vector<std::string>{"Content-Disposition: form-data; name=\"metadata\"",
                                                       "Content-Type: application/json"}));
    EXPECT_EQ(parts[0].content, R"({"a":1})");
    EXPECT_EQ(parts[1].head,
              (std::vector<std::string>{"Content-Disposition: form-data; name=\"kpar\"; filename=\"project.kpar\"",
                                        "Content-Type: application/zip"}));
    EXPECT_TRUE(parts[1].content == archive);
  }
}

TEST(HttpClientBody, AnAnswerToAPostDeclaringMoreThanTheLimitIsRefusedBeforeItsBody) {
  LoopbackServer server;
  server.push(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort"));
  auto prepared = Client().post(parse(server.url("/u")));
  prepared.body(SharedBytes::copy_of("x"));
  auto response = std::move(prepared).send();
  ASSERT_TRUE(response) << response.error().message();
  auto body = response->read_body(100);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().holds<HttpError::BodyTooLarge>()) << body.error().debug();
}

TEST(HttpClientBody, APartTextThatCannotStandInItsHeadIsABuildError) {
  LoopbackServer server;
  Client client;
  const std::vector<FormPart> bad[] = {
      {{"na\"me", std::nullopt, "text/plain", SharedBytes::copy_of("x")}},
      {{"kpar", "a\r\nb", "text/plain", SharedBytes::copy_of("x")}},
      {{"kpar", std::nullopt, "text/plain\n", SharedBytes::copy_of("x")}},
  };
  for (const auto& parts : bad) {
    auto prepared = client.post(parse(server.url("/u")));
    prepared.multipart(parts);
    auto sent = std::move(prepared).send();
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().holds<HttpError::InvalidHeader>()) << sent.error().debug();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientBuild, SharedClientFollowsUpToTenRedirectsAndTheProbeClientHandsBackTheFirst) {
  LoopbackServer server;
  server.set_handler([&](const RecordedRequest& r) {
    const int hop = std::stoi(r.target.substr(1));
    return Reply::redirect(302, server.url("/" + std::to_string(hop + 1)));
  });
  auto shared = build_http_client();
  auto probe = build_probe_http_client();
  ASSERT_TRUE(shared);
  ASSERT_TRUE(probe);

  // Ten hops are followed; the eleventh is refused.
  server.set_handler([&](const RecordedRequest& r) {
    const int hop = std::stoi(r.target.substr(1));
    if (hop == 10) return Reply::ok("end");
    return Reply::redirect(302, server.url("/" + std::to_string(hop + 1)));
  });
  auto ten = shared->get(parse(server.url("/0"))).send();
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->status(), 200);
  EXPECT_EQ(ten->final_url().href(), server.url("/10"));
  auto eleven = shared->get(parse(server.url("/-1"))).send();
  EXPECT_FALSE(eleven);

  const std::size_t before = server.requests().size();
  auto first = probe->get(parse(server.url("/0"))).send();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->status(), 302);
  EXPECT_EQ(first->header("Location"), server.url("/1"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), before + 1);
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.header("User-Agent"), "kestro/0.2.1");
    EXPECT_EQ(r.header("Accept"), "*/*");
  }
  EXPECT_EQ(shared->options().total_timeout, std::nullopt);
  EXPECT_EQ(probe->options().total_timeout, std::chrono::milliseconds(30'000));
  // Each build is a client of its own; the process-wide setup is not redone.
  EXPECT_FALSE(*build_http_client() == *shared);
}

TEST(HttpClientBuild, BuildErrorNamesTheLibraryAndCarriesItsReasonAsCause) {
  HttpClientBuildError error = HttpClientBuildError::Build{ClientSetupError::Unavailable{"no TLS backend"}};
  EXPECT_EQ(render_error_chain(error),
            "failed to build the HTTP client (libcurl): no TLS backend\n  caused by: no TLS backend\n");
  EXPECT_EQ(error.debug(), R"(Build(Unavailable { reason: "no TLS backend" }))");
}

}  // namespace
}  // namespace kestro::http::http_client_body_test
