// The account commands: the expiry text, the default index's choice, the
// store-full message, the login probes' records, and the commands themselves
// against loopback index servers with logins stored in gnome-keyring on a
// private session. What a command prints is read back from a file standing
// in for standard output.
#include "kestro/cli/commands/auth.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestro/auth/challenge.hpp"
#include "kestro/cli/program.hpp"
#include "kestro/commands/accounts/account_index.hpp"
#include "kestro/commands/accounts/login.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/remote/login_probe.hpp"
#include "kestro/utils/unique_fd.hpp"
#include "kestro/utils/styles.hpp"
#include "support/keyring_session.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "test_support.hpp"

namespace kestro::cli::cli_auth_test {
namespace {

using testing::LoopbackServer;
using testing::Reply;
using Vars = std::map<std::string, std::optional<std::string>>;

// `text` in entry `entry` of the styles in effect (counted from 1).
std::string in_style(std::size_t entry, std::string_view text) {
  // The table is zero-based, hence the minus one; `at` throws on an entry outside it instead of
  // reading past the end.
  const Style& s = global_styles().places.at(entry - 1);
  return s.render() + std::string(text) + s.render_reset();
}
// Builds the expected status line with the formatter and the styles in effect, so the tests pin
// down the verb and the text without repeating the padding. The line has no newline; the
// expectations add it.
std::string status(std::string_view verb, std::string_view rest) {
  return format_composed_status_line(global_styles(), verb, rest);
}

// Colours make the tests see which entry each piece takes; a table fixed
// earlier in the process stays, and the expectations follow it.
void use_colours() { set_global_styles(StyleTable::colored()); }

TEST(FormatExpiry, TextAndStyleByDaysLeft) {
  use_colours();
  struct Case {
    bool expired;
    std::optional<std::int64_t> days;
    std::string expected;
  };
  // The leading blank belongs to the text, so an empty result adds nothing to a line. `expired`
  // decides before the day count, even when days are left. Up to 7 days the text takes entry 6,
  // from 8 on it is plain. A negative count is printed as it stands.
  const Case cases[] = {
      {true, 3, " " + in_style(5, "(expired)")},
      {true, std::nullopt, " " + in_style(5, "(expired)")},
      {false, std::nullopt, ""},
      {false, 0, " " + in_style(6, "(expires in less than a day)")},
      {false, 1, " " + in_style(6, "(expires in 1 day)")},
      {false, 3, " " + in_style(6, "(expires in 3 days)")},
      {false, 7, " " + in_style(6, "(expires in 7 days)")},
      {false, 8, " (expires in 8 days)"},
      {false, 30, " (expires in 30 days)"},
      {false, -2, " " + in_style(6, "(expires in -2 days)")},
  };
  // In a failure message -999 stands for a missing day count.
  for (const Case& c : cases)
    EXPECT_EQ(format_expiry(c.expired, c.days), c.expected) << c.expired << " " << c.days.value_or(-999);
}

// Makes a configuration with nothing but index entries, in the given order, which is the order the
// message about several defaults lists them in.
model::Config config_with(std::vector<std::pair<std::string, bool>> entries) {
  model::Config config;
  for (auto& [url, is_default] : entries) config.index.push_back({std::nullopt, url, is_default});
  return config;
}

TEST(DefaultIndexUrl, VariableFirstThenConfigurationThenBuiltIn) {
  struct Case {
    std::optional<std::string> variable;
    std::vector<std::pair<std::string, bool>> config;
    std::string expected;  // the URL, or "error: " and the message
  };
  // The braces take the list of URLs. The text is not a compile-time constant for fmt, so each use
  // passes it through fmt::runtime.
  const std::string several = "more than one default index is configured ({}); pass an explicit index URL";
  const Case cases[] = {
      {std::nullopt, {}, std::string(kDefaultIndexUrl)},
      {std::nullopt, {{"https://a/", false}}, std::string(kDefaultIndexUrl)},
      {std::nullopt, {{"https://a/", false}, {"https://b/", true}}, "https://b/"},
      // The variable wins over the configuration; empty pieces are dropped.
      {",https://v/,", {{"https://b/", true}}, "https://v/"},
      // Only commas: as if unset.
      {",,", {{"https://b/", true}}, "https://b/"},
      {"", {{"https://b/", true}}, "https://b/"},
      // Repeats count once, compared exactly: a blank makes another text.
      {"https://v/,https://v/", {}, "https://v/"},
      {"https://v/, https://v/", {}, "error: " + fmt::format(fmt::runtime(several), "https://v/,  https://v/")},
      {std::nullopt, {{"https://b/", true}, {"https://b/", true}}, "https://b/"},
      {std::nullopt,
       {{"https://b/", true}, {"https://a/", true}},
       "error: " + fmt::format(fmt::runtime(several), "https://b/, https://a/")},
  };
  for (const Case& c : cases) {
    // A nullopt value means the variable is unset, which differs from the row where it is set to
    // empty text, though both fall through to the configuration.
    ScopedEnv env(Vars{{"KESTRO_DEFAULT_INDEX", c.variable}});
    auto url = commands::default_index_url(config_with(c.config));
    // Success and failure are folded into one string, so a single comparison covers both.
    EXPECT_EQ(url ? *url : "error: " + url.error().message(), c.expected) << c.variable.value_or("(unset)");
  }
}

credentials::CredentialRecord record(std::string key, std::optional<std::int64_t> expires) {
  credentials::CredentialRecord r;
  r.key = std::move(key);
  if (expires) r.expires_at = time::Timestamp{*expires, 0};
  return r;
}

TEST(CredentialStoreFullHint, NamesExpiredLoginsInStoredOrder) {
  // The 500 nanoseconds matter: an expiry at second 1,000,000 with zero nanoseconds is already
  // past, while one at 1,000,001 is still ahead.
  const time::Timestamp now{1'000'000, 500};
  // With no logins stored there is nothing to remove, so the hint blames the size of the token.
  EXPECT_EQ(commands::credential_store_full_hint({}, now),
            "the token is too large for this platform's credential store\n(Windows ~2.5 KB limit); use a smaller "
            "token");
  const std::string full =
      "the credential store is full (Windows ~2.5 KB limit); remove a login with\n`kestro auth logout <index>` (run "
      "`kestro auth status` to list them) or use\na smaller token";
  // A login without an expiry does not count as expired, and the other one has just under a second
  // left, so the hint names neither.
  const std::vector<credentials::CredentialRecord> live = {record("https://a/", std::nullopt),
                                                           record("https://b/", 1'000'001)};
  EXPECT_EQ(commands::credential_store_full_hint(live, now), full);
  // The same second, earlier nanoseconds: expired.
  const std::vector<credentials::CredentialRecord> some = {record("https://z/", 999), record("https://a/", std::nullopt),
                                                           record("https://b/", 1'000'000)};
  EXPECT_EQ(commands::credential_store_full_hint(some, now),
            full + "\nthese stored credentials have expired and are safe to remove:\n  kestro auth logout "
                   "https://z/\n  kestro auth logout https://b/");
}

TEST(ReportLoginProbes, OneRecordPerEventWithTheChallengeAdvice) {
  use_colours();
  using E = remote::LoginProbeEvent;
  using auth::ProbeSurface;
  // The port is there for the variable names in the advice: host and port become
  // `PKG_EXAMPLE_ORG_8443`, upper-cased with underscores for the dot and the colon, and without
  // the path.
  const std::string index = "https://pkg.example.org:8443/idx/";
  const std::string read = "index read surface (`index.json`)";
  const std::string api = "index API (`v1/whoami`)";
  // Starts with the bracket that closes `(HTTP 404` or `(HTTP 401`, so the rows can put extra
  // words inside the brackets before it.
  const std::string stored_anyway = ");\nit was stored anyway because another surface accepted it";
  struct Case {
    E event;
    std::vector<std::string> records;
  };
  // A 404 is explained further on the read surface but not on the API. A 401 with a `Basic`
  // challenge gives two records, the rejection and then the advice on which variables to set.
  const Case cases[] = {
      {{E::ReplacingExisting{index}}, {"info: " + status("Replacing", "existing credential for `" + index + "`")}},
      {{E::IndexConfigUnreadable{make_error<MessageError>("boom")}},
       {"warn: could not read the index configuration (boom);\nscoping the credential to the URL-derived pattern"}},
      {{E::Redirected{ProbeSurface::Api, "https://sso/"}},
       {"warn: the " + api +
        " probe was redirected to `https://sso/`; probes do not follow\nredirects, so the credential was not "
        "validated against that surface"}},
      {{E::CouldNotProbe{ProbeSurface::Read, make_error<MessageError>("timed out")}},
       {"warn: could not probe the " + read + " (timed out); the credential was not\nvalidated against it"}},
      {{E::RateLimited{ProbeSurface::Read}},
       {"warn: the " + read + " probe was rate limited (HTTP 429); the credential was\nnot validated against it"}},
      {{E::RejectedButStored{ProbeSurface::Read, 404, {}}},
       {"warn: the " + read + " rejected the credential (HTTP 404, which can also mean no index exists at this URL" +
        stored_anyway}},
      {{E::RejectedButStored{ProbeSurface::Api, 404, {}}},
       {"warn: the " + api + " rejected the credential (HTTP 404" + stored_anyway}},
      {{E::RejectedButStored{ProbeSurface::Read, 401, {"Basic"}}},
       {"warn: the " + read + " rejected the credential (HTTP 401" + stored_anyway,
        "warn: this index uses username/password (HTTP basic) authentication;\nconfigure "
        "`KESTRO_CRED_PKG_EXAMPLE_ORG_8443_BASIC_USER` /\n`KESTRO_CRED_PKG_EXAMPLE_ORG_8443_BASIC_PASS` environment "
        "variables instead"}},
  };
  for (const Case& c : cases) {
    // A new capture for each row keeps the records of earlier rows out of the comparison.
    log::ScopedCapture capture;
    log::ScopedMaxLevel level(log::LevelFilter::Info);
    report_login_probes(index, c.event);
    std::vector<std::string> plain;
    // Captured messages are compared without styles, so the expected text, which `status` may have
    // coloured, is stripped as well.
    for (const std::string& record : c.records) plain.push_back(strip_styles(record));
    EXPECT_EQ(testing::leveled_messages_of(capture, {kAuthTarget}), plain);
  }
  // A scheme this build cannot answer adds the layer's own description.
  const std::vector<std::string> negotiate = {"Negotiate"};
  log::ScopedCapture capture;
  log::ScopedMaxLevel level(log::LevelFilter::Info);
  report_login_probes(index, {E::RejectedButStored{ProbeSurface::Api, 401, negotiate}});
  const auto said = testing::leveled_messages_of(capture, {kAuthTarget});
  // This has to be fatal: the next line indexes the second record.
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], "warn: " + auth::describe_unsupported_challenge(negotiate).value());
}

// A file standing in for standard output (and, when given text, standard
// input). A file takes no styles unless CLICOLOR_FORCE says so.
class Streams {
 public:
  // The input file is written before it is opened for reading. With no input given it is empty, so
  // a command that reads it meets end of file at once.
  explicit Streams(const std::string& input = {}) {
    out_ = ::open((dir_.path() / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    write_text(dir_.path() / "in", input);
    in_ = ::open((dir_.path() / "in").c_str(), O_RDONLY | O_CLOEXEC);
  }
  // Runs before the members are destroyed, so both descriptors are closed while the directory
  // still exists.
  ~Streams() {
    ::close(out_);
    ::close(in_);
  }
  // Lends the descriptors without giving them up; the object has to outlive the command that uses
  // them.
  AuthStreams streams() const { return {in_, out_}; }
  // Reads the file by its path, apart from the descriptor the command writes to, so the write
  // position is not moved.
  std::string printed() const { return read_bytes(dir_.path() / "out"); }

 private:
  // Declared first so that the directory exists before the constructor opens files in it.
  TempDir dir_;
  int out_ = -1;
  int in_ = -1;
};

// Turns a result into one comparable string: `ok`, or the error with its whole chain of causes. An
// error that has causes ends in a newline, one without does not, as the expected texts show.
std::string failure(const CommandResult& result) { return result ? "ok" : render_error_chain(*result.error()); }

// The expiry lies in the past, so the printed `(expired)` does not depend on the day the test
// runs.
constexpr const char* kIdentity =
    R"({"subject":{"type":"user","name":"ana"},"token":{"name":"ci","prefix":"kst_ab",)"
    R"("expires_at":"2020-01-02T03:04:05Z"}})";

// An index whose read surface and API sit on one loopback server: `/idx/`
// with a discovery document naming `/api/` as its API root (unless
// `no_api`), the read surface accepting only requests with a token, and the
// whoami endpoint answering from `whoami_reply`.
class AccountCommand : public testing::KeyringStoreTest<credentials::CredentialStore> {
 protected:
  void SetUp() override {
    KeyringStoreTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so its outcome has to be
    // checked here before going on.
    if (HasFatalFailure()) return;
    use_colours();
    // The handler looks at `no_api_` and `whoami_reply_` when a request arrives, so a test can
    // change either one between two commands without setting the server up again.
    server_.set_handler([this](const testing::RecordedRequest& r) -> Reply {
      if (r.target == "/idx/kestro-index-config.json") {
        // The document is pieced together because it holds the server's own URLs. The closing
        // brace is added at the end, so that `api_root` can be left out and the JSON stays valid.
        std::string doc = R"({"index_root":")" + server_.url("/idx/") + "\"";
        if (!no_api_) doc += R"(,"api_root":")" + server_.url("/api/") + "\"";
        return Reply::ok(doc + "}").header("Content-Type", "application/json");
      }
      if (r.target == "/idx/index.json")
        return r.header("Authorization") ? Reply::ok("{}") : Reply::with_status(401);
      // The identity endpoint gives the prepared reply whatever the request carries; a 401 here is
      // one the test has chosen.
      if (r.target == "/api/v1/whoami") return whoami_reply_;
      return Reply::with_status(404);
    });
    auto client = http::build_http_client();
    ASSERT_TRUE(client);
    client_.emplace(std::move(*client));
  }
  std::string index() const { return server_.url("/idx/"); }
  // The run an account command gets on the command line: the configuration
  // and the client, no place.
  commands::Run run_with(const model::Config& config) const {
    // Works on copies of the configuration and the client, so each command starts from the same
    // state.
    commands::Run run;
    run.config = config;
    if (client_) run.client = *client_;
    return run;
  }
  std::string whoami_url() const { return server_.url("/api/v1/whoami"); }

  // As a member this takes effect when the fixture is built, before SetUp runs. `dir_` belongs to
  // the base class and is therefore ready. State goes to that private directory, and the nullopt
  // entries keep variables of the surrounding shell from reaching the commands.
  ScopedEnv env_{Vars{{"XDG_STATE_HOME", dir_.path().string()},
                  {"KESTRO_TEST_CREDENTIAL_STORE", std::nullopt},
                  {"KESTRO_DEFAULT_INDEX", std::nullopt},
                  // The printed styles are kept, though the output is a file.
                  {"CLICOLOR_FORCE", "1"},
                  {"NO_COLOR", std::nullopt}}};
  LoopbackServer server_;
  Reply whoami_reply_ = Reply::ok(kIdentity);
  bool no_api_ = false;
  // Optional because building a client can fail; SetUp fills it once the build has succeeded.
  std::optional<http::Client> client_;
  model::Config config_;
};

TEST_F(AccountCommand, WhoamiOutcomesWithAnEnvironmentToken) {
  // A label is a pair of variables: the first holds the URL pattern, the second the token. The
  // pattern spans the whole server, so it covers the index as well as the API root that whoami
  // asks.
  ScopedEnv env(Vars{{"KESTRO_CRED_IDX", server_.url("/**")}, {"KESTRO_CRED_IDX_BEARER_TOKEN", "tok-env"}});
  // These two lines are printed before the answer is known, so every row expects them, the failing
  // ones included.
  const std::string checking = status("Checking", "identity on index `" + index() + "`") + "\n";
  const std::string using_env = status("Using", "credential from `KESTRO_CRED_IDX`") + "\n";
  struct Case {
    Reply reply;
    std::string error;  // "ok" on success
    std::string after;  // printed after the "Using" line
  };
  const std::string could_not = "could not get an identity from the index API (`" + whoami_url() + "`): ";
  // A body that does not parse is still a success, since the credential was accepted. The 401 has
  // its own message, naming the variable to change; the 403, the redirect and the 429 share the
  // `could not get` opening and differ in the reason.
  const Case cases[] = {
      {Reply::ok(kIdentity), "ok",
       status("Subject", "user ana") + "\n" + status("Token name", "ci") + "\n" + status("Token prefix", "kst_ab") +
           "\n" + status("Expires", "2020-01-02 03:04:05 UTC " + in_style(5, "(expired)")) + "\n"},
      {Reply::ok("not json"), "ok",
       "The credential was accepted, but the identity response\ncould not be parsed.\n"},
      {Reply::with_status(401),
       "the index API (`" + whoami_url() + "`) rejected the credential (HTTP 401); rotate or unset "
       "`KESTRO_CRED_IDX_BEARER_TOKEN`",
       ""},
      {Reply::with_status(403), could_not + "unexpected status 403 Forbidden", ""},
      {Reply::redirect(302, "https://elsewhere.example/login"),
       could_not + "redirected to `https://elsewhere.example/login`; whoami does not follow redirects", ""},
      {Reply::with_status(429), could_not + "rate limited (HTTP 429)", ""},
  };
  for (const Case& c : cases) {
    // Set before the command runs; the handler picks it up on the next request.
    whoami_reply_ = c.reply;
    Streams out;
    // No URL is passed, so the command has to take the index marked as default in the
    // configuration.
    EXPECT_EQ(failure(handle_auth_whoami(run_with(config_with({{index(), true}})), {std::nullopt}, out.streams())), c.error);
    EXPECT_EQ(out.printed(), checking + using_env + c.after) << c.error;
  }
  // The token went to the API, and only as a bearer token.
  const auto asked = server_.requests();
  // Fatal, because `back()` on an empty list is undefined.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().target, "/api/v1/whoami");
  EXPECT_EQ(asked.back().header("Authorization"), "Bearer tok-env");
}

TEST_F(AccountCommand, WhoamiFailuresBeforeAndAfterChoosingACredential) {
  // No credential at all.
  {
    Streams out;
    // Nothing is stored and no label is set. The message names the identity URL that found no
    // match, while the suggested login names the index.
    EXPECT_EQ(failure(handle_auth_whoami(run_with(config_), {index()}, out.streams())),
              "no credential matches `" + whoami_url() + "`\nrun `kestro auth login " + index() +
                  "` to store a credential;\nin CI, set `KESTRO_CRED_*` environment variables instead");
  }
  // A label whose pattern does not compile is skipped, not an error.
  {
    // The bracket in the pattern is opened and not closed, which is what makes it fail to compile.
    ScopedEnv env(Vars{{"KESTRO_CRED_BAD", "http://[127.0.0.1/**"}, {"KESTRO_CRED_BAD_BEARER_TOKEN", "t"}});
    log::ScopedCapture capture;
    // The skip is logged at debug level, so the level has to be lowered for the record to be
    // captured.
    log::ScopedMaxLevel level(log::LevelFilter::Trace);
    Streams out;
    EXPECT_NE(failure(handle_auth_whoami(run_with(config_), {index()}, out.streams())).find("no credential matches"),
              std::string::npos);
    EXPECT_EQ(testing::leveled_messages_of(capture, {kAuthTarget}),
              std::vector<std::string>{"debug: skipping KESTRO_CRED_BAD: invalid URL glob pattern"});
  }
  // An index without an API: no identity request is sent.
  {
    no_api_ = true;
    // A matching credential is in place, so the missing `api_root` is the sole cause of the
    // failure.
    ScopedEnv env(Vars{{"KESTRO_CRED_IDX", server_.url("/**")}, {"KESTRO_CRED_IDX_BEARER_TOKEN", "tok-env"}});
    Streams out;
    EXPECT_EQ(failure(handle_auth_whoami(run_with(config_), {index()}, out.streams())),
              "index `" + index() +
                  "` does not advertise an API (`api_root`) in its\ndiscovery configuration, so there is no identity "
                  "endpoint to ask\n(a private index may also hide its configuration from clients it\ncannot "
                  "authenticate)");
    // Covers the requests of the whole test so far. The earlier blocks stopped for want of a
    // credential, so none of them asked for an identity either.
    for (const auto& r : server_.requests()) EXPECT_NE(r.target, "/api/v1/whoami");
    // The flag belongs to the fixture and would carry over into the next block.
    no_api_ = false;
  }
  // The test store is refused before anything is asked.
  {
    // Replaces the unset entry of the fixture. The content does not matter: other tests set this
    // variable to empty text and get the same error.
    ScopedEnv env(Vars{{"KESTRO_TEST_CREDENTIAL_STORE", "1"}});
    Streams out;
    EXPECT_EQ(failure(handle_auth_whoami(run_with(config_), {index()}, out.streams())),
              "could not open the credential store\n  caused by: the OS keyring denied access (it may be locked)\n"
              "  caused by: KESTRO_TEST_CREDENTIAL_STORE is set, but this build does not support the\ntest credential "
              "store\n");
  }
}

TEST_F(AccountCommand, LoginWhoamiStatusAndLogoutOfOneIndex) {
  // This capture covers the login and all that follows; the logout rounds open their own.
  log::ScopedCapture capture;
  log::ScopedMaxLevel level(log::LevelFilter::Info);
  {
    // The token ends in a carriage return and a line feed, as in a file with Windows line ends.
    Streams io("tok-login\r\n");
    // The second field asks for the token from standard input; the file in `io` would not do as a
    // terminal.
    EXPECT_EQ(failure(handle_auth_login(run_with(config_), {index(), true}, io.streams())), "ok");
    EXPECT_EQ(io.printed(), status("Logging in", "to index `" + index() + "`") + "\n");
  }
  // One pattern for the index and one for the API root named in the discovery document. Without
  // the second, the stored login would not match the identity URL.
  const std::string globs = index() + "**, " + server_.url("/api/") + "**";
  // The order counts: the warning about the plain connection comes first, then what was stored,
  // then what it covers. The loopback server speaks http, hence the warning.
  EXPECT_EQ(testing::leveled_messages_of(capture, {kAuthTarget}),
            (std::vector<std::string>{
                "warn: `" + index() +
                    "` uses an unencrypted (http) connection; the token will be\nsent in cleartext. Prefer an "
                    "https:// index.",
                "info: " + strip_styles(status("Stored", "credential for `" + index() + "` (validated (read, api))")),
                "info: " + strip_styles(status("Covers", globs))}));
  // No captured record may contain the token.
  testing::expect_not_logged(capture, "tok-login");
  // The carriage return and the line feed were both taken off.
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer tok-login");

  {
    Streams out;
    // No label is set in this test, so the credential can come from the keyring alone.
    EXPECT_EQ(failure(handle_auth_whoami(run_with(config_), {index()}, out.streams())), "ok");
    EXPECT_NE(out.printed().find(status("Using", "stored credential for `" + index() + "`")), std::string::npos);
  }
  {
    Streams out;
    // The index is configured as default here, which adds the `(default index)` mark to its row.
    EXPECT_EQ(failure(handle_auth_status(run_with(config_with({{index(), true}})), {}, out.streams())), "ok");
    // The details under the row are those of `kIdentity`: user `ana`, prefix `kst_ab` and the
    // expiry in 2020. Each continuation line starts with 13 blanks.
    EXPECT_EQ(out.printed(),
              status("Stored", in_style(3, index()) + "  " + in_style(11, "validated (read, api)") + "  " +
                                   in_style(11, "(default index)")) +
                  "\n             " + in_style(11, "covers:") + " " + globs + "\n             " +
                  in_style(11, "subject:") + " user ana\n             " + in_style(11, "token prefix:") +
                  " kst_ab\n             " + in_style(11, "expires:") + " 2020-01-02 03:04:05 UTC " +
                  in_style(5, "(expired)") + "\n");
  }
  // A 401 with the stored login names it in the hint.
  whoami_reply_ = Reply::with_status(401);
  {
    Streams out;
    // The remedy depends on where the credential came from: a stored login is to be renewed with
    // `kestro auth login`, while a token from the environment is to be rotated or unset.
    EXPECT_EQ(failure(handle_auth_whoami(run_with(config_), {index()}, out.streams())),
              "the index API (`" + whoami_url() + "`) rejected the credential (HTTP 401); re-run `kestro auth login " +
                  index() + "`");
  }

  // The first round removes the login and the second finds none. Both succeed and print the same
  // line; the difference is in the log, where the second round gives a warning.
  for (int round = 0; round < 2; ++round) {
    log::ScopedCapture logout_log;
    Streams out;
    EXPECT_EQ(failure(handle_auth_logout(run_with(config_), {index()}, out.streams())), "ok");
    EXPECT_EQ(out.printed(), status("Logging out", "from index `" + index() + "`") + "\n");
    const std::string said =
        round == 0 ? "info: " + strip_styles(status("Removed", "stored credential for `" + index() + "`"))
                   : "warn: no stored credential for `" + index() +
                         "`; run `kestro auth status` to list the stored logins and their exact keys";
    EXPECT_EQ(testing::leveled_messages_of(logout_log, {kAuthTarget}), std::vector<std::string>{said});
  }
  // With the last login gone the lookup prints nothing, not a document with an empty list.
  EXPECT_EQ(testing::shared_keyring_session().lookup_entry().out, "");
}

TEST_F(AccountCommand, LogoutOfAnIndexThatIsNoHttpIndex) {
  {
    Streams out;
    // The scheme is refused after the opening line has been printed, so the output is there
    // although the command fails.
    EXPECT_EQ(failure(handle_auth_logout(run_with(config_), {"ftp://x/"}, out.streams())),
              "`ftp://x/`: not an HTTP(S) index; nothing to authenticate to\n(use an https:// index URL)");
    EXPECT_EQ(out.printed(), status("Logging out", "from index `ftp://x/`") + "\n");
  }
  // A store that cannot be opened is reported first.
  ScopedEnv env(Vars{{"KESTRO_TEST_CREDENTIAL_STORE", ""}});
  // The same URL as above now gives the error of the store, which shows that the store is opened
  // before the URL is judged. The variable is set to empty text, and that already counts as set.
  Streams out;
  EXPECT_EQ(failure(handle_auth_logout(run_with(config_), {"ftp://x/"}, out.streams())),
            "could not open the credential store\n  caused by: the OS keyring denied access (it may be locked)\n"
            "  caused by: KESTRO_TEST_CREDENTIAL_STORE is set, but this build does not support the\ntest credential "
            "store\n");
}

TEST_F(AccountCommand, LogoutRemovesEveryRecordOfTheKeyAndKeepsTheOthers) {
  const std::string other = R"({"key":"https://other.example/","globs":["https://other.example/**"],)"
                            R"("scheme":"bearer","secret":"s0"})";
  const std::string mine = R"({"key":")" + index() + R"(","globs":[")" + index() + R"(**"],"scheme":"bearer",)"
                           R"("secret":"s1"})";
  // The same key is stored twice with another login between, so a removal that stopped at the
  // first hit would leave a record behind.
  ASSERT_EQ(testing::shared_keyring_session()
                .store_entry(R"({"version":1,"credentials":[)" + mine + "," + other + "," + mine + "]}")
                .status,
            0);
  Streams out;
  // Without a URL the logout falls back to the default index, the key of both records.
  EXPECT_EQ(failure(handle_auth_logout(run_with(config_with({{index(), true}})), {std::nullopt}, out.streams())), "ok");
  // Compared as exact text: the login that stays is written back with the same fields in the same
  // order, and no empty optional fields are added.
  EXPECT_EQ(testing::shared_keyring_session().lookup_entry().out,
            R"({"version":1,"credentials":[)" + other + "]}");
}

TEST_F(AccountCommand, LoginTokenFailures) {
  struct Case {
    std::string input;
    bool token_stdin;
    Vars env;
    std::string error;
  };
  // The first two rows differ in input, a bare newline and no bytes at all, yet both count as an
  // empty token. The third has a token in the file but does not ask to read it, so the command
  // wants a terminal and finds none.
  const Case cases[] = {
      {"\n", true, {}, "empty token; nothing was stored"},
      {"", true, {}, "empty token; nothing was stored"},
      // A file is no terminal: nothing is read.
      {"tok\n", false, {}, "no terminal for prompt; pass the token with `--token-stdin`"},
      {"tok\n",
       true,
       {{"KESTRO_TEST_CREDENTIAL_STORE", ""}},
       "could not open the credential store\n  caused by: the OS keyring denied access (it may be locked)\n"
       "  caused by: KESTRO_TEST_CREDENTIAL_STORE is set, but this build does not support the\ntest credential "
       "store\n"},
      {"tok\n", true, {}, "`ftp://x/`: not an HTTP(S) index; nothing to authenticate to\n(use an https:// index URL)"},
  };
  for (const Case& c : cases) {
    // An empty map changes nothing, so those rows run with the environment of the fixture.
    ScopedEnv env(c.env);
    Streams io(c.input);
    const std::string url = c.error.starts_with("`ftp") ? "ftp://x/" : index();
    EXPECT_EQ(failure(handle_auth_login(run_with(config_), {url, c.token_stdin}, io.streams())), c.error);
  }
  // Checked after all rows: each of these failures comes before any request is sent.
  EXPECT_TRUE(server_.requests().empty());
}

// A pseudo-terminal stands in for the user's terminal: the line typed on it
// is the token, and the terminal's settings are as before afterwards.
TEST_F(AccountCommand, LoginReadsTheTokenFromATerminal) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master);
  // Access has to be granted and the pair unlocked before the other end can be opened by name.
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  UniqueFd terminal(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal);
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal.get(), &before), 0);
  // Written before the command starts; the kernel holds the input until it is read, so no second
  // thread has to type. The line `ignored` shows that the token ends with the first line.
  const std::string typed = "tok-typed\r\nignored\n";
  ASSERT_EQ(::write(master.get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  Streams out;
  // The token is not asked from standard input here, which leads to the prompt. Input is the
  // pseudo-terminal while output still goes to the file.
  EXPECT_EQ(failure(handle_auth_login(run_with(config_), {index(), false}, {terminal.get(), out.streams().out})), "ok");
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer tok-typed");
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal.get(), &after), 0);
  // These flags include ECHO, so a prompt that hid the typing and did not restore it would show up
  // here.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(AccountCommand, StatusListsEnvironmentRowsAndNotes) {
  // Nothing configured.
  {
    Streams out;
    EXPECT_EQ(failure(handle_auth_status(run_with(config_), {}, out.streams())), "ok");
    EXPECT_EQ(out.printed(), "No credentials configured (no stored credentials, no `KESTRO_CRED_*` variables).\n");
  }
  // Two default indexes: a note, no mark; the rows come sorted by name.
  {
    // `b` is given before `A`, and the output has `A` first.
    ScopedEnv env(Vars{{"KESTRO_CRED_b", "https://b.example/**"},
                   {"KESTRO_CRED_b_BEARER_TOKEN", "x"},
                   {"KESTRO_CRED_A", "https://a.example/**"},
                   {"KESTRO_CRED_A_BEARER_TOKEN", "y"}});
    Streams out;
    // The same configuration makes default_index_url fail. Here it costs a note and the mark: the
    // row of `KESTRO_CRED_A` covers one of the two defaults and still goes unmarked.
    EXPECT_EQ(failure(handle_auth_status(run_with(config_with({{"https://a.example/", true}, {"https://c.example/", true}})), {}, out.streams())),
              "ok");
    EXPECT_EQ(out.printed(), in_style(7, "note:") +
                                 " more than one default index is configured; no entry\nis marked as the default "
                                 "index\n" +
                                 status("Env", in_style(3, "KESTRO_CRED_A") + "  https://a.example/**") + "\n" +
                                 status("Env", in_style(3, "KESTRO_CRED_b") + "  https://b.example/**") + "\n");
  }
  // A store that cannot be opened: a note, and the rows keep their marks.
  {
    ScopedEnv env(Vars{{"KESTRO_CRED_A", "https://a.example/**"},
                   {"KESTRO_CRED_A_BEARER_TOKEN", "y"},
                   {"KESTRO_TEST_CREDENTIAL_STORE", "1"}});
    Streams out;
    // Unlike whoami, login and logout, which fail when the store cannot be opened, status succeeds
    // and shows what the environment holds.
    EXPECT_EQ(failure(handle_auth_status(run_with(config_with({{"https://a.example/", true}})), {}, out.streams())), "ok");
    // The row is marked because its pattern covers the default index, which is known without the
    // store.
    EXPECT_EQ(out.printed(), in_style(7, "note:") +
                                 " no OS keyring backend is available (the OS keyring denied access (it may be "
                                 "locked)); showing\n`KESTRO_CRED_*` environment credentials only\n" +
                                 status("Env", in_style(3, "KESTRO_CRED_A") + "  https://a.example/**  " +
                                                   in_style(11, "(default index)")) +
                                 "\n");
  }
  // An incomplete label fails the command.
  {
    // The label has a pattern but no token to go with it.
    ScopedEnv env(Vars{{"KESTRO_CRED_A", "https://a.example/**"}});
    Streams out;
    EXPECT_NE(failure(handle_auth_status(run_with(config_), {}, out.streams())).find("KESTRO_CRED_A has no matching"),
              std::string::npos);
  }
}

TEST_F(AccountCommand, StatusRowsOfStoredLogins) {
  const time::Timestamp now = time::Timestamp::now();
  // The extra 60 seconds leave room for the time between here and the command. Whole days are
  // counted, so an expiry of exactly 3 days would already read as 2 a moment later.
  const std::string in3 = format_utc_timestamp(now.seconds + 3 * 86400 + 60);
  const std::string in30 = format_utc_timestamp(now.seconds + 30 * 86400 + 60);
  // Writes a time the way the stored document has it, in UTC with a `T` and a `Z`. The expected
  // output uses format_utc_timestamp on the same seconds.
  auto rfc = [](std::int64_t seconds) {
    const time::CivilTime t = time::to_civil_utc({seconds, 0});
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hour, t.minute, t.second);
  };
  // Two logins that differ in what status shows: the first has one pattern, a near expiry and no
  // `validated` field; the second has two patterns, a far expiry and a validated read surface.
  const std::string blob =
      R"({"version":1,"credentials":[)"
      R"({"key":"https://one.example/","globs":["https://one.example/**"],"scheme":"bearer","secret":"s1",)"
      R"("expires_at":")" + rfc(now.seconds + 3 * 86400 + 60) + R"("},)"
      R"({"key":"https://two.example/","globs":["https://two.example/**","https://api.two.example/**"],)"
      R"("scheme":"bearer","secret":"s2","expires_at":")" + rfc(now.seconds + 30 * 86400 + 60) +
      R"(","validated":["read"]}]})";
  // Stored directly and not through a login, since no server stands behind these two hosts.
  ASSERT_EQ(testing::shared_keyring_session().store_entry(blob).status, 0);
  // The label has the same pattern as the first login and so takes its place; the row names it
  // under `shadowed by`.
  ScopedEnv env(Vars{{"KESTRO_CRED_ONE", "https://one.example/**"}, {"KESTRO_CRED_ONE_BEARER_TOKEN", "x"}});
  Streams out;
  EXPECT_EQ(failure(handle_auth_status(run_with(config_with({{"https://two.example/", true}})), {}, out.streams())), "ok");
  const std::string pad = "\n             ";
  // A blank line separates the two stored logins, while the environment row follows the second one
  // directly. The 3 days take entry 6 and the 30 days are plain, in line with the 7-day limit
  // tested in FormatExpiry. Neither record has a subject or token prefix, so those lines are left
  // out.
  EXPECT_EQ(out.printed(),
            status("Stored", in_style(3, "https://one.example/") + "  " + in_style(6, "not validated")) + pad +
                in_style(11, "covers:") + " https://one.example/**" + pad + in_style(11, "expires:") + " " + in3 +
                " " + in_style(6, "(expires in 3 days)") + pad + in_style(6, "shadowed by:") + " KESTRO_CRED_ONE\n\n" +
                status("Stored", in_style(3, "https://two.example/") + "  " + in_style(11, "validated (read)") + "  " +
                                     in_style(11, "(default index)")) +
                pad + in_style(11, "covers:") + " https://two.example/**, https://api.two.example/**" + pad +
                in_style(11, "expires:") + " " + in30 + " (expires in 30 days)\n" +
                status("Env", in_style(3, "KESTRO_CRED_ONE") + "  https://one.example/**") + "\n");
}

}  // namespace
}  // namespace kestro::cli::cli_auth_test
