// The `publish` command against a loopback index: where the archive is
// looked for, the order of its failures, the credential it uploads with, the
// hints added to failures the user can act on, and the success line.
#include "kestro/commands/publish/publish.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestro/auth/credential.hpp"
#include "kestro/auth/stored_credentials.hpp"
#include "kestro/commands/publish/trusted_publishing.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/zip_writer.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_index.hpp"
#include "test_support.hpp"

namespace kestro::commands::commands_publish_test {
namespace {

namespace fs = std::filesystem;
using testing::Reply;

// archive_bytes() derives the checksum in `.meta.json` from this text, so changing it here keeps
// the archive consistent.
constexpr std::string_view kSource = "package P;\n";
// Both policy helpers use this token, so an `Authorization` of `Bearer ` plus this value shows
// that the configured or stored credential was sent and not an exchanged one.
constexpr std::string_view kToken = "publish-tok-77d2";

// A publishable archive of the project `demo` 1.0.0 by `acme`.
std::string archive_bytes() {
  // Name and version agree with the `.project.json` that SetUp writes and with the default file
  // name `demo-1.0.0.kpar`; change them together.
  const std::string info =
      R"({"name":"demo","publisher":"acme","version":"1.0.0","license":"MIT","usage":[]})";
  // The doubled braces are fmt escapes for literal ones; the lone `{}` inside the checksum entry
  // is the only placeholder and takes the digest of kSource.
  const std::string meta = fmt::format(
      R"({{"index":{{"P":"a.sysml"}},"created":"2025-01-02T03:04:05Z",)"
      R"("metamodel":"https://www.omg.org/spec/SysML/20250201",)"
      R"("checksum":{{"a.sysml":{{"value":"{}","algorithm":"SHA256"}}}}}})",
      sha256_hex(kSource));
  zip::ZipWriter writer(zip::ZipWriteOptions{});
  std::string out;
  // A failed entry is reported by name and the loop goes on. ASSERT_TRUE cannot be used here,
  // because it needs a function that returns void.
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"a.sysml", std::string(kSource)}, {"LICENSES/MIT.txt", "MIT License\n"}, {".project.json", info},
           {".meta.json", meta}})
    EXPECT_TRUE(writer.add(name, data, zip::kMethodDeflated, out)) << name;
  // Completes the archive in `out`; the bytes must not be used before this, since a zip is read
  // from the directory at its end.
  writer.finish(out);
  return out;
}

// A project directory `proj` (with its records) beside a loopback index
// whose discovery document advertises the API under /api/.
class PublishFront : public ::testing::Test {
 protected:
  // Runs before and after each test, and between the cases of the modes test. Without it,
  // variables of the CI job that runs these tests, or of an earlier case, could switch Auto to
  // trusted publishing and change which token is uploaded.
  static void clear_ci() {
    for (const char* name : {"ACTIONS_ID_TOKEN_REQUEST_URL", "ACTIONS_ID_TOKEN_REQUEST_TOKEN", "GITLAB_OIDC_TOKEN"})
      ::unsetenv(name);
  }
  void TearDown() override { clear_ci(); }
  void SetUp() override {
    clear_ci();
    fs::create_directories(root);
    write_text(root / ".project.json", R"({"name": "demo", "version": "1.0.0"})");
    write_text(root / ".meta.json", R"({"index": {}, "created": "2025-01-01T00:00:00Z"})");
    // The API root is built at run time from the loopback server's own address, which puts the
    // upload at `/api/v1/upload`. A test may call route() again for the same target to replace
    // this answer.
    index.route("/idx/kestro-index-config.json",
                Reply::ok(fmt::format(R"({{"api_root":"{}"}})", index.server.url("/api/"))));
  }

  // SetUp does not create `output`, so the parent directory is made here. A test that skips this
  // helper runs with the archive absent.
  fs::path write_archive(const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_text(path, archive_bytes());
    return path;
  }
  // Leaves out an explicit path and a workspace, so the command falls back on `default_archive`
  // below `root`. Tests that need another lookup overwrite the fields afterwards.
  PublishRequest request(TrustedPublishingMode mode = TrustedPublishingMode::Auto) {
    return {std::nullopt, index.location(), mode, root, std::nullopt};
  }
  // Flattens the outcome into one string so that a case can compare the whole report at once;
  // success becomes "ok".
  std::string run(const PublishRequest& r, const auth::AuthPolicy& policy) {
    auto done = command_publish(r, policy, client);
    if (done) return "ok";
    // The report's text, then each hint on a line of its own.
    std::string text = render_error_chain(done.error());
    // The texts the tests compare exactly hold no `hint: ` line, so an error that carried its
    // advice as a separate hint would fail them.
    for (const std::string& hint : chain_hints(done.error())) text += "\nhint: " + hint;
    return text;
  }
  // The index records targets for the whole test, so callers compare the size before and after a
  // run instead of expecting an absolute count.
  std::vector<std::string> upload_targets() const {
    std::vector<std::string> out;
    for (const auto& t : index.targets())
      if (t == "/api/v1/upload") out.push_back(t);
    return out;
  }

  // Members are initialised in declaration order: `root` is built from `dir`, and
  // `default_archive` from `root`. Keep this order when adding fields.
  TempDir dir;
  fs::path root = dir.path() / "proj";
  fs::path default_archive = root / "output" / "demo-1.0.0.kpar";
  testing::Index index;
  http::Client client = *http::build_http_client();
};

// `KESTRO_CRED_IDX` with a bearer token for the whole loopback server.
auth::AuthPolicy environment_policy(const testing::Index& index) {
  auth::UrlGlobMapBuilder<auth::ConfiguredCredential> builder;
  auth::push_credential(builder, index.server.url("/**"),
                        {auth::ConfiguredCredential::Bearer{std::string(kToken), "IDX"}});
  return auth::AuthPolicy(*auth::build_url_glob_map(std::move(builder)));
}

// A stored login with key `key` covering the whole loopback server.
auth::AuthPolicy stored_policy(const testing::Index& index, const std::string& key) {
  // `key` is what messages quote as the stored credential's name and what the advice to log in
  // again refers to. The last field is the expiry, left empty here.
  std::vector<auth::StoredLogin> logins{{key, {index.server.url("/**")}, std::string(kToken), std::nullopt}};
  // The logins are captured by value because the policy keeps the loader and may call it after
  // this function's locals are gone.
  return auth::AuthPolicy({}, [logins] { return auth::compile_stored_credentials(logins); });
}

// No archive is written in this test, so each lookup has to fail.
TEST_F(PublishFront, ArchivePathAndItsFailuresComeBeforeAnyRequest) {
  const fs::path workspace = dir.path();
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::optional<fs::path> project_root;
    std::optional<fs::path> workspace_root;
    std::string expected;
  } cases[] = {
      {"default path of a project", std::nullopt, root, std::nullopt,
       fmt::format("KPAR file not found at `{}`, run `kestro build` first", default_archive.string())},
      {"default path of a project in a workspace", std::nullopt, root, workspace,
       fmt::format("KPAR file not found at `{}`, run `kestro build` first",
                   (workspace / "output" / "demo-1.0.0.kpar").string())},
      {"given path", (dir.path() / "x.kpar").string(), std::nullopt, std::nullopt,
       fmt::format("KPAR file not found at `{}`, run `kestro build` first", (dir.path() / "x.kpar").string())},
      {"workspace without a project", std::nullopt, std::nullopt, workspace,
       "`kestro publish` without [PATH] is not supported from a workspace; run the command from a project directory "
       "or pass an explicit .kpar path"},
      {"neither project nor workspace", std::nullopt, std::nullopt, std::nullopt,
       "unable to find interchange project in current directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PublishRequest r = request();
    // All three lookup fields are overwritten, including the project root that request() fills in;
    // otherwise the cases without a project would still find `root`.
    r.path = c.path;
    r.project_root = c.project_root;
    r.workspace_root = c.workspace_root;
    EXPECT_EQ(run(r, environment_policy(index)), c.expected);
  }
  // A lookup that fails for another reason than absence is reported as such.
  PublishRequest r = request();
  // The path goes through a regular file, so the system answers ENOTDIR and not ENOENT. That must
  // not turn into the advice to run `kestro build`.
  const fs::path through_file = root / ".project.json" / "x.kpar";
  r.path = through_file.string();
  // The expected text is built from the same error type and errno, so it does not depend on the
  // platform's wording for ENOTDIR.
  EXPECT_EQ(run(r, environment_policy(index)),
            FsIoError(FsIoError::Metadata{through_file, IoError::from_errno(ENOTDIR)}).message());
  // Covers all six runs above, the five cases and the ENOTDIR one: not even the discovery document
  // was asked for.
  EXPECT_TRUE(index.targets().empty());
}

TEST_F(PublishFront, UploadsWithTheEnvironmentTokenAndReportsWhatTheIndexMade) {
  write_archive(default_archive);
  // The upload's status alone picks the line: 201 for a new project, 200 for a new release. The
  // body is `{}` both times.
  for (const auto& [status, line] : {std::pair{201, "   Published new project successfully"},
                                     std::pair{200, "   Published new release successfully"}}) {
    index.route("/api/v1/upload", Reply::with_status(status, "{}"));
    // A fresh capture for each pass keeps the first pass's success line out of the second
    // comparison.
    log::ScopedCapture capture;
    EXPECT_EQ(run(request(), environment_policy(index)), "ok");
    EXPECT_EQ(testing::messages_of(capture, {log::targets::kCliPublish}), std::vector<std::string>{line});
  }
  const auto requests = index.server.requests();
  // Two runs with two requests each, discovery and then upload, give four, so the shared client
  // does not spare the second run its discovery. The assertion stops the test before the indexing
  // below could run past the end.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/idx/kestro-index-config.json");
  EXPECT_EQ(requests[1].target, "/api/v1/upload");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + std::string(kToken));
}

TEST_F(PublishFront, AnIndexWithoutApiRootIsRefusedAfterTheArchiveCheck) {
  write_archive(default_archive);
  // Replaces SetUp's discovery answer with one that is valid JSON but has no `api_root`.
  index.route("/idx/kestro-index-config.json", Reply::ok("{}"));
  EXPECT_EQ(run(request(), environment_policy(index)),
            fmt::format("index `{}` does not advertise a publish endpoint,\nso publishing to it is not supported; "
                        "ask the index administrator\nwhether publishing is available (an index accepts uploads "
                        "only\nif its kestro-index-config.json sets `api_root`)",
                        index.url()));
  // A broken archive stops before discovery.
  write_text(default_archive, "not a zip");
  EXPECT_NE(run(request(), environment_policy(index)).find("demo-1.0.0.kpar"), std::string::npos);
  // The single entry comes from the first run; the run with the broken archive added none.
  EXPECT_EQ(index.targets(), std::vector<std::string>{"/idx/kestro-index-config.json"});
}

// Failures of the credential choice and the upload, with the hints they get
// (or not) appended as plain text without causes.
TEST_F(PublishFront, CredentialFailuresGetTheHintsTheUserCanActOn) {
  write_archive(default_archive);
  // One URL serves as both the index and the stored login's key, so the messages below quote the
  // same text in either role.
  const std::string key = index.url();
  const std::string upload = index.server.url("/api/v1/upload");
  const std::string status_hint = "run `kestro auth status` to see which subject the credential\nauthenticates as";
  const std::string fresh_hint = fmt::format("re-run `kestro auth login {}` to store a fresh token", key);
  const std::string env_origin =
      "\nthe publish credential came from `KESTRO_CRED_IDX`; unset it or rotate\n`KESTRO_CRED_IDX_BEARER_TOKEN` "
      "(environment credentials take precedence\nover stored credentials, so re-authenticating alone cannot "
      "replace it)";
  const std::string stored_origin = fmt::format("\nthe publish credential came from the stored credential for `{}`", key);
  const std::string other_account = "\na token for a different project or account cannot publish here";
  // A 403 adds the advice about other accounts and `kestro auth status`; a 401 adds neither. A
  // stored login gets the fresh-login hint for both, while the environment token never does, since
  // logging in again would not replace it.
  struct Case {
    const char* what;
    auth::AuthPolicy policy;
    TrustedPublishingMode mode;
    int status;  // the upload's answer; 0: no upload
    std::string expected;
  } cases[] = {
      {"stored login refused with 403", stored_policy(index, key), TrustedPublishingMode::Auto, 403,
       "authorization failed (HTTP 403): denied" + stored_origin + other_account + "\n" + fresh_hint + "\n" +
           status_hint},
      {"stored login refused with 401", stored_policy(index, key), TrustedPublishingMode::Never, 401,
       "authentication failed (HTTP 401): denied" + stored_origin + "\n" + fresh_hint},
      {"environment token refused with 403", environment_policy(index), TrustedPublishingMode::Auto, 403,
       "authorization failed (HTTP 403): denied" + env_origin + other_account + "\n" + status_hint},
      {"environment token refused with 401: unchanged", environment_policy(index), TrustedPublishingMode::Auto, 401,
       "authentication failed (HTTP 401): denied" + env_origin},
      {"no credential at all", auth::AuthPolicy(), TrustedPublishingMode::Never, 0,
       fmt::format("no bearer token credentials configured for publish URL `{}`;\nset `KESTRO_CRED_<X>` and "
                   "`KESTRO_CRED_<X>_BEARER_TOKEN` with a matching URL pattern\nor run `kestro auth login {}` to "
                   "store one",
                   upload, key)},
      {"trusted publishing required outside CI", environment_policy(index), TrustedPublishingMode::Always, 0,
       "trusted publishing requires a supported CI environment;\nconfigure GitHub Actions OIDC or GitLab CI "
       "`GITLAB_OIDC_TOKEN`, or use `--trusted-publishing never`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Where no upload is expected the route answers 500, so an unwanted one would show in the
    // report as well as in the count below.
    index.route("/api/v1/upload", Reply::with_status(c.status ? c.status : 500, R"({"error":"denied"})"));
    const std::size_t before = upload_targets().size();
    EXPECT_EQ(run(request(c.mode), c.policy), c.expected);
    EXPECT_EQ(upload_targets().size() - before, c.status ? 1u : 0u);
  }
}

// Trusted publishing where a CI provider is complete (unless `never`), the
// configured token otherwise; `always` insists on the provider.
TEST_F(PublishFront, TrustedPublishingModesChooseTheUploadToken) {
  write_archive(default_archive);
  // The exchanged token differs from kToken, so the upload's header reveals which credential was
  // chosen.
  index.route("/api/v1/oidc/token", Reply::ok(R"({"token":"short-lived"})"));
  const std::string refused = "authentication failed: denied";
  const std::string status_hint = "run `kestro auth status` to see which subject the credential\nauthenticates as";
  struct Case {
    const char* what;
    const char* variable;  // set to "v" for the case
    TrustedPublishingMode mode;
    // The last case also has 201 here although it expects an error: if an upload were made after
    // all, the result would be "ok" and the comparison would fail.
    int status;
    std::string expected;  // "Bearer ...": the upload's Authorization
  } cases[] = {
      {"GitLab in auto", "GITLAB_OIDC_TOKEN", TrustedPublishingMode::Auto, 201, "Bearer short-lived"},
      {"GitLab in never", "GITLAB_OIDC_TOKEN", TrustedPublishingMode::Never, 201, "Bearer " + std::string(kToken)},
      {"GitLab token refused with 403", "GITLAB_OIDC_TOKEN", TrustedPublishingMode::Always, 403,
       refused + "\n" + status_hint},
      {"GitLab token refused with 401: unchanged", "GITLAB_OIDC_TOKEN", TrustedPublishingMode::Always, 401, refused},
      {"one GitHub variable in auto", "ACTIONS_ID_TOKEN_REQUEST_URL", TrustedPublishingMode::Auto, 201,
       "Bearer " + std::string(kToken)},
      {"one GitHub variable in always", "ACTIONS_ID_TOKEN_REQUEST_URL", TrustedPublishingMode::Always, 201,
       "trusted publishing provider `github` requires environment variable\n`ACTIONS_ID_TOKEN_REQUEST_TOKEN`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the previous case's variable first; otherwise the cases with one GitHub variable would
    // still see the GitLab token.
    clear_ci();
    ::setenv(c.variable, "v", 1);
    index.route("/api/v1/upload", Reply::with_status(c.status, R"({"error":"denied"})"));
    const std::size_t before = index.server.requests().size();
    const std::string result = run(request(c.mode), environment_policy(index));
    // A local copy of the record, which `upload` points into, so it has to outlive the checks
    // below.
    const auto requests = index.server.requests();
    const testing::RecordedRequest* upload = nullptr;
    // Starts at the count taken before the run, so an upload of an earlier case cannot be mistaken
    // for this one's.
    for (std::size_t i = before; i < requests.size(); ++i)
      if (requests[i].target == "/api/v1/upload") upload = &requests[i];
    // The prefix selects the check: with it the run must succeed and the header is compared,
    // without it the text is the expected report.
    if (c.expected.starts_with("Bearer ")) {
      EXPECT_EQ(result, "ok");
      ASSERT_NE(upload, nullptr);
      EXPECT_EQ(upload->header("Authorization"), c.expected);
    } else {
      EXPECT_EQ(result, c.expected);
    }
  }
}

// The hints of errors that do not come from an upload here.
TEST(PublishErrorHints, ExpiredLoginsAndTrustedTokens) {
  using commands::PublishError;
  EXPECT_EQ(publish_error_advice(PublishError::StoredCredentialExpired{"https://i/**", {0, 0}}, "https://i/"),
            "re-run `kestro auth login https://i/**` to store a fresh token");
  // A 401 gets no advice while the 403 below does, matching the refused GitLab tokens above.
  EXPECT_EQ(publish_error_advice(PublishError::AuthenticationFailed{"m", 401}, "https://i/"), "");
  EXPECT_EQ(publish_error_advice(PublishError::AuthenticationFailed{"m", 403}, "https://i/"),
            "run `kestro auth status` to see which subject the credential\nauthenticates as");
  EXPECT_EQ(publish_error_advice(PublishError::Conflict{"m"}, "https://i/"), "");
}

}  // namespace
}  // namespace kestro::commands::commands_publish_test
