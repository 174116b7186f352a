// The one error of the publish command: the checks an archive must pass
// before it is uploaded, the choice of the bearer credential, trusted
// publishing in CI, and the upload with the server's answer. Each variant
// holds what its text shows; the variants that wrap a failure beneath them
// report it as their cause.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/http/http_error.hpp"
#include "kestro/model/purl.hpp"
#include "kestro/model/relative_path.hpp"
#include "kestro/model/validation_error.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/symbols/statements.hpp"
#include "kestro/utils/calendar.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/spdx.hpp"
#include "kestro/utils/url.hpp"
#include "kestro/utils/zip_reader.hpp"

namespace kestro::commands {

// Where the bearer token of an upload came from; never the token itself.
struct PublishCredentialSource {
  // A login kept in the credential store whose URL pattern matched.
  struct Stored {
    std::string url_pattern;
    std::optional<time::Timestamp> expires_at;
    friend bool operator==(const Stored&, const Stored&) = default;
  };
  // A `KESTRO_CRED_<name>` environment credential.
  struct Environment {
    std::string name;
    friend bool operator==(const Environment&, const Environment&) = default;
  };
  // A token obtained by trusted publishing in CI.
  struct TrustedPublishing {
    friend bool operator==(const TrustedPublishing&, const TrustedPublishing&) = default;
  };
  std::variant<Stored, Environment, TrustedPublishing> kind;
  friend bool operator==(const PublishCredentialSource&, const PublishCredentialSource&) = default;
};

// The bearer credentials that all match one upload URL with different
// tokens: environment variable names, or stored URL patterns.
struct PublishBearerConflict {
  struct Env {
    std::vector<std::string> variables;
  };
  struct Stored {
    std::vector<std::string> keys;  // as stored, without backticks
  };
  std::variant<Env, Stored> kind;
};

struct PublishErrorVariants {
  // The archive checks, in the order they run.
  struct KparTooLarge { std::uint64_t size; std::uint64_t limit; };
  // Shown as the filesystem error itself.
  struct Io { FsIoError err; };
  struct ReadKpar { std::string path; project::LocalKparError source; };
  // `inner`: the project's directory inside the archive.
  struct ProjectNotAtRoot { std::string path; std::string inner; };
  struct MissingProjectInfo {};
  // `kind`: "project" or "meta".
  struct InvalidProjectFile { std::string kind; model::ProjectValidationError source; };
  struct MissingProjectMetadata {};
  struct UnknownStandardLibrary { std::string resource; };
  struct InvalidStandardLibraryVersion { std::string resource; std::string version; };
  struct StandardLibraryVersionConstraint { std::string resource; std::string constraint; };
  struct InvalidKestroIdentifier { std::string resource; model::PurlError source; };
  struct UsageNotInIndex { std::string resource; };
  // `location`: the usage's `dir` or `kparPath`.
  struct LocalProjectUsage { std::string location; };
  struct MissingPublisher {};
  struct InvalidPublisher { std::string publisher; };
  struct InvalidName { std::string name; };
  struct BuildMetadataInVersion { std::string version; };
  struct MissingLicense {};
  // The parser's report is part of the text, not a cause.
  struct InvalidLicense { std::string license; spdx::SpdxParseError report; };
  struct MissingMetamodel {};
  struct UnsupportedMetamodel { std::string metamodel; };
  // `version`: the metamodel's text after the standard-library prefix.
  struct InvalidMetamodelVersion { std::string metamodel; std::string version; };
  struct ReadKparArchive { std::string path; zip::ZipError source; };
  struct OverlappingFiles {};
  struct InvalidEntryPath { model::RelativePathError source; };
  struct SymbolicLink { std::string name; };
  struct EncryptedFile { std::string name; };
  // `method`: the compression method's name.
  struct CompressedDirectory { std::string name; std::string method; };
  struct UnsupportedCompression { std::string name; std::string method; };
  struct ExecutableFile { std::string name; };
  // `license`: the expression as written in `.project.json`.
  struct MissingLicenseFile { std::string file; std::string license; };
  struct MissingChecksumField {};
  struct EmptyChecksumField {};
  struct IndexFileWithoutChecksum { std::string file; };
  // `extension`: ".sysml" or ".kerml"; `language`: "SysMLv2" or "KerML".
  struct WrongSourceExtension { std::string path; std::string extension; std::string metamodel; std::string language; };
  // `algorithm`: its `.meta.json` name.
  struct UnsupportedChecksumAlgorithm { std::string algorithm; std::string path; };
  struct ChecksumFileMissing { std::string path; };
  // The entry could not be found or opened.
  struct ReadArchiveFile { std::string name; zip::ZipError source; };
  // Its bytes could not be read.
  struct ReadArchiveFileIo { std::string name; zip::ZipError source; };
  struct ChecksumMismatch { std::string path; std::string expected; std::string actual; };
  struct SymbolIndexing { symbols::ExtractError source; };
  struct MissingExportedSymbol { std::string file; std::string symbol; std::vector<std::string> exported; };
  struct UnexpectedFile { std::string name; };

  // The upload and its answer.
  struct InvalidApiRoot { std::string url; std::string reason; };
  // `key`: the stored login's URL pattern.
  struct StoredCredentialExpired { std::string key; time::Timestamp expires_at; };
  // No answer; shown with the client's debug form of the failure.
  struct HttpRequest { http::HttpError source; };
  struct ReadResponseBody { http::HttpError source; };
  struct BadRequest { std::string message; };
  // A trusted-publishing token refused with 401 or 403.
  struct AuthenticationFailed { std::string message; std::uint16_t status = 401; };
  // 401 or 403 for a configured credential.
  struct AuthorizationRejected { std::uint16_t status; std::string message; PublishCredentialSource source; };
  struct EndpointNotFound { std::string message; };
  struct Conflict { std::string message; };
  struct ServerError { std::uint16_t status; std::string message; };

  // The choice of the configured bearer credential.
  struct NoPublishBearer { std::string upload_url; };
  struct AmbiguousPublishBearer { std::string upload_url; PublishBearerConflict conflict; };

  // Trusted publishing. `provider`: "github" or "gitlab"; `what` names the
  // request whose answer failed; `stage` the step that sent it.
  struct NoTrustedPublishingEnvironment {};
  struct TrustedPublishingEnvironmentIncomplete { std::string provider; std::vector<std::string> variables; };
  struct MultipleTrustedPublishingEnvironments {};
  struct InvalidGithubTokenRequestUrl { url::UrlError source; };
  struct TrustedPublishingRequest { std::string stage; http::HttpError source; };
  struct OidcTokenStatus { std::string provider; std::uint16_t status; };
  struct TokenExchangeStatus { std::string url; std::string message; std::uint16_t status; };
  struct TrustedPublishingRead { std::string what; http::HttpError source; };
  struct MalformedTrustedPublishingResponse { std::string what; json::JsonError source; };
  struct MissingTrustedPublishingField { std::string what; std::string member; };

  using Sum = std::variant<
      KparTooLarge, Io, ReadKpar, ProjectNotAtRoot, MissingProjectInfo, InvalidProjectFile, MissingProjectMetadata,
      UnknownStandardLibrary, InvalidStandardLibraryVersion, StandardLibraryVersionConstraint, InvalidKestroIdentifier,
      UsageNotInIndex, LocalProjectUsage, MissingPublisher, InvalidPublisher, InvalidName, BuildMetadataInVersion,
      MissingLicense, InvalidLicense, MissingMetamodel, UnsupportedMetamodel, InvalidMetamodelVersion, ReadKparArchive,
      OverlappingFiles, InvalidEntryPath, SymbolicLink, EncryptedFile, CompressedDirectory, UnsupportedCompression,
      ExecutableFile, MissingLicenseFile, MissingChecksumField, EmptyChecksumField, IndexFileWithoutChecksum,
      WrongSourceExtension, UnsupportedChecksumAlgorithm, ChecksumFileMissing, ReadArchiveFile, ReadArchiveFileIo,
      ChecksumMismatch, SymbolIndexing, MissingExportedSymbol, UnexpectedFile,
      InvalidApiRoot, StoredCredentialExpired, HttpRequest, ReadResponseBody, BadRequest, AuthenticationFailed,
      AuthorizationRejected, EndpointNotFound, Conflict, ServerError, NoPublishBearer, AmbiguousPublishBearer,
      NoTrustedPublishingEnvironment, TrustedPublishingEnvironmentIncomplete, MultipleTrustedPublishingEnvironments,
      InvalidGithubTokenRequestUrl, TrustedPublishingRequest, OidcTokenStatus, TokenExchangeStatus,
      TrustedPublishingRead, MalformedTrustedPublishingResponse, MissingTrustedPublishingField>;
};

class PublishError : public ErrorSum<PublishError, PublishErrorVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const KparTooLarge& v);
  static ShownAs text_of(const Io& v) { return {v.err}; }
  static std::string text_of(const ReadKpar& v);
  static std::string text_of(const ProjectNotAtRoot& v);
  static std::string text_of(const MissingProjectInfo&) { return "missing project info in kpar"; }
  static std::string text_of(const InvalidProjectFile& v);
  static std::string text_of(const MissingProjectMetadata&) { return "missing project metadata in kpar"; }
  static std::string text_of(const UnknownStandardLibrary& v);
  static std::string text_of(const InvalidStandardLibraryVersion& v);
  static std::string text_of(const StandardLibraryVersionConstraint& v);
  static std::string text_of(const InvalidKestroIdentifier& v);
  static std::string text_of(const UsageNotInIndex& v);
  static std::string text_of(const LocalProjectUsage& v);
  static std::string text_of(const MissingPublisher&);
  static std::string text_of(const InvalidPublisher& v);
  static std::string text_of(const InvalidName& v);
  static std::string text_of(const BuildMetadataInVersion& v);
  static std::string text_of(const MissingLicense&) { return "missing license in project info; it is required for publishing"; }
  static std::string text_of(const InvalidLicense& v);
  static std::string text_of(const MissingMetamodel&) { return "project does not have a metamodel set"; }
  static std::string text_of(const UnsupportedMetamodel& v);
  static std::string text_of(const InvalidMetamodelVersion& v);
  static std::string text_of(const ReadKparArchive& v);
  static std::string text_of(const OverlappingFiles&) { return "archive is corrupt: it contains overlapping files"; }
  static std::string text_of(const InvalidEntryPath&) { return "archive contains an item with an invalid path"; }
  static std::string text_of(const SymbolicLink& v);
  static std::string text_of(const EncryptedFile& v);
  static std::string text_of(const CompressedDirectory& v);
  static std::string text_of(const UnsupportedCompression& v);
  static std::string text_of(const ExecutableFile& v);
  static std::string text_of(const MissingLicenseFile& v);
  static std::string text_of(const MissingChecksumField&);
  static std::string text_of(const EmptyChecksumField&);
  static std::string text_of(const IndexFileWithoutChecksum& v);
  static std::string text_of(const WrongSourceExtension& v);
  static std::string text_of(const UnsupportedChecksumAlgorithm& v);
  static std::string text_of(const ChecksumFileMissing& v);
  static std::string text_of(const ReadArchiveFile& v);
  static std::string text_of(const ReadArchiveFileIo& v);
  static std::string text_of(const ChecksumMismatch& v);
  static std::string text_of(const SymbolIndexing&) { return "failed to index file"; }
  static std::string text_of(const MissingExportedSymbol& v);
  static std::string text_of(const UnexpectedFile& v);

  static std::string text_of(const InvalidApiRoot& v);
  static std::string text_of(const StoredCredentialExpired& v);
  static HintedText text_of(const HttpRequest& v);
  static HintedText text_of(const ReadResponseBody& v);
  static std::string text_of(const BadRequest& v);
  static std::string text_of(const AuthenticationFailed& v);
  static std::string text_of(const AuthorizationRejected& v);
  static std::string text_of(const EndpointNotFound& v);
  static std::string text_of(const Conflict& v);
  static std::string text_of(const ServerError& v);
  static std::string text_of(const NoPublishBearer& v);
  static std::string text_of(const AmbiguousPublishBearer& v);
  static std::string text_of(const NoTrustedPublishingEnvironment&);
  static std::string text_of(const TrustedPublishingEnvironmentIncomplete& v);
  static std::string text_of(const MultipleTrustedPublishingEnvironments&);
  static std::string text_of(const InvalidGithubTokenRequestUrl&);
  static std::string text_of(const TrustedPublishingRequest& v);
  static std::string text_of(const OidcTokenStatus& v);
  static std::string text_of(const TokenExchangeStatus& v);
  static std::string text_of(const TrustedPublishingRead& v);
  static std::string text_of(const MalformedTrustedPublishingResponse& v);
  static std::string text_of(const MissingTrustedPublishingField& v);

  static std::string debug_of(const NoPublishBearer& v);
  static std::string debug_of(const AmbiguousPublishBearer& v);
  static std::string debug_of(const StoredCredentialExpired& v);
  static const Error* cause_of(const ReadKpar& v) { return &v.source; }
  static const Error* cause_of(const InvalidProjectFile& v) { return &v.source; }
  static const Error* cause_of(const InvalidKestroIdentifier& v) { return &v.source; }
  static const Error* cause_of(const ReadKparArchive& v) { return &v.source; }
  static const Error* cause_of(const InvalidEntryPath& v) { return &v.source; }
  static const Error* cause_of(const ReadArchiveFile& v) { return &v.source; }
  static const Error* cause_of(const ReadArchiveFileIo& v) { return &v.source; }
  static const Error* cause_of(const SymbolIndexing& v) { return &v.source; }
  static const Error* cause_of(const HttpRequest& v) { return &v.source; }
  static const Error* cause_of(const ReadResponseBody& v) { return &v.source; }
  static const Error* cause_of(const InvalidGithubTokenRequestUrl& v) { return &v.source; }
  static const Error* cause_of(const TrustedPublishingRequest& v) { return &v.source; }
  static const Error* cause_of(const TrustedPublishingRead& v) { return &v.source; }
  static const Error* cause_of(const MalformedTrustedPublishingResponse& v) { return &v.source; }
};

}  // namespace kestro::commands

// Compiled once, in publish_error.cpp.
extern template class kestro::ErrorSum<kestro::commands::PublishError, kestro::commands::PublishErrorVariants>;
