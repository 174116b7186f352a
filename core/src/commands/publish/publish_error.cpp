/*
 * Turns each kind of publish failure into the text the user reads, one `text_of` overload per
 * kind, and gives the credential errors a `debug_of` form as well. The overloads work only from
 * the values stored in the error, so whoever raises it must fill in all that the message needs.
 * Text that came from a server goes through `relayed_lines`, and lists of names through shared
 * quoting helpers. The messages say what failed and often how to mend it, while advice that needs
 * the name of the index is added by `publish_error_advice`. Line breaks are part of the texts,
 * which are laid out by hand.
 */
#include "kestro/commands/publish/publish_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestro/http/http_error_diagnostic.hpp"
#include "kestro/utils/relayed_text.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::commands {
namespace {

// Where a user reads how publisher and name must look.
constexpr const char* kNamingDocs = "https://kestro.quellgard.dev/docs/project-metadata/#name-and-publisher";
// The SPDX licence list and the plain-text licences of its data.
constexpr const char* kSpdxList = "https://spdx.org/licenses/";
constexpr const char* kSpdxTexts = "https://github.com/spdx/license-list-data/tree/main/text";

// Keeps the order and any duplicates; an empty list stays empty. The result is a new list, so the
// names held in the error are not changed.
std::vector<std::string> in_backticks(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back("`" + n + "`");
  return out;
}

// ["a", "b"]: each name quoted with backslash escapes.
std::string quoted_list(const std::vector<std::string>& names) { return debug_list(names); }

// Shared by both kinds of conflict, so their messages differ only in the origin, the names and the
// advice. The names are joined as given: a caller that wants them quoted must do so first. For
// names `a` and `b`, the second line reads "a, b;" and the advice follows on the third.
std::string ambiguous_bearer_text(std::string_view origin, std::string_view url, const std::vector<std::string>& names,
                                  std::string_view advice) {
  return fmt::format("multiple bearer token credentials from {} configured for publish URL `{}`:\n{};\n{}", origin,
                     url, fmt::join(names, ", "), advice);
}

}  // namespace

std::string PublishError::text_of(const KparTooLarge& v) {
  return fmt::format(
      "KPAR file is unexpectedly large ({} bytes, limit is {} bytes); verify you are publishing the correct file",
      v.size, v.limit);
}
// Has the same wording as `ReadKparArchive`, so the two kinds can be told apart by type but not by
// this text.
std::string PublishError::text_of(const ReadKpar& v) { return fmt::format("failed to read KPAR `{}`", v.path); }
std::string PublishError::text_of(const ProjectNotAtRoot& v) {
  return fmt::format(
      "archive `{}` does not contain a project at its root,\nthe project is at `{}` within the archive;\nproject "
      "must be at the root of the archive for publishing",
      v.path, v.inner);
}
// `kind` is the bare middle part of the file name: the leading dot and `.json` are added here, so
// "meta" gives `.meta.json`.
std::string PublishError::text_of(const InvalidProjectFile& v) {
  return fmt::format("KPAR's `.{}.json` is invalid", v.kind);
}
std::string PublishError::text_of(const UnknownStandardLibrary& v) {
  return fmt::format("project usage includes unknown standard library `{}`", v.resource);
}
std::string PublishError::text_of(const InvalidStandardLibraryVersion& v) {
  return fmt::format("project usage of standard library `{}` specifies invalid version `{}`", v.resource, v.version);
}
std::string PublishError::text_of(const StandardLibraryVersionConstraint& v) {
  return fmt::format(
      "standard library usage `{}`\nhas a version constraint `{}`, but it is meaningless for direct URL usages",
      v.resource, v.constraint);
}
std::string PublishError::text_of(const InvalidKestroIdentifier& v) {
  return fmt::format("invalid Kestro project identifier `{}`", v.resource);
}
std::string PublishError::text_of(const UsageNotInIndex& v) {
  return fmt::format(
      "project usage includes `{}`,\nwhich is neither in the index nor a SysML/KerML standard library", v.resource);
}
std::string PublishError::text_of(const LocalProjectUsage& v) {
  return fmt::format(
      "project uses local project at `{}`\nand therefore cannot be published; if the project being published\n"
      "        uses projects that are not yet in the index, publish them first",
      v.location);
}
std::string PublishError::text_of(const MissingPublisher&) {
  return fmt::format(
      "missing publisher in project info; publisher has\nto be set for publishing, for more details see\n{}",
      kNamingDocs);
}
// The limits are spelled out in the text and not taken from the check that enforces them, so a
// change to that rule has to be repeated here. The rule for names below differs from this one in
// that it also allows dots between words.
std::string PublishError::text_of(const InvalidPublisher& v) {
  return fmt::format(
      "publisher `{}` cannot be used for publishing;\nit must be 3-50 characters, use only ASCII letters and\n"
      "numbers, may include single spaces or hyphens between\nwords, and must start and end with a letter or number",
      v.publisher);
}
std::string PublishError::text_of(const InvalidName& v) {
  return fmt::format(
      "name `{}` cannot be used for publishing;\n        it must be 3-50 characters, use only ASCII letters and\n"
      "numbers, may include single spaces, hyphens, or dots\nbetween words, and must start and end with a letter or "
      "number",
      v.name);
}
std::string PublishError::text_of(const BuildMetadataInVersion& v) {
  return fmt::format(
      "version `{}` cannot be used for publishing: build\nmetadata (`+...`) cannot be used for projects in the index",
      v.version);
}
// The parser's own report goes last and on a line of its own, since it may have its own layout.
std::string PublishError::text_of(const InvalidLicense& v) {
  return fmt::format(
      "license `{}` cannot be used for publishing; it must\nbe a valid SPDX license expression, but failed to "
      "parse:\n{}",
      v.license, v.report.message());
}
std::string PublishError::text_of(const UnsupportedMetamodel& v) {
  return fmt::format(
      "metamodel `{}` cannot be used; only SysML/KerML\nmetamodels are currently allowed in the index", v.metamodel);
}
std::string PublishError::text_of(const InvalidMetamodelVersion& v) {
  return fmt::format("project metamodel `{}` has invalid version `{}`", v.metamodel, v.version);
}
std::string PublishError::text_of(const ReadKparArchive& v) { return fmt::format("failed to read KPAR `{}`", v.path); }
std::string PublishError::text_of(const SymbolicLink& v) {
  return fmt::format(
      "archive contains a symbolic link `{}`; symbolic links\n        are forbidden for security reasons", v.name);
}
std::string PublishError::text_of(const EncryptedFile& v) {
  return fmt::format(
      "archive contains an encrypted file `{}`;\n        archives with encrypted files cannot be published", v.name);
}
std::string PublishError::text_of(const CompressedDirectory& v) {
  return fmt::format(
      "archive is corrupt: directory entry for `{}`\n        is marked as compressed with {}, but directory entries\n"
      "do not have any content to compress",
      v.name, v.method);
}
std::string PublishError::text_of(const UnsupportedCompression& v) {
  return fmt::format(
      "archive contains a file `{}` which uses unsupported\n{} compression; published archives currently must use "
      "DEFLATE\ncompression for all files",
      v.name, v.method);
}
std::string PublishError::text_of(const ExecutableFile& v) {
  return fmt::format(
      "archive contains a file with executable permissions `{}`;\n        archive containing executable files cannot "
      "be published for security reasons",
      v.name);
}
std::string PublishError::text_of(const MissingLicenseFile& v) {
  return fmt::format(
      "archive does not include license file `{}`, required because\nthe project's license is `{}`, and every "
      "license/exception\nmust have its corresponding file; it is recommended to use\nSPDX license text files from "
      "{} or\n{}\njust note that some of them have placeholder copyright\nholder/dates in the text that should be "
      "replaced",
      v.file, v.license, kSpdxList, kSpdxTexts);
}
// Stands for a `checksum` field that is absent. A field that is present but lists nothing is
// `EmptyChecksumField`, whose message asks about forgotten files instead.
std::string PublishError::text_of(const MissingChecksumField&) {
  return "project does not include `checksum` field in `.meta.json`";
}
std::string PublishError::text_of(const EmptyChecksumField&) {
  return "project doesn't list any source files (empty `checksum` field in\n`.meta.json`); the project is not useful "
         "if it has no files\n(did you forget to include them?)";
}
// The counterpart of `ChecksumFileMissing`: here a source file has no checksum entry, while there
// a checksum entry has no file in the archive.
std::string PublishError::text_of(const IndexFileWithoutChecksum& v) {
  return fmt::format("project metadata does not include a checksum for source file `{}`", v.file);
}
std::string PublishError::text_of(const WrongSourceExtension& v) {
  return fmt::format(
      "project includes source file `{}`, which does not have expected\nfile extension `{}`; project metamodel `{}`\n"
      "requires all source files to be {}",
      v.path, v.extension, v.metamodel, v.language);
}
std::string PublishError::text_of(const UnsupportedChecksumAlgorithm& v) {
  return fmt::format("unsupported checksum algorithm `{}` for file `{}`\nonly SHA256 is currently supported",
                     v.algorithm, v.path);
}
std::string PublishError::text_of(const ChecksumFileMissing& v) {
  return fmt::format(
      "project does not include source file `{}`,\nwhich is mentioned by `checksum` field of `.meta.json`", v.path);
}
// Shares its wording with `ReadArchiveFileIo` below; the user sees the same sentence for either,
// and only the type keeps the two causes apart.
std::string PublishError::text_of(const ReadArchiveFile& v) {
  return fmt::format("failed to read file `{}` from the archive", v.name);
}
std::string PublishError::text_of(const ReadArchiveFileIo& v) {
  return fmt::format("failed to read file `{}` from the archive", v.name);
}
// The two spaces before "actual" line its colon up with that of "expected", so the two checksums
// stand directly above each other and can be compared by eye.
std::string PublishError::text_of(const ChecksumMismatch& v) {
  return fmt::format("project metadata has incorrect checksum for source file `{}`:\nexpected: {}\n  actual: {}",
                     v.path, v.expected, v.actual);
}
// The exported names are listed in full with quotes and escapes, which keeps unusual characters in
// a symbol visible and makes an empty list show up as an empty pair of brackets.
std::string PublishError::text_of(const MissingExportedSymbol& v) {
  return fmt::format("metadata indicates that project file `{}`\nexports `{}`, but it does not; it exports:\n{}", v.file,
                     v.symbol, quoted_list(v.exported));
}
std::string PublishError::text_of(const UnexpectedFile& v) {
  return fmt::format(
      "archive contains unexpected file `{}`,\nwhich is not mentioned in project metadata and is not an expected\n"
      "license/readme/changelog file; remove this file from the archive",
      v.name);
}

std::string PublishError::text_of(const InvalidApiRoot& v) {
  return fmt::format("invalid api_root URL `{}` for publish: {}", v.url, v.reason);
}
// Shows the time at which the credential expired, without the grace period. As
// `check_publish_expiry` raises this only after the grace has passed, the time shown lies more
// than an hour back.
std::string PublishError::text_of(const StoredCredentialExpired& v) {
  return fmt::format(
      "the stored credential for `{}` expired at {}, so publish stopped\nbefore uploading (a matching "
      "`KESTRO_CRED_*` environment credential would take\nprecedence instead)",
      v.key, format_utc_timestamp(v.expires_at.seconds, v.expires_at.nanos));
}
// Returns `HintedText` and not a plain string, as does the next overload, so hints can travel with
// the message. `with_advice` passes `error.hints()` on for that reason when it builds a new error.
HintedText PublishError::text_of(const HttpRequest& v) {
  return http::shown_in_full(v.source, "HTTP request failed: ");
}
HintedText PublishError::text_of(const ReadResponseBody& v) {
  return http::shown_in_full(v.source, "failed to read server response body: ");
}
// The server's message of a refused upload may be of several lines (an HTML
// page, say): each after the first behind `remote: `.
std::string PublishError::text_of(const BadRequest& v) {
  return fmt::format("bad request: {}", relayed_lines(v.message));
}
std::string PublishError::text_of(const AuthenticationFailed& v) {
  return fmt::format("authentication failed: {}", relayed_lines(v.message));
}
// Built in up to three parts: the status with the server's message, the source of the credential,
// and a closing line for 403. A credential that is neither stored nor from the environment gets no
// source line. A 403 for a stored credential thus has all three parts, while a 401 for a CI token
// has only the first.
std::string PublishError::text_of(const AuthorizationRejected& v) {
  std::string text = v.status == 401 ? fmt::format("authentication failed (HTTP 401): {}", relayed_lines(v.message))
                                     : fmt::format("authorization failed (HTTP {}): {}", v.status,
                                                   relayed_lines(v.message));
  using CredentialSource = PublishCredentialSource;
  if (const auto* stored = std::get_if<CredentialSource::Stored>(&v.source.kind))
    text += fmt::format("\nthe publish credential came from the stored credential for `{}`", stored->url_pattern);
  else if (const auto* env = std::get_if<CredentialSource::Environment>(&v.source.kind))
    text += fmt::format(
        "\nthe publish credential came from `KESTRO_CRED_{0}`; unset it or rotate\n`KESTRO_CRED_{0}_BEARER_TOKEN` "
        "(environment credentials take precedence\nover stored credentials, so re-authenticating alone cannot "
        "replace it)",
        env->name);
  if (v.status == 403) text += "\na token for a different project or account cannot publish here";
  return text;
}
std::string PublishError::text_of(const EndpointNotFound& v) {
  return fmt::format("publish endpoint not found: {}", relayed_lines(v.message));
}
std::string PublishError::text_of(const Conflict& v) {
  return fmt::format("conflict: package version already exists: {}", relayed_lines(v.message));
}
std::string PublishError::text_of(const ServerError& v) {
  return fmt::format("server error ({}): {}", v.status, relayed_lines(v.message));
}
std::string PublishError::text_of(const NoPublishBearer& v) {
  return fmt::format(
      "no bearer token credentials configured for publish URL `{}`;\nset `KESTRO_CRED_<X>` and "
      "`KESTRO_CRED_<X>_BEARER_TOKEN` with a matching URL pattern",
      v.upload_url);
}
// The variable names are passed on as they are, while the stored keys are put in backticks here.
std::string PublishError::text_of(const AmbiguousPublishBearer& v) {
  if (const auto* env = std::get_if<PublishBearerConflict::Env>(&v.conflict.kind))
    return ambiguous_bearer_text("`KESTRO_CRED_*` environment variables", v.upload_url, env->variables,
                                 "refine `KESTRO_CRED_<X>` URL patterns so exactly one bearer token matches");
  // Relies on `Stored` being the only alternative left after `Env`. A further kind of conflict
  // would need its own branch before this line, or `std::get` throws `std::bad_variant_access`.
  // The same holds for `debug_of` below.
  const auto& stored = std::get<PublishBearerConflict::Stored>(v.conflict.kind);
  return ambiguous_bearer_text("stored credentials", v.upload_url, in_backticks(stored.keys),
                               "remove or narrow overlapping stored credentials so exactly one bearer token matches");
}
std::string PublishError::text_of(const NoTrustedPublishingEnvironment&) {
  return "trusted publishing requires a supported CI environment;\nconfigure GitHub Actions OIDC or GitLab CI "
         "`GITLAB_OIDC_TOKEN`, or use `--trusted-publishing never`";
}
// Exactly one variable gives the singular "variable"; any other count gives "variables". The list
// made by `in_backticks` is a temporary that lives until the end of the return statement, which is
// long enough for `fmt::join`; a joined view kept in a variable would outlive it.
std::string PublishError::text_of(const TrustedPublishingEnvironmentIncomplete& v) {
  return fmt::format("trusted publishing provider `{}` requires environment variable{}\n{}", v.provider,
                     v.variables.size() == 1 ? "" : "s", fmt::join(in_backticks(v.variables), ", "));
}
std::string PublishError::text_of(const MultipleTrustedPublishingEnvironments&) {
  return "multiple trusted publishing CI environments detected;\nunset either the GitHub Actions OIDC variables or "
         "`GITLAB_OIDC_TOKEN`";
}
std::string PublishError::text_of(const InvalidGithubTokenRequestUrl&) {
  return "trusted publishing provider `github` has invalid `ACTIONS_ID_TOKEN_REQUEST_URL`";
}
std::string PublishError::text_of(const TrustedPublishingRequest& v) {
  return fmt::format("trusted publishing HTTP request failed during {}", v.stage);
}
std::string PublishError::text_of(const OidcTokenStatus& v) {
  return fmt::format("trusted publishing provider `{}` failed to acquire OIDC token: HTTP status {}", v.provider,
                     v.status);
}
// Unlike `OidcTokenStatus`, this includes the server's message, which may run over several lines
// and is therefore relayed like that of a refused upload.
std::string PublishError::text_of(const TokenExchangeStatus& v) {
  return fmt::format("trusted publishing token exchange at `{}` failed: HTTP status {}: {}", v.url, v.status,
                     relayed_lines(v.message));
}
std::string PublishError::text_of(const TrustedPublishingRead& v) { return fmt::format("failed to read {}", v.what); }
std::string PublishError::text_of(const MalformedTrustedPublishingResponse& v) {
  return fmt::format("trusted publishing {} returned malformed response", v.what);
}
// Covers a field that is absent as well as one that is an empty string, as the words "missing
// non-empty" say.
std::string PublishError::text_of(const MissingTrustedPublishingField& v) {
  return fmt::format("trusted publishing {} returned malformed response: missing non-empty `{}` string", v.what,
                     v.member);
}

// The doubled braces are fmt's escape for literal ones. An upload URL `u` gives `NoPublishBearer {
// upload_url: "u" }`.
std::string PublishError::debug_of(const NoPublishBearer& v) {
  return fmt::format("NoPublishBearer {{ upload_url: {} }}", debug_quote(v.upload_url));
}
std::string PublishError::debug_of(const AmbiguousPublishBearer& v) {
  const auto* env = std::get_if<PublishBearerConflict::Env>(&v.conflict.kind);
  // Only the chosen branch is evaluated, so `env` is not dereferenced when null and `std::get` is
  // reached only for a stored conflict. Formatting both forms beforehand would break this.
  const std::string conflict = env ? fmt::format("Env {{ variables: {} }}", debug_list(env->variables))
                                   : fmt::format("Stored {{ keys: {} }}",
                                                 debug_list(std::get<PublishBearerConflict::Stored>(v.conflict.kind).keys));
  return fmt::format("AmbiguousPublishBearer {{ upload_url: {}, conflict: {} }}", debug_quote(v.upload_url), conflict);
}
// The expiry is shown as the same UTC text as in the user's message, but in quotes, and not as raw
// seconds and nanoseconds.
std::string PublishError::debug_of(const StoredCredentialExpired& v) {
  return fmt::format("StoredCredentialExpired {{ key: {}, expires_at: {} }}", debug_quote(v.key),
                     debug_quote(format_utc_timestamp(v.expires_at.seconds, v.expires_at.nanos)));
}

}  // namespace kestro::commands

// The error sums of publish_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::PublishError, kestro::commands::PublishErrorVariants>;
