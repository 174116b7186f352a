// Unreachable hosts asked once per command, by every road to the network:
// requests sent at the same time, redirects that lead to the host, and the
// git fallback of a lock. The name lookups and connection attempts are
// counted as the C library is asked for them, on a loopback port that
// refuses every connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kestro/commands/lock/lock.hpp"
#include "kestro/env/discover.hpp"
#include "kestro/http/client.hpp"
#include "kestro/http/host_memory.hpp"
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

// A listening socket on a free loopback port (in `port`).
int listen_on_loopback(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen");
  port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port that takes one connection and keeps the first line the
// peer sends on it (at most 255 bytes, within a minute), then hangs up.
class FirstLineListener {
 public:
  FirstLineListener() {
    listener_ = listen_on_loopback(1, port_);
    reader_ = std::thread([this] { read_first_line(); });
  }
  ~FirstLineListener() {
    if (reader_.joinable()) reader_.join();
    ::close(listener_);
  }
  FirstLineListener(const FirstLineListener&) = delete;
  FirstLineListener& operator=(const FirstLineListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits for the connection to end.
  std::string first_line() {
    if (reader_.joinable()) reader_.join();
    return line_;
  }

 private:
  void read_first_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto wait = [&](int fd) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watched{fd, POLLIN, 0};
      return left.count() > 0 && ::poll(&watched, 1, static_cast<int>(left.count())) > 0;
    };
    if (!wait(listener_)) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char c = 0;
    while (line_.size() < 255 && wait(fd) && ::recv(fd, &c, 1, 0) == 1 && c != '\n') line_ += c;
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string line_;
  std::thread reader_;
};

// How long giving up on a host may take, where the client's connection limit
// is 300 ms or a stop is asked at once: many times that, so that a slow or
// loaded machine meets it, yet far short of the half minute of the default
// limit and the minute and more the kernel alone would wait.
constexpr std::chrono::seconds kGivenUpWithin{20};

// A loopback port that takes every connection and sends `greeting` on it,
// then nothing; it holds them until it goes. `accepted` turns true at the
// first connection.
class SilentListener {
 public:
  explicit SilentListener(std::string greeting) : greeting_(std::move(greeting)) {
    listener_ = listen_on_loopback(8, port_);
    acceptor_ = std::thread([this] {
      while (!done_) {
        pollfd watched{listener_, POLLIN, 0};
        if (::poll(&watched, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!greeting_.empty()) (void)::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        held_.push_back(fd);
        accepted = true;
      }
    });
  }
  ~SilentListener() {
    done_ = true;
    acceptor_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }
  static inline std::atomic<bool> accepted = false;

 private:
  std::string greeting_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_ = false;
  std::vector<int> held_;
  std::thread acceptor_;
};

std::string ssh_url(std::uint16_t port) { return fmt::format("ssh://git@127.0.0.1:{}/r.git", port); }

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
  EXPECT_LT(took, kGivenUpWithin);
  full.release();
  auto again = remote::RemoteGitProject::create(full.url() + "s.git", client).value().ensure_cloned();
  ASSERT_FALSE(again);
  EXPECT_EQ(full.accept_waiting(), 0u);
}

// A stop asked while git waits for a connection is heard at once, and says
// nothing of the host: it is not remembered.
TEST(UnreachableHost, AGitConnectionHearsAStop) {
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
  EXPECT_LT(std::chrono::steady_clock::now() - start, kGivenUpWithin);
  EXPECT_EQ(client.hosts().unreachable_detail(http::host_key(parse(full.url()))), std::nullopt);
}

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The child processes of this process, reaped or not, from its own threads'
// lists; another test of the same process may have left one of its own.
std::vector<std::string> own_children() {
  std::vector<std::string> pids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string listed = read_bytes(task.path() / "children");
    std::size_t from = 0;
    while (from < listed.size()) {
      std::size_t end = listed.find(' ', from);
      if (end == std::string::npos) end = listed.size();
      if (end > from) pids.push_back(listed.substr(from, end - from));
      from = end + 1;
    }
  }
  std::ranges::sort(pids);
  return pids;
}

// Whether every child process started since `before` was taken has been
// reaped.
bool no_child_left(const std::vector<std::string>& before) {
  const std::vector<std::string> now = own_children();
  return std::ranges::includes(before, now);
}

// Git over SSH runs the SSH client, under the client's memory of hosts and
// its limits: a port that refuses, or takes no connection within the
// limit, fails with the SSH client's own words and is remembered, so that
// the next clone fails at once with them; the client's greeting reaches a
// host that listens. No process and no descriptor is left behind.
TEST(UnreachableHost, GitOverSshAsksAndFeedsTheClientsMemory) {
  using namespace std::chrono_literals;
  const std::vector<std::string> children = own_children();
  RefusingPort refusing;
  Client client;
  auto cloned = remote::RemoteGitProject::create(ssh_url(refusing.port()), client).value().ensure_cloned();
  // What stays open from here on was opened once for the process.
  const std::size_t descriptors = open_descriptors();
  ASSERT_FALSE(cloned);
  EXPECT_TRUE(cloned.error().message().ends_with(
      fmt::format("failed: ssh: connect to host 127.0.0.1 port {}: Connection refused", refusing.port())))
      << cloned.error().message();
  EXPECT_NE(client.hosts().unreachable_detail(http::host_key("127.0.0.1", refusing.port())), std::nullopt);
  auto again = remote::RemoteGitProject::create(ssh_url(refusing.port()), client).value().ensure_cloned();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), cloned.error().message());

  {
    FullListener full;
    http::ClientOptions options;
    options.connect_timeout = 300ms;
    Client limited(http::apply_client_defaults(std::move(options)));
    const auto start = std::chrono::steady_clock::now();
    const auto full_port = parse(full.url()).port().value();
    cloned = remote::RemoteGitProject::create(ssh_url(full_port), limited).value().ensure_cloned();
    ASSERT_FALSE(cloned);
    EXPECT_TRUE(cloned.error().message().ends_with("Connection timed out")) << cloned.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGivenUpWithin);
    full.release();

    FirstLineListener greeted;
    cloned = remote::RemoteGitProject::create(ssh_url(greeted.port()), client).value().ensure_cloned();
    ASSERT_FALSE(cloned);
    EXPECT_TRUE(greeted.first_line().starts_with("SSH-2.0-")) << greeted.first_line();
  }
  EXPECT_TRUE(no_child_left(children));
  EXPECT_EQ(open_descriptors(), descriptors);
}

// A host that takes the connection and then says nothing, or only its
// greeting, is given up on within the stall limit (the SSH client named as
// what gave no answer: it may be waiting for the server, the agent or a
// file) and remembered for the rest of the command; and a stop asked
// meanwhile ends the clone at once, as interrupted. The SSH client is ended
// each time.
TEST(UnreachableHost, GitOverSshGivesUpOnASilentHostAndHearsAStop) {
  const std::vector<std::string> children = own_children();
  using namespace std::chrono_literals;
  for (const std::string greeting : {"", "SSH-2.0-silent\r\n"}) {
    SCOPED_TRACE(greeting);
    SilentListener silent(greeting);
    http::ClientOptions options;
    options.connect_timeout = 300ms;
    options.stall_timeout = 300ms;
    Client client(http::apply_client_defaults(std::move(options)));
    const auto start = std::chrono::steady_clock::now();
    auto cloned = remote::RemoteGitProject::create(ssh_url(silent.port()), client).value().ensure_cloned();
    ASSERT_FALSE(cloned);
    EXPECT_TRUE(cloned.error().message().ends_with(fmt::format(
        "failed: the SSH client gave no answer for 300 ms: it may be waiting for the server at 127.0.0.1:{}, for the "
        "SSH agent (a hardware key waiting for a touch) or for a file it reads",
        silent.port())))
        << cloned.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGivenUpWithin);
    EXPECT_NE(client.hosts().unreachable_detail(http::host_key("127.0.0.1", silent.port())), std::nullopt);
    auto again = remote::RemoteGitProject::create(ssh_url(silent.port()), client).value().ensure_cloned();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), cloned.error().message());

    // With the default stall limit of a minute: the stop ends it.
    SilentListener waiting(greeting);
    Client patient;
    SilentListener::accepted = false;
    const auto asked = std::chrono::steady_clock::now();
    {
      InterruptScope stop(+[] { return SilentListener::accepted.load(); });
      cloned = remote::RemoteGitProject::create(ssh_url(waiting.port()), patient).value().ensure_cloned();
    }
    ASSERT_FALSE(cloned);
    EXPECT_TRUE(cloned.error().message().ends_with("failed: interrupted")) << cloned.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kGivenUpWithin);
    EXPECT_EQ(patient.hosts().unreachable_detail(http::host_key("127.0.0.1", waiting.port())), std::nullopt);
    EXPECT_TRUE(no_child_left(children));
  }
}

}  // namespace
}  // namespace kestro::unreachable_host_test
