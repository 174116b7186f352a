// Trusted publishing: the provider chosen from the CI variables by mode,
// and the token requests against the loopback server.
#include "kestro/commands/publish/trusted_publishing.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/commands/publish/upload.hpp"
#include "kestro/http/body_limits.hpp"
#include "kestro/http/client_build.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "test_support.hpp"

namespace kestro::commands::trusted_publishing_test {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Checks how a CI identity provider is picked from environment variables and how its token is
// traded for a publish token over HTTP. The selection test sets the variables, runs the detection
// once and hands its result to the chooser in both modes. The request tests queue replies on the
// loopback servers of an Exchange, run the acquisition and then read back what the servers
// recorded. Results are flattened to text by chosen and outcome, so success and failure can be
// compared with the same string equality.
url::Url parse(const std::string& text) { return *url::Url::parse(text); }

// "none", "github {token} {url}", "gitlab {token}", or the error's text.
std::string chosen(const std::expected<std::optional<OidcProvider>, PublishError>& result) {
  // The result has three states, tested from the outside in: an error, a success holding no
  // provider, and a success holding one. Only the last may be dereferenced twice.
  if (!result) return result.error().message();
  if (!*result) return "none";
  if (const auto* g = std::get_if<OidcProvider::Github>(&(*result)->kind))
    return fmt::format("github {} {}", g->request_token, g->request_url);
  // Any alternative other than Github must be Gitlab here; std::get throws if the variant ever
  // holds a third kind.
  return "gitlab " + std::get<OidcProvider::Gitlab>((*result)->kind).oidc_token;
}

// The modes differ when no provider is complete: Auto yields none, while Always fails and names
// the one absent variable if half of the GitHub pair is there. Two complete providers are an error
// in both modes, but half a GitHub pair does not compete with a GitLab token.
TEST(TrustedPublishing, ProviderByModeAndVariables) {
  using Vars = std::map<std::string, std::optional<std::string>>;
  const std::string none_msg =
      "trusted publishing requires a supported CI environment;\nconfigure GitHub Actions OIDC or GitLab CI "
      "`GITLAB_OIDC_TOKEN`, or use `--trusted-publishing never`";
  const std::string multiple =
      "multiple trusted publishing CI environments detected;\nunset either the GitHub Actions OIDC variables or "
      "`GITLAB_OIDC_TOKEN`";
  struct Case {
    const char* name;
    Vars vars;
    // An empty string stands for the `multiple` message, which is a std::string and is substituted
    // in the loop below.
    const char* in_auto;
    std::string in_always;
  } cases[] = {
      {"nothing set", {}, "none", none_msg},
      {"empty GitLab token is absent", {{"GITLAB_OIDC_TOKEN", ""}}, "none", none_msg},
      {"GitLab token that is no UTF-8 is absent", {{"GITLAB_OIDC_TOKEN", "g\xff"}}, "none", none_msg},
      {"GitHub pair", {{"ACTIONS_ID_TOKEN_REQUEST_TOKEN", "t"}, {"ACTIONS_ID_TOKEN_REQUEST_URL", "https://u/"}},
       "github t https://u/", "github t https://u/"},
      {"lone request token", {{"ACTIONS_ID_TOKEN_REQUEST_TOKEN", "t"}}, "none",
       "trusted publishing provider `github` requires environment variable\n`ACTIONS_ID_TOKEN_REQUEST_URL`"},
      {"lone request URL", {{"ACTIONS_ID_TOKEN_REQUEST_URL", "https://u/"}}, "none",
       "trusted publishing provider `github` requires environment variable\n`ACTIONS_ID_TOKEN_REQUEST_TOKEN`"},
      {"lone request token beside GitLab", {{"ACTIONS_ID_TOKEN_REQUEST_TOKEN", "t"}, {"GITLAB_OIDC_TOKEN", "g"}},
       "gitlab g", "gitlab g"},
      {"GitLab", {{"GITLAB_OIDC_TOKEN", "g"}}, "gitlab g", "gitlab g"},
      {"all three",
       {{"ACTIONS_ID_TOKEN_REQUEST_TOKEN", "t"}, {"ACTIONS_ID_TOKEN_REQUEST_URL", "https://u/"}, {"GITLAB_OIDC_TOKEN", "g"}},
       "", multiple},
      {"all three, GitHub URL empty",
       {{"ACTIONS_ID_TOKEN_REQUEST_TOKEN", "t"}, {"ACTIONS_ID_TOKEN_REQUEST_URL", ""}, {"GITLAB_OIDC_TOKEN", "g"}},
       "gitlab g", "gitlab g"},
  };
  for (Case& c : cases) {
    // Listing all three names as nullopt first puts each in the map even when a case is silent
    // about it; otherwise the values of a CI job running this test could reach the detection. For
    // "lone request token" the map ends up with one value and two nullopts.
    Vars vars = {{"ACTIONS_ID_TOKEN_REQUEST_TOKEN", std::nullopt},
                 {"ACTIONS_ID_TOKEN_REQUEST_URL", std::nullopt},
                 {"GITLAB_OIDC_TOKEN", std::nullopt}};
    for (auto& [k, v] : c.vars) vars[k] = v;
    // Must come before the detection and stay alive through it, hence a named variable and not a
    // temporary.
    ScopedEnv env(vars);
    const TrustedPublishingEnvironment found = detect_trusted_publishing_provider();
    const std::string in_auto = *c.in_auto ? c.in_auto : multiple;
    EXPECT_EQ(chosen(choose_trusted_publishing_provider(found, TrustedPublishingMode::Auto)), in_auto) << c.name;
    EXPECT_EQ(chosen(choose_trusted_publishing_provider(found, TrustedPublishingMode::Always)), c.in_always) << c.name;
  }
}

// The error is built by hand because the table above only reaches it with a single name missing.
// Two names switch the wording to the plural and are joined with a comma.
TEST(TrustedPublishing, EnvironmentIncompleteNamesEveryMissingVariable) {
  PublishError error = PublishError::TrustedPublishingEnvironmentIncomplete{
      "github", {"ACTIONS_ID_TOKEN_REQUEST_TOKEN", "ACTIONS_ID_TOKEN_REQUEST_URL"}};
  EXPECT_EQ(error.message(),
            "trusted publishing provider `github` requires environment variables\n`ACTIONS_ID_TOKEN_REQUEST_TOKEN`, "
            "`ACTIONS_ID_TOKEN_REQUEST_URL`");
}

// Separate servers for the two roles let a test tell which side received a request and with which
// secret.
struct Exchange {
  LoopbackServer oidc;  // the CI provider
  LoopbackServer index;
  http::Client client = *http::build_http_client();
  // The default path already carries a query, so the audience has to be joined with `&`; a path
  // without one needs `?`.
  OidcProvider github(const std::string& path = "/token?run=7") {
    return {OidcProvider::Github{"req-tok", oidc.url(path)}};
  }
  // Whether `root` ends in a slash matters, since the exchange endpoint is resolved relative to
  // it: `/api/` gives `/api/v1/oidc/token`, `/api` gives `/v1/oidc/token`.
  std::expected<PublishCredential, PublishError> run(const OidcProvider& provider, const std::string& root = "/api") {
    return acquire_trusted_publishing_token(provider, parse(index.url(root)), client);
  }
};

std::string outcome(const std::expected<PublishCredential, PublishError>& result) {
  if (!result) return render_error_chain(result.error());
  return "token " + result->token;
}

TEST(TrustedPublishing, GithubTokenIsFetchedWithTheRequestTokenAndExchanged) {
  Exchange x;
  x.oidc.push(Reply::ok(R"({"count":1,"value":"gh-id"})"));
  x.index.push(Reply::ok(R"({"token":"pub-tok","expires":3})"));
  // Opened before the run so that every message logged during the acquisition is captured.
  log::ScopedCapture capture;
  auto result = x.run(x.github(), "/api/");
  // Fatal on mismatch, because the next line dereferences the result.
  ASSERT_EQ(outcome(result), "token pub-tok");
  EXPECT_EQ(result->source, PublishCredentialSource{PublishCredentialSource::TrustedPublishing{}});
  auto asked = x.oidc.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].target, "/token?run=7&audience=kestro");
  EXPECT_EQ(asked[0].header("Authorization"), "bearer req-tok");
  EXPECT_EQ(asked[0].header("User-Agent"), "kestro/0.2.1");
  auto exchanged = x.index.requests();
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(exchanged[0].method, "POST");
  EXPECT_EQ(exchanged[0].target, "/api/v1/oidc/token");
  EXPECT_EQ(exchanged[0].body, R"({"token":"gh-id"})");
  EXPECT_EQ(exchanged[0].header("Content-Type"), "application/json");
  // The identity token travels in the body alone, and the request token meant for the CI provider
  // is not passed on to the index.
  EXPECT_EQ(exchanged[0].header("Authorization"), std::nullopt);
  for (std::string_view secret : {"req-tok", "gh-id", "pub-tok"}) testing::expect_not_logged(capture, secret);
  EXPECT_EQ(testing::messages_of(capture, {"kestro_core::commands::publish"}),
            std::vector<std::string>{"trusted publishing: using github"});
}

TEST(TrustedPublishing, GitlabTokenIsExchangedAtTheSiblingPathAndAQueryGetsTheAudience) {
  Exchange x;
  x.index.push(Reply::ok(R"({"token":"pub-tok"})"));
  EXPECT_EQ(outcome(x.run({OidcProvider::Gitlab{"gl-id"}}, "/api")), "token pub-tok");
  ASSERT_EQ(x.index.requests().size(), 1u);
  EXPECT_EQ(x.index.requests()[0].target, "/v1/oidc/token");
  EXPECT_EQ(x.index.requests()[0].body, R"({"token":"gl-id"})");
  // A GitLab job already holds its identity token in the variable, so the provider is not
  // contacted.
  EXPECT_TRUE(x.oidc.requests().empty());

  x.oidc.push(Reply::ok(R"({"value":"gh-id"})"));
  x.index.push(Reply::ok(R"({"token":"pub-tok"})"));
  EXPECT_EQ(outcome(x.run(x.github("/t"))), "token pub-tok");
  EXPECT_EQ(x.oidc.requests().back().target, "/t?audience=kestro");
}

TEST(TrustedPublishing, FailuresNameTheirStepAndNoToken) {
  const std::string read_github = "failed to read GitHub OIDC token response";
  // The declared length is one byte above the limit while just two body bytes, `{}`, follow; the
  // doubled braces are fmt's escape for single ones.
  const std::string too_large =
      fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{{}}", http::kPublishResponseBodyLimit + 1);
  struct Case {
    const char* name;
    std::vector<Reply> oidc;
    std::vector<Reply> index;
    std::string expected;  // the head of the chain; `{index}` stands for the index's origin
  } cases[] = {
      {"GitHub 403", {Reply::with_status(403, R"({"value":"gh-id"})")}, {},
       "trusted publishing provider `github` failed to acquire OIDC token: HTTP status 403"},
      {"empty value", {Reply::ok(R"({"value":""})")}, {},
       "trusted publishing GitHub OIDC token response returned malformed response: missing non-empty `value` string"},
      {"value not a string", {Reply::ok(R"({"value":7})")}, {},
       "trusted publishing GitHub OIDC token response returned malformed response: missing non-empty `value` string"},
      {"not JSON", {Reply::ok("<html>gh-id</html>")}, {},
       "trusted publishing GitHub OIDC token response returned malformed response"},
      {"body cut short", {Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"value\"")}, {},
       read_github},
      {"GitHub answer past the limit", {Reply::raw_bytes(too_large)}, {}, read_github},
      {"exchange answer past the limit", {Reply::ok(R"({"value":"gh-id"})")}, {Reply::raw_bytes(too_large)},
       "failed to read Kestro trusted publishing token exchange response"},
      {"exchange 400", {Reply::ok(R"({"value":"gh-id"})")},
       {Reply::with_status(400, R"({"error":"audience mismatch","hint":"x"})")},
       "trusted publishing token exchange at `{index}/v1/oidc/token` failed: HTTP status 400: audience mismatch"},
      {"exchange without token", {Reply::ok(R"({"value":"gh-id"})")}, {Reply::ok(R"({"token":null})")},
       "trusted publishing Kestro trusted publishing token exchange response returned malformed response: missing "
       "non-empty `token` string"},
  };
  for (const Case& c : cases) {
    // A new pair of servers per case keeps unconsumed replies and recorded requests from leaking
    // into the next one.
    Exchange x;
    for (const Reply& r : c.oidc) x.oidc.push(r);
    for (const Reply& r : c.index) x.index.push(r);
    log::ScopedCapture capture;
    auto result = x.run(x.github());
    ASSERT_FALSE(result) << c.name;
    const std::string text = render_error_chain(result.error());
    std::string expected = c.expected;
    // The port is known only at run time. The 7 is the length of `{index}`, and the default root
    // `/api` explains why the expected path goes straight on with `/v1`.
    if (auto at = expected.find("{index}"); at != std::string::npos) expected.replace(at, 7, x.index.url(""));
    // Only the head is compared, since the chain may go on with details of the underlying cause.
    EXPECT_TRUE(text.starts_with(expected)) << c.name << "\n" << text;
    for (std::string_view secret : {"req-tok", "gh-id"}) {
      testing::expect_not_logged(capture, secret);
      // Some replies, such as the 403 and the HTML page, carry `gh-id` in their body, so an error
      // quoting the response would be caught here.
      EXPECT_EQ(text.find(secret), std::string::npos) << c.name << "\n" << text;
    }
  }
}

TEST(TrustedPublishing, UnusableRequestUrlOrUnreachableIndexFailBeforeAnyToken) {
  Exchange x;
  auto bad = x.run({OidcProvider::Github{"req-tok", "not a url"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "trusted publishing provider `github` has invalid `ACTIONS_ID_TOKEN_REQUEST_URL`");
  ASSERT_NE(bad.error().cause(), nullptr);

  std::string closed;
  {
    // The server is destroyed at the closing brace while its address is kept, leaving a URL with
    // no server behind it.
    LoopbackServer gone;
    closed = gone.url("/api/");
  }
  // Called directly because Exchange::run targets its own live index. A GitLab provider makes the
  // exchange the first request, so the failure can only come from that step.
  auto unreachable = acquire_trusted_publishing_token({OidcProvider::Gitlab{"gl-id"}}, parse(closed), x.client);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message(),
            "trusted publishing HTTP request failed during Kestro trusted publishing token exchange");
  ASSERT_NE(unreachable.error().cause(), nullptr);
}

}  // namespace
}  // namespace kestro::commands::trusted_publishing_test
