#include "kestro/http/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "kestro/utils/log.hpp"
#include "support/loopback_server.hpp"

namespace kestro::http::http_client_test {
namespace {

using testing::FullListener;
using testing::LoopbackServer;
using testing::RefusingPort;
using testing::Reply;

url::Url parse(const std::string& text) { return *url::Url::parse(text); }

Client client_with(RedirectPolicy redirects, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  ClientOptions options;
  options.redirects = redirects;
  options.total_timeout = limit;
  return Client(apply_client_defaults(std::move(options)));
}

TEST(HttpClient, SendsDefaultHeadersAndReportsTheHeadBeforeTheBody) {
  LoopbackServer server;
  server.push(Reply::ok("hello").header("Content-Type", "text/plain"));
  Client client;
  auto response = client.get(parse(server.url("/a?q=1"))).send();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->header("content-type"), "text/plain");
  EXPECT_EQ(response->final_url().href(), server.url("/a?q=1"));
  auto body = response->read_body(100);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "hello");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a?q=1");
  EXPECT_EQ(requests[0].header("User-Agent"), "kestro/0.2.1");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST(HttpClient, RequestHeadersReplaceDefaultsAndHeadSendsNoBody) {
  LoopbackServer server;
  server.push(Reply::ok("not sent"));
  Client client;
  auto prepared = client.head(parse(server.url("/h")));
  prepared.header("Accept", "application/json");
  auto response = std::move(prepared).send();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header("Content-Length"), "8");
  auto body = response->read_body(100);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "");
  auto requests = server.requests();
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(HttpClient, ApplyClientDefaultsReplacesAnEarlierUserAgent) {
  ClientOptions options;
  options.default_headers.push_back({"user-agent", "other"});
  options = apply_client_defaults(options);
  std::vector<Header> expected = {{"Accept", "*/*"}, {"User-Agent", "kestro/0.2.1"}};
  EXPECT_EQ(options.default_headers, expected);
}

TEST(HttpClient, InvalidHeaderTurnsTheRequestIntoABuildErrorThatNamesNoValue) {
  LoopbackServer server;
  Client client;
  struct Case {
    std::string name, value;
  };
  for (const Case& c : std::vector<Case>{{"Authorization", "Bearer se\ncret"},
                                         {"Authorization", "Bearer se\rcret"},
                                         {"Authorization", std::string("se\0cret", 7)},
                                         {"Bad Name", "v"},
                                         {"", "v"}}) {
    auto prepared = client.get(parse(server.url()));
    prepared.header(c.name, c.value, true);
    auto [same_client, request] = std::move(prepared).split();
    EXPECT_TRUE(same_client == client);
    ASSERT_FALSE(request);
    EXPECT_TRUE(request.error().holds<HttpError::InvalidHeader>());
    EXPECT_EQ(request.error().message().find("cret"), std::string::npos);
    auto joined = PreparedRequest::join(same_client, std::move(request));
    EXPECT_FALSE(std::move(joined).send());
  }
  EXPECT_TRUE(server.requests().empty());
  // Tab is allowed inside a value.
  auto prepared = client.get(parse(server.url()));
  prepared.header("X-Tab", "a\tb");
  EXPECT_TRUE(std::move(prepared).send());
}

TEST(HttpClient, RedirectsAreFollowedOrHandedBackByPolicy) {
  LoopbackServer first, second;
  Client follow;
  Client never = client_with(RedirectPolicy::Never);
  first.push(Reply::redirect(302, second.url("/there")));
  second.push(Reply::ok("arrived"));
  auto followed = follow.get(parse(first.url("/here"))).send();
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status(), 200);
  EXPECT_EQ(followed->final_url().href(), second.url("/there"));
  EXPECT_EQ(*followed->read_body(100), "arrived");

  first.push(Reply::redirect(301, second.url("/there")).header("X-Mark", "3xx"));
  auto kept = never.get(parse(first.url("/here"))).send();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status(), 301);
  EXPECT_EQ(kept->header("Location"), second.url("/there"));
  EXPECT_EQ(kept->header("X-Mark"), "3xx");
  EXPECT_EQ(kept->final_url().href(), first.url("/here"));
  EXPECT_EQ(second.requests().size(), 1u);
}

TEST(HttpClient, SensitiveHeaderIsNotForwardedToAnotherPortOnRedirect) {
  LoopbackServer first, second;
  first.push(Reply::redirect(302, second.url("/b")));
  first.push(Reply::redirect(302, first.url("/same")));
  Client client;
  for (int i = 0; i < 2; ++i) {
    auto prepared = client.get(parse(first.url("/a")));
    prepared.header("Authorization", "Bearer tok", true);
    ASSERT_TRUE(std::move(prepared).send());
  }
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(second.requests()[0].header("Authorization"), std::nullopt);
  // On the same host and port it stays.
  auto on_first = first.requests();
  ASSERT_EQ(on_first.size(), 3u);
  EXPECT_EQ(on_first[2].target, "/same");
  EXPECT_EQ(on_first[2].header("Authorization"), "Bearer tok");
}

TEST(HttpClient, StatusesAreResponsesNotErrors) {
  LoopbackServer server;
  Client client;
  for (int status : {401, 404, 429, 500, 503}) {
    server.push(Reply::with_status(status));
    auto response = client.get(parse(server.url())).send();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), status);
  }
}

TEST(HttpClient, TransportFailuresAreErrorsWithAClearText) {
  std::string refused_url;
  {
    LoopbackServer gone;
    refused_url = gone.url("/x");
  }
  Client client;
  auto refused = client.get(parse(refused_url)).send();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().holds<HttpError::Connect>()) << refused.error().debug();
  EXPECT_NE(refused.error().message().find(refused_url), std::string::npos);

  LoopbackServer slow;
  slow.push([] {
    Reply r = Reply::ok("late");
    r.delay = std::chrono::milliseconds(1500);
    return r;
  }());
  Client limited = client_with(RedirectPolicy::Follow, std::chrono::milliseconds(200));
  auto timed_out = limited.get(parse(slow.url())).send();
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().holds<HttpError::Timeout>()) << timed_out.error().debug();
  EXPECT_EQ(timed_out.error().message(), "request to `" + slow.url() + "` did not finish within 200 ms");
}

// A client with short connection and stall limits, and a bound on the
// whole request, far past them, so that a missing limit fails the test
// instead of hanging it. The low-speed limit is a byte per second unless
// given.
Client client_with_limits(std::chrono::milliseconds connect, std::chrono::milliseconds stall,
                          std::uint64_t low_speed = 1, std::chrono::milliseconds document = std::chrono::seconds(60)) {
  ClientOptions options;
  options.total_timeout = std::chrono::seconds(60);
  options.connect_timeout = connect;
  options.stall_timeout = stall;
  options.low_speed_limit = low_speed;
  options.document_timeout = document;
  return Client(apply_client_defaults(std::move(options)));
}

// How long a client may take to give up on a server once one of its limits
// (a second at most) has run out: many times those limits, so that a slow or
// loaded machine meets it; a server that keeps silent or drips keeps at it
// for longer still.
constexpr std::chrono::seconds kGivenUpWithin{10};

// A silence the server keeps until the test ends it (or a minute has passed),
// so that a client that waited it out would take longer than
// `kGivenUpWithin`. Declared after the server, it ends before the server
// waits for its connections to close.
class Silence {
 public:
  Silence() = default;
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;
  // Ends every wait and returns only once no serving thread is inside
  // keep(): a thread woken here still reads the flag under the mutex, which
  // must outlive that read.
  ~Silence() {
    std::unique_lock lock(mutex_);
    over_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return keepers_ == 0; });
  }
  void keep() {
    std::unique_lock lock(mutex_);
    ++keepers_;
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return over_; });
    --keepers_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool over_ = false;
  int keepers_ = 0;
};

// Pieces of `size` bytes, `count` of them, each after `pause`.
std::function<std::optional<std::string>()> trickle(int count, std::chrono::milliseconds pause, std::size_t size = 1) {
  return [count, pause, size]() mutable -> std::optional<std::string> {
    if (count-- <= 0) return std::nullopt;
    std::this_thread::sleep_for(pause);
    return std::string(size, 'x');
  };
}

TEST(HttpClient, AServerThatStopsSendingIsGivenUpOnAndASlowOneIsNot) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(LoopbackServer&, Silence&)> serve;
    bool head_stalls;                 // the stall comes before the head
    std::optional<std::size_t> body;  // the length read; none: stalled
  };
  const std::vector<Case> cases = {
      {"no answer at all",
       [](LoopbackServer& server, Silence& silence) {
         server.set_handler([&silence](const testing::RecordedRequest&) {
           silence.keep();
           return Reply::ok("late");
         });
       },
       true, std::nullopt},
      {"silent after a first piece",
       [](LoopbackServer& server, Silence& silence) {
         server.push(Reply::streamed([first = true, &silence]() mutable -> std::optional<std::string> {
           if (std::exchange(first, false)) return std::string("abc");
           silence.keep();
           return std::nullopt;
         }));
       },
       false, std::nullopt},
      // Slower than the stall limit in all, but never silent for that long.
      {"slow but moving", [](LoopbackServer& server, Silence&) { server.push(Reply::streamed(trickle(12, 100ms))); },
       false, 12},
  };
  Client client = client_with_limits(1s, 400ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    Silence silence;
    c.serve(server, silence);
    const auto start = std::chrono::steady_clock::now();
    auto response = client.get(parse(server.url("/s"))).send();
    std::expected<std::string, HttpError> body = std::unexpected(HttpError(HttpError::Setup{"not read"}));
    if (c.head_stalls) {
      ASSERT_FALSE(response);
      body = std::unexpected(std::move(response.error()));
    } else {
      ASSERT_TRUE(response) << response.error().message();
      body = response->read_body(1 << 20);
    }
    if (c.body) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(body->size(), *c.body);
      continue;
    }
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().holds<HttpError::Stalled>()) << body.error().debug();
    EXPECT_EQ(body.error().message(), "the server at `" + server.url("/s") + "` stopped sending: no data for 400 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGivenUpWithin);
  }
}

TEST(HttpClient, ADrippingServerMeetsTheDocumentLimitOrTheLowSpeedLimit) {
  using namespace std::chrono_literals;
  // Never silent for the stall limit, yet far too slow: a byte every 20 ms,
  // for a minute unless the client goes away.
  auto drip = [] { return Reply::streamed(trickle(3000, 20ms)); };
  struct Case {
    const char* name;
    std::function<void(LoopbackServer&)> serve;
    std::function<PreparedRequest(const Client&, const url::Url&)> request;
    std::uint64_t low_speed;
    std::string expected;  // with {} for the URL
    std::chrono::milliseconds period = 400ms;  // the stall and low-speed period
  };
  const std::vector<Case> cases = {
      {"a document held to its overall limit", [&](LoopbackServer& s) { s.push(drip()); },
       [](const Client& c, const url::Url& u) { return std::move(c.get(u).document()); }, 1,
       "the document at `{}` did not arrive whole within 300 ms"},
      {"a download below the low-speed limit", [&](LoopbackServer& s) { s.push(drip()); },
       [](const Client& c, const url::Url& u) { return c.get(u); }, 200,
       "the transfer with `{}` is too slow: less than 200 bytes/s over 400 ms"},
      // The server takes 16 KiB in every 50 ms, so acknowledged bytes keep
      // coming well within the period while their rate stays below the limit.
      {"an upload taken in below the low-speed limit",
       [](LoopbackServer& s) { s.read_slowly(16384, 50ms); },
       [](const Client& c, const url::Url& u) {
         auto request = c.post(u);
         request.multipart({{"kpar", "project.kpar", "application/zip", SharedBytes::copy_of(std::string(16 << 20, 'k'))}});
         return request;
       },
       1 << 20, "the transfer with `{}` is too slow: less than 1048576 bytes/s over 1000 ms", 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    c.serve(server);
    Client client = client_with_limits(1s, c.period, c.low_speed, 300ms);
    const auto start = std::chrono::steady_clock::now();
    auto response = c.request(client, parse(server.url("/d"))).send();
    std::expected<std::string, HttpError> body =
        response ? response->read_body(1 << 20) : std::unexpected(std::move(response.error()));
    ASSERT_FALSE(body);
    std::string expected = c.expected;
    expected.replace(expected.find("{}"), 2, server.url("/d"));
    EXPECT_EQ(body.error().message(), expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGivenUpWithin);
  }
}

TEST(HttpClient, AConnectionThatIsNeverAcceptedMeetsTheConnectionLimit) {
  using namespace std::chrono_literals;
  FullListener full;
  const std::string target = full.url();
  const auto start = std::chrono::steady_clock::now();
  auto response = client_with_limits(300ms, 10s).get(parse(target)).send();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().holds<HttpError::Connect>()) << response.error().debug();
  EXPECT_TRUE(response.error().message().starts_with("could not connect for `" + target + "`: "))
      << response.error().message();
  EXPECT_LT(took, kGivenUpWithin);
}

TEST(HttpClient, AUrlPasswordStaysOutOfErrorsAndLogLines) {
  using namespace std::chrono_literals;
  LoopbackServer server;
  server.push(Reply::ok(std::string(64, 'x')));
  server.push(Reply::streamed([first = true]() mutable -> std::optional<std::string> {
    if (std::exchange(first, false)) return std::string("abc");
    std::this_thread::sleep_for(1s);
    return std::nullopt;
  }));
  const std::string with_secret = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/p";
  const std::string shown = "http://<redacted>@127.0.0.1:" + std::to_string(server.port()) + "/p";
  std::string refused_url;
  {
    LoopbackServer gone;
    refused_url = "http://user:secret@127.0.0.1:" + std::to_string(gone.port()) + "/p";
  }
  Client client = client_with_limits(1s, 200ms);
  log::ScopedCapture capture;
  std::vector<HttpError> errors;
  auto too_large = client.get(parse(with_secret)).send();
  ASSERT_TRUE(too_large);
  errors.push_back(too_large->read_body(10).error());
  auto stalled = client.get(parse(with_secret)).send();
  ASSERT_TRUE(stalled);
  errors.push_back(stalled->read_body(100).error());
  errors.push_back(client.get(parse(refused_url)).send().error());
  // The password still reaches the server as the request's credentials.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  ASSERT_TRUE(errors[0].holds<HttpError::BodyTooLarge>());
  EXPECT_EQ(errors[0].message(), "the body from `" + shown + "` is larger than 10 bytes");
  for (const auto& e : errors) {
    EXPECT_EQ(e.message().find("secret"), std::string::npos) << e.message();
    EXPECT_EQ(e.debug().find("secret"), std::string::npos) << e.debug();
    EXPECT_NE(e.message().find("<redacted>@"), std::string::npos) << e.message();
  }
  ASSERT_FALSE(capture.records().empty());
  for (const auto& record : capture.records()) EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
}

TEST(HttpClient, ADeclaredLengthPastTheLimitFailsBeforeReading) {
  LoopbackServer server;
  server.push(Reply::streamed(trickle(1, std::chrono::milliseconds(0), 16)).header("Content-Length", "1000000000"));
  Client client;
  auto response = client.get(parse(server.url())).send();
  ASSERT_TRUE(response);
  auto body = response->read_body(1 << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), HttpError(HttpError::BodyTooLarge{server.url(), 1 << 20}));
}

TEST(HttpClient, MalformedAndBrokenBodies) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> body;  // none: reading the body fails
  };
  std::vector<Case> cases = {
      {"closed midway", Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), std::nullopt},
      {"longer than its length", Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"), "abc"},
      {"ended by close", [] {
         Reply r = Reply::ok("until close");
         r.content_length = false;
         return r;
       }(),
       "until close"},
      {"chunked", Reply::raw_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"),
       "abcde"},
      {"chunk cut off", Reply::raw_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"), std::nullopt},
  };
  Client client;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.push(c.reply);
    auto response = client.get(parse(server.url())).send();
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status(), 200);
    auto body = response->read_body(1 << 20);
    if (c.body) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(*body, *c.body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_TRUE(body.error().holds<HttpError::Transfer>()) << body.error().debug();
    }
  }
  LoopbackServer garbage;
  garbage.push(Reply::raw_bytes("not http at all\r\n\r\n"));
  EXPECT_FALSE(client.get(parse(garbage.url())).send());
}

TEST(HttpClient, LargeBodyStreamsInBoundedPiecesAndReadBodyKeepsItsLimit) {
  LoopbackServer server;
  std::string big(8 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  server.set_handler([&](const testing::RecordedRequest&) { return Reply::ok(big); });
  Client client;
  auto response = client.get(parse(server.url("/kpar"))).send();
  ASSERT_TRUE(response);
  std::string streamed;
  std::size_t largest = 0;
  for (;;) {
    auto piece = response->next_piece();
    ASSERT_TRUE(piece);
    if (piece->end) break;
    largest = std::max(largest, piece->bytes.size());
    streamed.append(piece->bytes);
  }
  EXPECT_EQ(streamed, big);
  EXPECT_LE(largest, 256u * 1024);
  EXPECT_TRUE(response->next_piece()->end);

  auto limited = client.get(parse(server.url("/kpar"))).send();
  ASSERT_TRUE(limited);
  auto too_large = limited->read_body(1 << 20);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "the body from `" + server.url("/kpar") + "` is larger than 1048576 bytes");
}

TEST(HttpClient, ConnectionsAreReusedAndClientsShareAcrossThreads) {
  LoopbackServer server;
  Client client;
  for (int i = 0; i < 20; ++i) {
    auto response = client.get(parse(server.url())).send();
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->read_body(10));
  }
  // Responses dropped without reading their (short) bodies also give their
  // connection back.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.get(parse(server.url())).send());
  EXPECT_EQ(server.connections(), 1u);

  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (auto r = client.get(parse(server.url())).send(); r && r->status() == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 100);
}

TEST(HttpClient, AHostThatRefusedIsNotAskedAgainByTheSameClient) {
  RefusingPort refusing;
  LoopbackServer other_port;
  Client client;
  auto first = client.get(parse(refusing.url("/a/.project.json"))).send();
  ASSERT_FALSE(first);
  const auto* refused = first.error().get_if<HttpError::Connect>();
  ASSERT_TRUE(refused) << first.error().debug();

  // The port answers from now on, but this client does not ask it again:
  // every request to it, by any method and from any thread, fails at once
  // as the first did, for its own URL.
  LoopbackServer opened(refusing.port());
  std::vector<std::expected<Response, HttpError>> again;
  again.push_back(client.get(parse(refusing.url("/a/.project.json"))).send());
  again.push_back(client.head(parse(refusing.url("/b/"))).send());
  std::thread([&] { again.push_back(Client(client).get(parse(refusing.url("/c"))).send()); }).join();
  const std::vector<std::string> paths = {"/a/.project.json", "/b/", "/c"};
  for (std::size_t i = 0; i < again.size(); ++i) {
    ASSERT_FALSE(again[i]) << paths[i];
    EXPECT_EQ(again[i].error().debug(), HttpError(HttpError::Connect{refusing.url(paths[i]), refused->detail}).debug());
  }
  EXPECT_TRUE(opened.requests().empty());

  // Another port of the same host is asked, and another client (that of
  // the next command or call) asks the opened port.
  EXPECT_TRUE(client.get(parse(other_port.url("/x"))).send());
  auto fresh = Client().get(parse(refusing.url("/a/.project.json"))).send();
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(opened.requests().size(), 1u);
}

TEST(HttpClient, AHostThatTookNoConnectionInTimeIsNotAskedAgainByTheSameClient) {
  using namespace std::chrono_literals;
  FullListener full;
  Client client = client_with_limits(300ms, 10s);
  auto first = client.get(parse(full.url())).send();
  ASSERT_FALSE(first);
  ASSERT_TRUE(first.error().holds<HttpError::Connect>()) << first.error().debug();
  // Room in the queue now, but no attempt comes to take it.
  full.release();
  auto again = client.get(parse(full.url())).send();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().debug(), first.error().debug());
  EXPECT_EQ(full.accept_waiting(), 0u);
}

TEST(HttpClient, FailuresAfterConnectingLeaveTheHostToBeAskedAgain) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"an error status", Reply::with_status(503)},
      {"no answer before the connection closes", Reply::raw_bytes("")},
      {"a malformed answer", Reply::raw_bytes("NOT HTTP\r\n\r\n")},
      {"an answer too late", [] {
         Reply r = Reply::ok("late");
         r.delay = 600ms;
         return r;
       }()},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    server.push(c.reply);
    server.push(c.reply);
    Client client = client_with_limits(1s, 200ms);
    for (int i = 0; i < 2; ++i) {
      auto response = client.get(parse(server.url("/r"))).send();
      if (response) (void)response->read_body(100);
    }
    EXPECT_EQ(server.requests().size(), 2u) << c.name;
  }
  // A TLS handshake with a server that speaks plain HTTP runs out of the
  // connection limit once connected: no sign of an unreachable host, so the
  // next request connects again.
  LoopbackServer plain;
  Client client = client_with_limits(300ms, 200ms);
  const std::string tls_url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(client.get(parse(tls_url)).send());
  EXPECT_EQ(plain.connections(), 2u);
}

TEST(HttpClient, SensitiveValuesStayOutOfTraceLines) {
  LoopbackServer server;
  Client client;
  log::ScopedCapture capture;
  auto prepared = client.get(parse(server.url()));
  prepared.header("Authorization", "Bearer s3cr3t-token", true);
  prepared.header("X-Plain", "visible");
  ASSERT_TRUE(std::move(prepared).send());
  bool saw_plain = false;
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find("s3cr3t-token"), std::string::npos) << record.message;
    saw_plain |= record.message.find("visible") != std::string::npos;
  }
  EXPECT_TRUE(saw_plain);
}

}  // namespace
}  // namespace kestro::http::http_client_test
