// Unreachable hosts asked once per command, by every road to the network:
// requests sent at the same time, redirects that lead to the host, and the
// git fallback of a lock. The name lookups and connection attempts are
// counted as the C library is asked for them, on a loopback port that
// refuses every connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kestro/commands/lock/lock.hpp"
#include "kestro/env/discover.hpp"
#include "kestro/http/client.hpp"
#include "kestro/remote/remote_git.hpp"
#include "kestro/utils/interrupt.hpp"
#include "support/loopback_server.hpp"
#include "support/records.hpp"
#include "support/socket_calls.hpp"
#include "test_support.hpp"

namespace kestro::unreachable_host_test {

using http::Client;
using http::HttpError;
using testing::FullListener;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::RefusingPort;
using testing::Reply;
using testing::socket_calls;
using testing::SocketCalls;

namespace {

url::Url parse(const std::string& text) { return url::Url::parse(text).value(); }

// The calls for `port` made while `work` ran.
template <typename Work>
SocketCalls calls_during(std::uint16_t port, Work work) {
  const SocketCalls before = socket_calls(port);
  work();
  const SocketCalls after = socket_calls(port);
  return {after.lookups - before.lookups, after.connects - before.connects};
}

// A server that sends every request to the same path on `to`.
void redirect_all(LoopbackServer& server, const RefusingPort& to) {
  server.set_handler([&to](const RecordedRequest& request) { return Reply::redirect(302, to.url(request.target)); });
}

TEST(UnreachableHost, RequestsSentTogetherMakeOneAttempt) {
  RefusingPort refusing;
  Client client;
  constexpr int kThreads = 8;
  std::atomic<int> refused = 0;
  const SocketCalls calls = calls_during(refusing.port(), [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        auto response = client.get(parse(refusing.url(fmt::format("/{}.kpar", i)))).send();
        if (!response && response.error().holds<HttpError::Connect>()) ++refused;
      });
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(refused, kThreads);
  EXPECT_EQ(calls.connects, 1u);
}

// Either way round: a redirect to a host already remembered fails without
// asking it, and a host first met as a redirect's target is remembered.
TEST(UnreachableHost, RedirectTargetsConsultAndFeedTheMemory) {
  for (bool redirect_first : {false, true}) {
    SCOPED_TRACE(redirect_first ? "redirect first" : "direct first");
    RefusingPort refusing;
    LoopbackServer redirecting;
    redirect_all(redirecting, refusing);
    Client client;
    std::vector<std::expected<http::Response, HttpError>> answers;
    const SocketCalls calls = calls_during(refusing.port(), [&] {
      for (int round = 0; round < 2; ++round) {
        const bool via_redirect = (round == 0) == redirect_first;
        const std::string url = via_redirect ? redirecting.url("/r.kpar") : refusing.url("/d.kpar");
        answers.push_back(client.get(parse(url)).send());
      }
      answers.push_back(client.get(parse(redirecting.url("/again.kpar"))).send());
    });
    for (const auto& answer : answers) {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().holds<HttpError::Connect>()) << answer.error().debug();
    }
    EXPECT_EQ(calls.connects, 1u);
    // The redirecting host stays reachable: it was asked every time.
    EXPECT_EQ(redirecting.requests().size(), 2u);
    EXPECT_EQ(redirecting.requests().back().target, "/again.kpar");
  }
}

// A lock of a project using two archives behind a redirect to a refusing
// port and ten more on it, each tried over HTTP (two requests at once) and
// then as a git repository: one name lookup at most and one connection
// attempt for that port.
TEST(UnreachableHost, ALockAsksAnUnreachableHostOnce) {
  TempDir tmp;
  RefusingPort refusing;
  LoopbackServer redirecting;
  redirect_all(redirecting, refusing);
  std::string usages;
  for (int i = 0; i < 12; ++i) {
    const std::string iri = i < 2 ? redirecting.url(fmt::format("/lib/k{}.kpar", i))
                                  : refusing.url(fmt::format("/lib/k{}.kpar", i));
    usages += fmt::format(R"({}{{"resource":"{}"}})", usages.empty() ? "" : ",", iri);
  }
  const fs::path dir = tmp.path() / "app";
  testing::write_project(dir, fmt::format(R"({{"name":"app","version":"1.0.0","usage":[{}]}})", usages));

  commands::Run run;
  auto project = env::discover_project_root(dir);
  ASSERT_TRUE(project && *project);
  run.place.project = std::move(**project);
  run.resolution = commands::ResolutionOptions{{}, {}, true, false};
  commands::LockRequest request{std::move(run), dir, std::nullopt, {}, false};
  std::optional<std::expected<commands::LockCommandOutcome, commands::LockRunError>> locked;
  const SocketCalls calls = calls_during(refusing.port(), [&] { locked = commands::command_lock(std::move(request)); });
  ASSERT_FALSE(*locked);
  EXPECT_FALSE(redirecting.requests().empty());
  EXPECT_LE(calls.lookups, 1u);
  EXPECT_EQ(calls.connects, 1u);
}

// A host the command's HTTP client could not reach is not cloned from: the
// clone fails at once with the first failure's detail, making no lookup and
// no connection. A host a clone could not reach is remembered for the
// client's requests the same way.
TEST(UnreachableHost, GitClonesConsultAndFeedTheClientsMemory) {
  RefusingPort refusing;
  Client client;
  auto first = client.get(parse(refusing.url("/lib.kpar"))).send();
  ASSERT_FALSE(first);
  const std::string detail = first.error().get_if<HttpError::Connect>()->detail;
  auto project = remote::RemoteGitProject::create(refusing.url("/lib.kpar"), client).value();
  std::expected<void, remote::RemoteGitError> cloned;
  SocketCalls calls = calls_during(refusing.port(), [&] { cloned = project.ensure_cloned(); });
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().message(), fmt::format("git clone from `{}` failed: {}", refusing.url("/lib.kpar"), detail));
  EXPECT_EQ(calls.lookups + calls.connects, 0u);

  RefusingPort other;
  Client fresh;
  auto cloning = remote::RemoteGitProject::create(other.url("/r.git"), fresh).value();
  calls = calls_during(other.port(), [&] { cloned = cloning.ensure_cloned(); });
  ASSERT_FALSE(cloned);
  EXPECT_EQ(calls.connects, 1u);
  calls = calls_during(other.port(), [&] {
    auto again = fresh.get(parse(other.url("/r.kpar"))).send();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().get_if<HttpError::Connect>()->detail, "failed to connect to 127.0.0.1: Connection refused");
  });
  EXPECT_EQ(calls.lookups + calls.connects, 0u);
}

// A host that takes no connection (its queue full, so the kernel ignores
// the attempts) is given up on within the client's connection limit, and
// not asked again by the next clone.
TEST(UnreachableHost, GitConnectsWithinTheClientsLimit) {
  using namespace std::chrono_literals;
  FullListener full;
  http::ClientOptions options;
  options.connect_timeout = 300ms;
  Client client(http::apply_client_defaults(std::move(options)));
  const auto start = std::chrono::steady_clock::now();
  auto cloned = remote::RemoteGitProject::create(full.url() + "r.git", client).value().ensure_cloned();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(cloned);
  EXPECT_TRUE(cloned.error().message().ends_with("failed: failed to connect to 127.0.0.1: Connection timed out"))
      << cloned.error().message();
  // The kernel alone would wait over a minute.
  EXPECT_LT(took, 20s);
  full.release();
  auto again = remote::RemoteGitProject::create(full.url() + "s.git", client).value().ensure_cloned();
  ASSERT_FALSE(again);
  EXPECT_EQ(full.accept_waiting(), 0u);
}

// A stop asked while git waits for a connection is heard at once, and says
// nothing of the host: it is not remembered.
TEST(UnreachableHost, AGitConnectionHearsAStop) {
  using namespace std::chrono_literals;
  FullListener full;
  Client client;
  std::expected<void, remote::RemoteGitError> cloned;
  const auto start = std::chrono::steady_clock::now();
  {
    InterruptScope stop(+[] { return true; });
    cloned = remote::RemoteGitProject::create(full.url() + "r.git", client).value().ensure_cloned();
  }
  ASSERT_FALSE(cloned);
  EXPECT_TRUE(cloned.error().message().ends_with("failed: interrupted")) << cloned.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(client.hosts().unreachable_detail(http::host_key(parse(full.url()))), std::nullopt);
}

}  // namespace
}  // namespace kestro::unreachable_host_test
