// Rendered texts of the command, credential-store, locator and resolution
// error families, and the usage labels their messages embed.
#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "error_text_cases.hpp"

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/kpar/kpar_build_error.hpp"
#include "kestro/commands/lock/config_override_error.hpp"
#include "kestro/commands/project/project_edit_error.hpp"
#include "kestro/commands/usage/usage_error.hpp"
#include "kestro/credentials/credential_store_error.hpp"
#include "kestro/model/usage_label.hpp"
#include "kestro/resolve/resolution_error.hpp"
#include "kestro/utils/rfc3339.hpp"

namespace kestro::command_resolution_error_test {

using credentials::CredentialBackendError;
using credentials::CredentialStoreError;
using credentials::KeyringError;
using env::LocalDirectoryEnvReadError;
using model::ChecksumAlgorithm;
using model::ProjectValidationError;
using project::LocalPathProjectError;
using project::LocalSrcError;

namespace {

using namespace kestro::commands;
using resolve::CombinedResolverError;
using resolve::FileResolverError;
using resolve::ResolutionError;
using resolve::RetrievalError;
using resolve::UsageInContext;
namespace m = kestro::model;


const IoError kEnoent = IoError::from_errno(ENOENT);

m::InterchangeProjectUsage resource(const char* iri, const char* req = nullptr) {
  m::ResourceUsageG<iri::Iri, semver::VersionReq> u{*iri::Iri::parse(iri), std::nullopt};
  if (req) u.version_constraint = *semver::VersionReq::parse(req);
  return u;
}
m::InterchangeProjectUsage directory(const char* dir) { return m::DirectoryUsageG<std::string>{dir, "pub", "name"}; }
m::InterchangeProjectUsage kpar(const char* path) { return m::KparPathUsageG<std::string>{path, "pub", "name"}; }

TEST(UsageLabel, DeclaredAndResolved) {
  json::Object keys;
  keys.push_back("kind", json::Value(std::string("x")));
  const std::string unknown_keys = m::describe_usage_keys(keys);
  struct {
    const char* what;
    std::string label;
    std::string expected;
  } cases[] = {
      {"resolved directory: joined, `..` kept", m::display_usage(directory("../lib"), "/home/u/p"),
       "`pub/name` from `/home/u/p/../lib`"},
      {"declared directory: as written", m::display_declared_usage(m::DirectoryUsageRaw{"../lib", "pub", "name"}),
       "`pub/name` from `../lib`"},
      {"declared KPAR: the word in", m::display_declared_usage(m::KparPathUsageRaw{"a.kpar", "pub", "name"}),
       "`pub/name` in `a.kpar`"},
      {"resolved KPAR: the word from", m::display_usage(kpar("./a.kpar"), "/home/u/p"),
       "`pub/name` from `/home/u/p/a.kpar`"},
      {"absolute path replaces the base", m::display_usage(directory("/lib"), "/home/u/p"), "`pub/name` from `/lib`"},
      {"unknown base", m::display_usage(directory("../lib"), std::nullopt),
       "`pub/name` from `../lib` (base path unknown)"},
      {"unknown base, KPAR", m::display_usage(kpar("a.kpar"), std::nullopt),
       "`pub/name` from `a.kpar` (base path unknown)"},
      {"resource without constraint", m::display_usage(resource("urn:kpar:a"), std::nullopt), "IRI `urn:kpar:a`"},
      {"resource with constraint, requirement text", m::display_usage(resource("urn:kpar:a", "^1"), std::nullopt),
       "IRI `urn:kpar:a` (" + semver::VersionReq::parse("^1")->to_string() + ")"},
      {"declared resource keeps the constraint as written",
       m::display_declared_usage(m::ResourceUsageRaw{"urn:kpar:a", std::string("^1")}), "IRI `urn:kpar:a` (^1)"},
      {"resource URL: userinfo redacted", m::display_usage(resource("https://user:secret@host.example/p/"), std::nullopt),
       "IRI `https://<redacted>@host.example/p/`"},
      {"declared resource URL: userinfo redacted",
       m::display_declared_usage(m::ResourceUsageRaw{"https://user:secret@host.example/p/", std::nullopt}),
       "IRI `https://<redacted>@host.example/p/`"},
      {"resource with `@` and no authority: as written", m::display_usage(resource("urn:kpar:a@b"), std::nullopt),
       "IRI `urn:kpar:a@b`"},
      {"declared unknown", m::display_declared_usage(m::UnknownUsage{keys}), "unrecognized usage with " + unknown_keys},
      {"resolved unknown", m::display_usage(m::UnknownUsage{keys}, std::nullopt),
       "unrecognized usage with " + unknown_keys},
  };
  for (const auto& c : cases) EXPECT_EQ(c.label, c.expected) << c.what;
}

TEST(UsageLabel, RelativeBaseIsMadeAbsoluteFromTheCurrentDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(m::display_usage(directory("lib"), "./p"), "`pub/name` from `" + cwd + "/p/lib`");
}

TEST(UsageLabel, KindNames) {
  EXPECT_STREQ(m::usage_kind_name(resource("urn:a")), "resource");
  EXPECT_STREQ(m::usage_kind_name(directory("d")), "directory");
  EXPECT_STREQ(m::usage_kind_name(kpar("k")), "KPAR path");
  EXPECT_STREQ(m::usage_kind_name(m::InterchangeProjectUsage{m::UnknownUsage{}}), "unrecognized");
}

TEST(BlankMetadata, EmptyAndCreatedNow) {
  const auto before = time::Timestamp::now();
  const auto meta = m::new_blank_metadata();
  EXPECT_TRUE(meta.index.empty());
  EXPECT_FALSE(meta.metamodel || meta.includes_derived || meta.includes_implied || meta.checksum);
  ASSERT_TRUE(meta.created.ends_with("Z")) << meta.created;
  auto created = time::parse_rfc3339(meta.created);
  ASSERT_TRUE(created) << meta.created;
  EXPECT_GE(created->seconds, before.seconds);
}

TEST(CommandErrorText, Families) {
  using Add = AddError<LocalSrcError>;
  using Remove = RemoveError<LocalSrcError>;
  using Info = InfoError<LocalSrcError>;
  using Include = IncludeError<LocalSrcError>;
  using Exclude = ExcludeError<LocalSrcError>;
  using Init = InitError<LocalSrcError>;
  using V = ProjectValidationError;
  const ErrorTextCase cases[] = {
      {"checksum length", make_error<V>(V::IncorrectChecksumLen{ChecksumAlgorithm::Sha384, 96, 3}),
       "invalid hex checksum length for SHA-384: expected 96 char(s), got 3 char(s)"},
      {"algorithm list: three fixed lines", make_error<V>(V::InvalidChecksumAlg{"sha256"}),
       "invalid file checksum algorithm `sha256`, expected one of:\nSHA1, SHA224, SHA256, SHA-384, SHA3-256, "
       "SHA3-384, SHA3-512\nBLAKE2b-256, BLAKE2b-384, BLAKE2b-512, BLAKE3\nMD2, MD4, MD5, MD6, ADLER32"},
      {"duplicate identifier: existing kind first",
       make_error<Add>(Add::DuplicateIdentifier{"urn:a", "directory", "resource"}),
       "`urn:a` is already declared as a directory usage;\nremove it before adding it as a resource usage"},
      {"add: missing info", make_error<Add>(Add::MissingInfo{"project is missing the interchange project information"}),
       "missing project information: project is missing the interchange project information"},
      {"add: transparent validation",
       make_error<Add>(Add::Validation{V::InvalidUsageVersionConstraint{"urn:a", "~~1", semver::SemverError("x")}}),
       "failed to parse version constraint `~~1` of usage\n`urn:a` as a Semantic Version constraint\n  caused by: x\n"},
      {"info: file names without backticks", make_error<Info>(Info::MissingInfo{}),
       "project has .meta.json but not .project.json"},
      {"info: meta", make_error<Info>(Info::MissingMeta{}), "project has .project.json but not .meta.json"},
      {"info: missing", make_error<Info>(Info::MissingProject{}), "project is missing"},
      {"info: transparent project", make_error<Info>(Info::InvalidProject{LocalSrcError::MissingMeta{}}),
       "project is missing metadata file `.meta.json`"},
      {"remove: typed usage", make_error<Remove>(Remove::UsageIsTyped{"pub/name", "KPAR path"}),
       "`pub/name` is declared as a KPAR path usage, not as a resource usage;\nremove it with `kestro experimental "
       "remove <publisher> <name>`"},
      {"remove: experimental not found", make_error<Remove>(Remove::ExpUsageNotFound{"pub", "name"}),
       "could not find usage for `pub/name`"},
      {"remove: not found", make_error<Remove>(Remove::UsageNotFound{"urn:a"}), "could not find usage for `urn:a`"},
      {"remove: missing info", make_error<Remove>(Remove::MissingInfo{}), "project is missing project information"},
      {"include: extraction, no cause", make_error<Include>(Include::Extract{"a.sysml", "unexpected `}`"}),
       "failed to extract symbol names from `a.sysml`: unexpected `}`"},
      {"include: format", make_error<Include>(Include::UnknownFormat{"a.txt"}),
       "unknown file format of `a.txt`, only SysML v2 (.sysml) and KerML (.kerml) files are supported"},
      {"include: io", make_error<Include>(Include::Io{FsIoError::ReadFile{"/a", kEnoent}}),
       "failed to read file\n  `/a`:\n  No such file or directory (os error 2)"},
      {"exclude: not found", make_error<Exclude>(Exclude::SourceNotFound{"a.sysml"}),
       "could not find file `a.sysml` in project metadata"},
      {"exclude: meta", make_error<Exclude>(Exclude::MissingMeta{}), "project is missing metadata file `.meta.json`"},
      {"init: version", make_error<Init>(Init::SemVerParse{"x", "unexpected character"}),
       "failed to parse `x` as a Semantic Version: unexpected character"},
      {"init: licence on its own line", make_error<Init>(Init::SPDXLicenseParse{"MIT OR", "unexpected end"}),
       "failed to parse `MIT OR` as an SPDX license expression:\nunexpected end"},
      {"constraint: ambiguous", make_error<UsageConstraintError>(UsageConstraintError::Ambiguous{"urn:a", 2}),
       "`urn:a` is declared 2 times in `.project.json`; refusing to guess"},
      {"constraint: path usage",
       make_error<UsageConstraintError>(UsageConstraintError::UsageCannotHoldConstraint{"pub/name", "directory"}),
       "`pub/name` is declared as a directory usage, which carries no\nversion constraint: it always resolves to the "
       "single version found there"},
      {"constraint: invalid, with cause",
       make_error<SetUsageConstraintError>(SetUsageConstraintError::Edit{
           UsageConstraintError::InvalidConstraint{"~~", semver::SemverError("bad")}}),
       "`~~` is not a valid version requirement\n  caused by: bad\n"},
      {"constraint: not an object", make_error<UsageConstraintError>(UsageConstraintError::NotAnObject{}),
       "`.project.json` is not a JSON object"},
      {"constraint: usage", make_error<UsageConstraintError>(UsageConstraintError::UsageNotAnArray{}),
       "`usage` is present in `.project.json` but is not an array"},
      {"build: validation, cause chain",
       make_error<KParBuildError>(KParBuildError::Validation{
           "meta", V::InvalidUsageVersionConstraint{"urn:a", "~~1", semver::SemverError("x")}}),
       "project's `.meta.json` is invalid\n  caused by: failed to parse version constraint `~~1` of usage\n`urn:a` as "
       "a Semantic Version constraint\n  caused by: x\n"},
      {"build: metamodel conflict, path second",
       make_error<KParBuildError>(KParBuildError::WorkspaceMetamodelConflict{"urn:w", "urn:p", "/w/p"}),
       "workspace sets metamodel `urn:w`, but project `/w/p` sets a different metamodel `urn:p` in `.meta.json`;\n"
       "remove the metamodel from the project's `.meta.json` or from `.workspace.json`"},
      {"build: both records", make_error<KParBuildError>(KParBuildError::MissingInfoMeta{}),
       "missing project info file `.project.json` and metadata file `.meta.json`"},
      {"build: path usage", make_error<KParBuildError>(KParBuildError::PathUsage{"../lib"}),
       "project includes a path usage `../lib`,\nwhich is unlikely to be available on other computers at the same path"},
      {"build: index symbol", make_error<KParBuildError>(KParBuildError::MissingIndexSymbol{"a.sysml", "A"}),
       "file `a.sysml` is missing symbol `A` found in index"},
      {"credentials: lock with file error as only cause",
       make_error<CredentialStoreError>(CredentialStoreError::Lock{FsIoError::LockFile{"/l", kEnoent}}),
       "credential store lock error\n  caused by: failed to lock file\n  `/l`:\n  No such file or directory (os error "
       "2)\n"},
      {"credentials: timeout", make_error<CredentialStoreError>(CredentialStoreError::LockTimeout{"/l"}),
       "timed out waiting for the credential store lock at `/l`; retry once other kestro processes finish"},
      {"credentials: backend absent, twice", make_error<CredentialStoreError>(
           CredentialStoreError::BackendAbsent{CredentialBackendError::Keyring{KeyringError::Platform{"no bus"}}}),
       "no OS keyring backend is available: no bus\n  caused by: no bus\n"},
      {"credentials: blob", make_error<CredentialStoreError>(CredentialStoreError::UnsupportedBlobVersion{3, 1}),
       "unsupported credential store blob version 3 (this build supports version 1)"},
      {"locator: pre-releases",
       make_error<ProjectLocatorError>(ProjectLocatorError::OnlyPrereleaseVersions{"urn:a", "1.0.0-rc.1"}),
       "interchange project `urn:a` has no released version,\nonly pre-releases (1.0.0-rc.1); pass the version to use "
       "one of them"},
      {"locator: invalid project with info cause",
       make_error<ProjectLocatorError>(
           ProjectLocatorError::InvalidProject{"urn:a", InfoError<LocalPathProjectError>::MissingMeta{}}),
       "invalid project with IRI `urn:a`\n  caused by: project has .project.json but not .meta.json\n"},
      {"override: unsupported source", make_error<ConfigOverrideError>(ConfigOverrideError::UnsupportedSource{"a = 1"}),
       "unsupported source\na = 1"},
      {"override: URL", make_error<ConfigOverrideError>(
                           ConfigOverrideError::UrlParse{"::", url::UrlError::RelativeUrlWithoutBase{}}),
       "failed to parse project url `::`\n  caused by: relative URL without a base\n"},
      {"include path: canonicalize", make_error<IncludePathError>(IncludePathError::Canonicalize{"x", kEnoent}),
       "failed to canonicalize\n  `x`:\n  No such file or directory (os error 2)"},
      {"include path: outside", make_error<IncludePathError>(IncludePathError::PathOutsideProject{"/x"}),
       "path `/x`\n  is outside the project directory"},
  };
  expect_rendered(cases);
}

TEST(ResolutionErrorText, Families) {
  using Retrieval = RetrievalError<CombinedResolverError, MessageError>;
  // Candidates whose error, as arrived and as read, is a plain message.
  using MessageRetrieval = RetrievalError<MessageError, MessageError>;
  const UsageInContext lib{directory("../lib"), "/home/u/p"};
  const UsageInContext iri{resource("urn:kpar:a"), std::nullopt};
  const std::string lib_label = "`pub/name` from `/home/u/p/../lib`";
  const CombinedResolverError local = CombinedResolverError::Local{LocalDirectoryEnvReadError::ProjectNotFound{"p"}};
  const char* local_text = "prioject p is not present in environment";
  const ErrorTextCase cases[] = {
      {"no versions, empty list: trailing blank",
       make_error<ResolutionError>(ResolutionError::NoSemanticVersionsFound{{}}),
       "none of the following found versions are valid semantic versions "},
      {"no versions, two", make_error<ResolutionError>(ResolutionError::NoSemanticVersionsFound{{"a", "b"}}),
       "none of the following found versions are valid semantic versions a, b"},
      {"no resolve", make_error<ResolutionError>(ResolutionError::NoResolve{iri, "why"}),
       "failed to resolve IRI `urn:kpar:a`: why"},
      {"not found", make_error<ResolutionError>(ResolutionError::NotFound{lib, "why"}), lib_label + " was not found: why"},
      {"unsupported", make_error<ResolutionError>(ResolutionError::UnsupportedUsage{iri, "why"}),
       "IRI `urn:kpar:a` is not supported: why"},
      {"resolution: fixed head, combined error as cause", make_error<ResolutionError>(ResolutionError::Resolution{local}),
       std::string("failure during resolution\n  caused by: ") + local_text + "\n"},
      {"combined: no prefix", make_error<CombinedResolverError>(local), local_text},
      {"retrieval resolution: inline, no cause", make_error<Retrieval>(Retrieval::Resolution{local}),
       std::string("resolution error: ") + local_text},
      {"retrieval not found", make_error<Retrieval>(Retrieval::NotFound{iri, "gone"}),
       "project IRI `urn:kpar:a` not found: gone"},
      {"retrieval invalid project: validation as cause",
       make_error<Retrieval>(Retrieval::InvalidProject{lib, ProjectValidationError::InvalidChecksumAlg{"x"}}),
       "usage " + lib_label + " resolved to an error\n  caused by: invalid file checksum algorithm `x`, expected one "
       "of:\nSHA1, SHA224, SHA256, SHA-384, SHA3-256, SHA3-384, SHA3-512\nBLAKE2b-256, BLAKE2b-384, BLAKE2b-512, "
       "BLAKE3\nMD2, MD4, MD5, MD6, ADLER32\n"},
      {"retrieval resolved error", make_error<MessageRetrieval>(MessageRetrieval::ResolvedError{iri, MessageError(std::string("e"))}),
       "usage IRI `urn:kpar:a` resolved to an error\n  caused by: e\n"},
      {"retrieval no candidates", make_error<Retrieval>(Retrieval::NoValidCandidates{iri}),
       "no valid candidates found for project IRI `urn:kpar:a`"},
      {"retrieval unsupported", make_error<Retrieval>(Retrieval::UnsupportedUsageType{iri, "r"}),
       "usage IRI `urn:kpar:a` is of type not supported by this resolver: r"},
      {"retrieval unresolvable", make_error<Retrieval>(Retrieval::Unresolvable{iri, "r"}),
       "usage IRI `urn:kpar:a` is not resolvable: r"},
      {"retrieval version", make_error<Retrieval>(Retrieval::MissingVersion{iri}),
       "usage IRI `urn:kpar:a` resolved to a project that does not expose its version"},
      {"retrieval usages", make_error<Retrieval>(Retrieval::MissingUsage{iri}),
       "usage IRI `urn:kpar:a` resolved to a project that does not expose its usages"},
      {"retrieval invalid version",
       make_error<Retrieval>(Retrieval::InvalidResolvedVersion{iri, semver::SemverError("e")}),
       "usage IRI `urn:kpar:a` resolved to a project that has an invalid version\n  caused by: e\n"},
      {"retrieval obtain version", make_error<Retrieval>(Retrieval::VersionObtain{iri, MessageError(std::string("e"))}),
       "failed to obtain version of resolved usage IRI `urn:kpar:a`\n  caused by: e\n"},
      {"retrieval obtain usage", make_error<Retrieval>(Retrieval::UsageObtain{iri, MessageError(std::string("e"))}),
       "failed to obtain usage of resolved usage IRI `urn:kpar:a`\n  caused by: e\n"},
      {"null environment", make_error<RetrievalError<env::NullEnvironmentError, MessageError>>(
                               RetrievalError<env::NullEnvironmentError, MessageError>::Resolution{
                                   env::NullEnvironmentError::Empty{}}),
       "resolution error: null environment contains no packages"},
  };
  expect_rendered(cases);
}

// Debug forms name the variant and show its fields; held errors in their
// own debug forms.
TEST(ResolutionErrorDebug, Families) {
  using Retrieval = RetrievalError<CombinedResolverError, MessageError>;
  const UsageInContext iri{resource("urn:a"), std::nullopt};
  const CombinedResolverError local = CombinedResolverError::Local{LocalDirectoryEnvReadError::ProjectNotFound{"p"}};
  const MessageError e(std::string("e"));
  const struct {
    std::string debug;
    std::string expected;
  } cases[] = {
      {ResolutionError(ResolutionError::NoSemanticVersionsFound{{"a", "b\"c"}}).debug(),
       "NoSemanticVersionsFound([\"a\", \"b\\\"c\"])"},
      {ResolutionError(ResolutionError::NoSemanticVersionsFound{{}}).debug(), "NoSemanticVersionsFound([])"},
      {ResolutionError(ResolutionError::NoResolve{iri, "why"}).debug(),
       "NoResolve { usage: \"IRI `urn:a`\", reason: \"why\" }"},
      {ResolutionError(ResolutionError::Resolution{local}).debug(), "Resolution(Local(" + local.get_if<CombinedResolverError::Local>()->err.debug() + "))"},
      {Retrieval(Retrieval::NoValidCandidates{iri}).debug(), "NoValidCandidates { usage: \"IRI `urn:a`\" }"},
      {Retrieval(Retrieval::Unresolvable{iri, "r\n"}).debug(),
       "Unresolvable { usage: \"IRI `urn:a`\", reason: \"r\\n\" }"},
      {Retrieval(Retrieval::VersionObtain{iri, e}).debug(), "VersionObtain { usage: \"IRI `urn:a`\", source: e }"},
      {Retrieval(Retrieval::InvalidProject{iri, ProjectValidationError::InvalidChecksumAlg{"x"}}).debug(),
       "InvalidProject { usage: \"IRI `urn:a`\", source: " +
           ProjectValidationError(ProjectValidationError::InvalidChecksumAlg{"x"}).debug() + " }"},
      {CombinedResolverError(CombinedResolverError::File{FileResolverError::FailedPathExtract{}}).debug(),
       "File(FailedPathExtract)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.debug, c.expected);
}

}  // namespace
}  // namespace kestro::command_resolution_error_test
