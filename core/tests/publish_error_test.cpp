// The texts of the publish command's error, variant by variant, and which
// variants show the failure beneath them as a cause.
#include "kestro/commands/publish/publish_error.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/model/purl.hpp"
#include "kestro/model/relative_path.hpp"
#include "kestro/symbols/extract.hpp"
#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/rfc3339.hpp"
#include "kestro/utils/spdx.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::commands::publish_error_test {

using model::ProjectValidationError;
using model::RelativePathKind;
using model::parse_kestro_purl;
using project::LocalKparError;

namespace {

using E = PublishError;

// Pairs an error with the full text it should show. The errors are built directly from their
// variants, so no archive, server or CI environment is needed to reach a message.
struct TextCase {
  PublishError error;
  // For the upload cases this covers the hints as well, each on a line of its own after the
  // message. The archive cases compare the message alone.
  std::string text;
};

// Takes the error without looking at the result, so the argument must be an expression the parser
// refuses, such as `GPL-2.0+`.
spdx::SpdxParseError spdx_failure(std::string_view text) { return spdx::parse_expression(text).error(); }

// Covers variants that the archive tests do not produce, such as a metadata record without a
// `checksum` field or an entry with an invalid path. Line breaks and the spaces that follow them
// belong to the text and are compared exactly.
TEST(PublishErrorText, ArchiveChecks) {
  // The invalid licence message contains the parser's own report, so the expected text is taken
  // from the parser. A change in its wording then does not break the row.
  const std::string spdx_report = spdx_failure("GPL-2.0+").message();
  const TextCase cases[] = {
      {E::KparTooLarge{104857601, 104857600},
       "KPAR file is unexpectedly large (104857601 bytes, limit is 104857600 bytes); verify you are publishing the "
       "correct file"},
      {E::ReadKpar{"/p.kpar", LocalKparError(LocalKparError::EmptyKpar{"/p.kpar"})}, "failed to read KPAR `/p.kpar`"},
      {E::ProjectNotAtRoot{"/p.kpar", "inner"},
       "archive `/p.kpar` does not contain a project at its root,\nthe project is at `inner` within the archive;\n"
       "project must be at the root of the archive for publishing"},
      {E::MissingProjectInfo{}, "missing project info in kpar"},
      {E::InvalidProjectFile{"meta", ProjectValidationError::UnknownUsageKind{"`x`"}}, "KPAR's `.meta.json` is invalid"},
      {E::MissingProjectMetadata{}, "missing project metadata in kpar"},
      {E::UnknownStandardLibrary{"r"}, "project usage includes unknown standard library `r`"},
      {E::InvalidStandardLibraryVersion{"r", "2025130"},
       "project usage of standard library `r` specifies invalid version `2025130`"},
      {E::StandardLibraryVersionConstraint{"r", "^1"},
       "standard library usage `r`\nhas a version constraint `^1`, but it is meaningless for direct URL usages"},
      {E::InvalidKestroIdentifier{"pkg:kestro/x", parse_kestro_purl("pkg:kestro/x").error()},
       "invalid Kestro project identifier `pkg:kestro/x`"},
      {E::UsageNotInIndex{"urn:x"},
       "project usage includes `urn:x`,\nwhich is neither in the index nor a SysML/KerML standard library"},
      {E::LocalProjectUsage{"../dep"},
       "project uses local project at `../dep`\nand therefore cannot be published; if the project being published\n"
       "        uses projects that are not yet in the index, publish them first"},
      {E::MissingPublisher{},
       "missing publisher in project info; publisher has\nto be set for publishing, for more details see\n"
       "https://kestro.quellgard.dev/docs/project-metadata/#name-and-publisher"},
      {E::InvalidPublisher{"a.b"},
       "publisher `a.b` cannot be used for publishing;\nit must be 3-50 characters, use only ASCII letters and\n"
       "numbers, may include single spaces or hyphens between\nwords, and must start and end with a letter or number"},
      {E::InvalidName{"a"},
       "name `a` cannot be used for publishing;\n        it must be 3-50 characters, use only ASCII letters and\n"
       "numbers, may include single spaces, hyphens, or dots\nbetween words, and must start and end with a letter or "
       "number"},
      {E::BuildMetadataInVersion{"1.0.0+build"},
       "version `1.0.0+build` cannot be used for publishing: build\nmetadata (`+...`) cannot be used for projects in "
       "the index"},
      {E::MissingLicense{}, "missing license in project info; it is required for publishing"},
      {E::InvalidLicense{"GPL-2.0+", spdx_failure("GPL-2.0+")},
       "license `GPL-2.0+` cannot be used for publishing; it must\nbe a valid SPDX license expression, but failed to "
       "parse:\n" + spdx_report},
      {E::MissingMetamodel{}, "project does not have a metamodel set"},
      {E::UnsupportedMetamodel{"m"},
       "metamodel `m` cannot be used; only SysML/KerML\nmetamodels are currently allowed in the index"},
      {E::InvalidMetamodelVersion{"m", "v"}, "project metamodel `m` has invalid version `v`"},
      {E::ReadKparArchive{"/p.kpar", zip::ZipError::invalid("d")}, "failed to read KPAR `/p.kpar`"},
      {E::OverlappingFiles{}, "archive is corrupt: it contains overlapping files"},
      {E::InvalidEntryPath{validate_relative_path("../x", RelativePathKind::ProjectDirectory).error()},
       "archive contains an item with an invalid path"},
      {E::SymbolicLink{"l"},
       "archive contains a symbolic link `l`; symbolic links\n        are forbidden for security reasons"},
      {E::EncryptedFile{"f"},
       "archive contains an encrypted file `f`;\n        archives with encrypted files cannot be published"},
      {E::CompressedDirectory{"dir/", "deflate"},
       "archive is corrupt: directory entry for `dir/`\n        is marked as compressed with deflate, but directory "
       "entries\ndo not have any content to compress"},
      {E::UnsupportedCompression{"f", "stored"},
       "archive contains a file `f` which uses unsupported\nstored compression; published archives currently must use "
       "DEFLATE\ncompression for all files"},
      {E::ExecutableFile{"f"},
       "archive contains a file with executable permissions `f`;\n        archive containing executable files cannot "
       "be published for security reasons"},
      {E::MissingLicenseFile{"LICENSES/MIT.txt", "MIT"},
       "archive does not include license file `LICENSES/MIT.txt`, required because\nthe project's license is `MIT`, "
       "and every license/exception\nmust have its corresponding file; it is recommended to use\nSPDX license text "
       "files from https://spdx.org/licenses/ or\nhttps://github.com/spdx/license-list-data/tree/main/text\njust note "
       "that some of them have placeholder copyright\nholder/dates in the text that should be replaced"},
      {E::MissingChecksumField{}, "project does not include `checksum` field in `.meta.json`"},
      {E::EmptyChecksumField{},
       "project doesn't list any source files (empty `checksum` field in\n`.meta.json`); the project is not useful if "
       "it has no files\n(did you forget to include them?)"},
      {E::IndexFileWithoutChecksum{"a.sysml"}, "project metadata does not include a checksum for source file `a.sysml`"},
      {E::WrongSourceExtension{"a.kerml", ".sysml", "m", "SysMLv2"},
       "project includes source file `a.kerml`, which does not have expected\nfile extension `.sysml`; project "
       "metamodel `m`\nrequires all source files to be SysMLv2"},
      {E::UnsupportedChecksumAlgorithm{"SHA1", "a.sysml"},
       "unsupported checksum algorithm `SHA1` for file `a.sysml`\nonly SHA256 is currently supported"},
      {E::ChecksumFileMissing{"a.sysml"},
       "project does not include source file `a.sysml`,\nwhich is mentioned by `checksum` field of `.meta.json`"},
      {E::ReadArchiveFile{"a.sysml", zip::ZipError::not_found()}, "failed to read file `a.sysml` from the archive"},
      {E::ReadArchiveFileIo{"a.sysml", zip::ZipError::invalid("crc")}, "failed to read file `a.sysml` from the archive"},
      {E::ChecksumMismatch{"a.sysml", "AB", "cd"},
       "project metadata has incorrect checksum for source file `a.sysml`:\nexpected: AB\n  actual: cd"},
      {E::SymbolIndexing{symbols::extract_sysml_symbols("package P {").error()}, "failed to index file"},
      {E::MissingExportedSymbol{"a.sysml", "Q", {"P", "R\"s"}},
       "metadata indicates that project file `a.sysml`\nexports `Q`, but it does not; it exports:\n[\"P\", \"R\\\"s\"]"},
      {E::UnexpectedFile{"x.txt"},
       "archive contains unexpected file `x.txt`,\nwhich is not mentioned in project metadata and is not an expected\n"
       "license/readme/changelog file; remove this file from the archive"},
  };
  // On a mismatch the debug form tells which variant the row held, since the texts alone can be
  // the same for two of them.
  for (const TextCase& c : cases) EXPECT_EQ(c.error.message(), c.text) << c.error.debug();
}

// Checks how the text depends on the arguments, not only that they appear in it. For a rejected
// upload the status picks the opening, authentication for 401 and authorization for 403, the
// source of the credential adds its own advice, and 403 appends a line about tokens for another
// project or account.
TEST(PublishErrorText, UploadCredentialAndTrustedPublishing) {
  // Dereferenced without a test, so the literal has to be valid RFC 3339. The message shows the
  // same moment as `2026-03-04 05:06:07 UTC`, with a space for the `T` and the zone written out.
  const time::Timestamp expiry = *time::parse_rfc3339("2026-03-04T05:06:07Z");
  // One failure shared by several rows. The request and response rows print its debug form over
  // several lines inside their message, while the trusted publishing rows name only the step that
  // failed.
  const http::HttpError refused = http::HttpError::Connect{"https://h/v1/upload", "refused"};
  using Source = PublishCredentialSource;
  // Starts with a line break because it is appended directly to the first line of the message. The
  // variable names follow from the `IDX` given to the environment source. The 401 row ends with
  // this text, and the 403 row has one more line after it.
  const std::string env_hint =
      "\nthe publish credential came from `KESTRO_CRED_IDX`; unset it or rotate\n`KESTRO_CRED_IDX_BEARER_TOKEN` "
      "(environment credentials take precedence\nover stored credentials, so re-authenticating alone cannot replace "
      "it)";
  // Some rows come in pairs to fix a difference in form. One missing variable is announced as
  // `variable` and two as `variables`. Conflicting environment credentials are listed bare, stored
  // ones in backticks, and the closing advice differs too. A server error keeps its number even
  // for a status like 202, which is not an error code in HTTP.
  const TextCase cases[] = {
      {E::InvalidApiRoot{"ftp://h/", "URL scheme must be http or https"},
       "invalid api_root URL `ftp://h/` for publish: URL scheme must be http or https"},
      {E::StoredCredentialExpired{"https://h/**", expiry},
       "the stored credential for `https://h/**` expired at 2026-03-04 05:06:07 UTC, so publish stopped\nbefore "
       "uploading (a matching `KESTRO_CRED_*` environment credential would take\nprecedence instead)"},
      {E::HttpRequest{refused},
       "HTTP request failed: Connect {\n    url: \"https://h/v1/upload\",\n    detail: \"refused\",\n}\nhint: check that the server is running and the URL is right, then run the command again"},
      {E::ReadResponseBody{refused},
       "failed to read server response body: Connect {\n    url: \"https://h/v1/upload\",\n    detail: \"refused\",\n}\nhint: check that the server is running and the URL is right, then run the command again"},
      {E::BadRequest{"no error details provided"}, "bad request: no error details provided"},
      {E::AuthenticationFailed{"m"}, "authentication failed: m"},
      {E::AuthorizationRejected{401, "m", {Source::Stored{"https://h/**", std::nullopt}}},
       "authentication failed (HTTP 401): m\nthe publish credential came from the stored credential for `https://h/**`"},
      {E::AuthorizationRejected{403, "m", {Source::Environment{"IDX"}}},
       "authorization failed (HTTP 403): m" + env_hint + "\na token for a different project or account cannot publish here"},
      {E::AuthorizationRejected{401, "m", {Source::Environment{"IDX"}}}, "authentication failed (HTTP 401): m" + env_hint},
      {E::AuthorizationRejected{403, "m", {Source::TrustedPublishing{}}},
       "authorization failed (HTTP 403): m\na token for a different project or account cannot publish here"},
      {E::EndpointNotFound{"m"}, "publish endpoint not found: m"},
      {E::Conflict{"m"}, "conflict: package version already exists: m"},
      {E::ServerError{202, "m"}, "server error (202): m"},
      {E::NoPublishBearer{"https://h/v1/upload"},
       "no bearer token credentials configured for publish URL `https://h/v1/upload`;\nset `KESTRO_CRED_<X>` and "
       "`KESTRO_CRED_<X>_BEARER_TOKEN` with a matching URL pattern"},
      {E::AmbiguousPublishBearer{"u", {PublishBearerConflict::Env{{"KESTRO_CRED_A", "KESTRO_CRED_B"}}}},
       "multiple bearer token credentials from `KESTRO_CRED_*` environment variables configured for publish URL "
       "`u`:\nKESTRO_CRED_A, KESTRO_CRED_B;\nrefine `KESTRO_CRED_<X>` URL patterns so exactly one bearer token "
       "matches"},
      {E::AmbiguousPublishBearer{"u", {PublishBearerConflict::Stored{{"k1", "k2"}}}},
       "multiple bearer token credentials from stored credentials configured for publish URL `u`:\n`k1`, `k2`;\n"
       "remove or narrow overlapping stored credentials so exactly one bearer token matches"},
      {E::NoTrustedPublishingEnvironment{},
       "trusted publishing requires a supported CI environment;\nconfigure GitHub Actions OIDC or GitLab CI "
       "`GITLAB_OIDC_TOKEN`, or use `--trusted-publishing never`"},
      {E::TrustedPublishingEnvironmentIncomplete{"github", {"ACTIONS_ID_TOKEN_REQUEST_URL"}},
       "trusted publishing provider `github` requires environment variable\n`ACTIONS_ID_TOKEN_REQUEST_URL`"},
      {E::TrustedPublishingEnvironmentIncomplete{"github", {"ACTIONS_ID_TOKEN_REQUEST_URL", "ACTIONS_ID_TOKEN_REQUEST_TOKEN"}},
       "trusted publishing provider `github` requires environment variables\n`ACTIONS_ID_TOKEN_REQUEST_URL`, "
       "`ACTIONS_ID_TOKEN_REQUEST_TOKEN`"},
      {E::MultipleTrustedPublishingEnvironments{},
       "multiple trusted publishing CI environments detected;\nunset either the GitHub Actions OIDC variables or "
       "`GITLAB_OIDC_TOKEN`"},
      {E::InvalidGithubTokenRequestUrl{url::Url::parse("no url").error()},
       "trusted publishing provider `github` has invalid `ACTIONS_ID_TOKEN_REQUEST_URL`"},
      {E::TrustedPublishingRequest{"OIDC token request", refused},
       "trusted publishing HTTP request failed during OIDC token request"},
      {E::OidcTokenStatus{"gitlab", 403}, "trusted publishing provider `gitlab` failed to acquire OIDC token: HTTP status 403"},
      {E::TokenExchangeStatus{"https://h/v1/oidc/token", "bad", 400},
       "trusted publishing token exchange at `https://h/v1/oidc/token` failed: HTTP status 400: bad"},
      {E::TrustedPublishingRead{"token exchange response", refused}, "failed to read token exchange response"},
      {E::MalformedTrustedPublishingResponse{"token exchange", json::JsonError("expected value", 1, 1)},
       "trusted publishing token exchange returned malformed response"},
      {E::MissingTrustedPublishingField{"token exchange", "token"},
       "trusted publishing token exchange returned malformed response: missing non-empty `token` string"},
  };
  // The text, then each hint on a line of its own.
  for (const TextCase& c : cases) {
    // Hints are kept apart from the message in the error, so they are joined here to let one
    // string describe both. An error without hints leaves the message unchanged.
    std::string shown = c.error.message();
    // Uses the line break and the `hint: ` prefix that the expected texts of the request and
    // response rows end with. A hint added to another variant would show up here as a mismatch in
    // its row.
    for (const std::string& hint : c.error.hints()) shown += "\nhint: " + hint;
    // Compares the joined text, so a hint that is missing, added or reordered fails the row just
    // as a changed message does.
    EXPECT_EQ(shown, c.text) << c.error.debug();
  }
}

// Variants that wrap a failure show it as their cause; `Io` shows the
// filesystem error's own text and cause; the rest have none.
TEST(PublishErrorText, Causes) {
  // This failure and the next are named variables because the table stores their addresses. They
  // have to be declared before it and live as long as it is used.
  const zip::ZipError zip_failure = zip::ZipError::invalid("crc");
  const http::HttpError refused = http::HttpError::Connect{"https://h/", "refused"};
  // The expected cause is a pointer so that a null can say that the variant has none.
  // `InvalidLicense` is such a row although it is built from a parser error: that report is
  // already in its message, and a cause would show it twice.
  const struct {
    PublishError error;
    const Error* expected_cause;  // compared by message
  } cases[] = {
      {E::ReadKparArchive{"/p", zip_failure}, &zip_failure},
      {E::ReadArchiveFileIo{"a", zip_failure}, &zip_failure},
      {E::HttpRequest{refused}, &refused},
      {E::TrustedPublishingRead{"x", refused}, &refused},
      {E::ChecksumMismatch{"a", "b", "c"}, nullptr},
      {E::InvalidLicense{"GPL-2.0+", spdx_failure("GPL-2.0+")}, nullptr},
      {E::AuthorizationRejected{403, "m", {PublishCredentialSource::TrustedPublishing{}}}, nullptr},
  };
  for (const auto& c : cases) {
    // Points to an error that `c.error` gives access to, so it is used only while the row is
    // alive.
    const Error* cause = c.error.cause();
    // Compares presence first, and fatally. Past this line both pointers are set or both are null,
    // so testing `cause` alone is enough before using the two of them.
    ASSERT_EQ(cause != nullptr, c.expected_cause != nullptr) << c.error.debug();
    if (cause) {
      // Compares texts and not addresses, since what matters is that the same failure is reported
      // and not which object reports it.
      EXPECT_EQ(cause->message(), c.expected_cause->message());
    }
  }
  // Made from an errno value, so the case needs no file that is really missing.
  const FsIoError io = FsIoError::Metadata{"/p.kpar", IoError::from_errno(ENOENT)};
  const PublishError wrapped = E::Io{io};
  // Unlike the wrapping variants above, `Io` adds no line of its own. Its message is that of the
  // filesystem error, so a chain of causes does not repeat it one level down.
  EXPECT_EQ(wrapped.message(), io.message());
  // Here the pointers themselves are compared: the cause must be the one belonging to the error
  // stored inside `wrapped`, not to the local `io`. The result of `get_if` can be used directly
  // because `wrapped` was built from `E::Io` just above.
  EXPECT_EQ(wrapped.cause(), wrapped.get_if<E::Io>()->err.cause());
}

}  // namespace
}  // namespace kestro::commands::publish_error_test
