/*
 * Turns raw project records into checked ones, and checked metadata back into its raw form. Each
 * validation stops at the first failure and returns it as a ProjectValidationError.
 * validate_project_info runs validate_usage on its usages, so one bad usage refuses the whole
 * record. The known metamodel IRIs and those built for new use come from the same constants, which
 * keeps the two in agreement.
 */
#include "kestro/model/validation.hpp"

#include <algorithm>

#include "kestro/model/purl.hpp"
#include "kestro/utils/ascii.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::model {

namespace {

// Both bases end in a slash, because the release is appended to them directly.
constexpr std::string_view kSysmlBase = "https://www.omg.org/spec/SysML/";
constexpr std::string_view kKermlBase = "https://www.omg.org/spec/KerML/";
constexpr std::string_view kKnownRelease = "20250201";

bool is_known_metamodel(std::string_view text) {
  // The three tests together amount to equality with base plus release, without building that
  // string. Without the size test, a text with a further segment between the two would also pass.
  for (auto base : {kSysmlBase, kKermlBase})
    if (text.size() == base.size() + kKnownRelease.size() && text.starts_with(base) && text.ends_with(kKnownRelease))
      return true;
  return false;
}

// True for an empty text too, so the caller compares the length first.
bool is_hex(std::string_view text) { return std::ranges::all_of(text, is_ascii_hex_digit); }

}  // namespace

std::expected<InterchangeProjectUsage, ProjectValidationError> validate_usage(const InterchangeProjectUsageRaw& usage) {
  using Result = std::expected<InterchangeProjectUsage, ProjectValidationError>;
  struct Visitor {
    Result operator()(const ResourceUsageRaw& u) const {
      // Run before the general IRI parse, so that a malformed `pkg:kestro` resource is reported as
      // that and not as an invalid IRI. Only the verdict is used; the parsed value is dropped.
      // Every resource passes through here, so the parser must also succeed on IRIs of other
      // kinds.
      auto purl = parse_kestro_purl(u.resource);
      if (!purl) return std::unexpected(ProjectValidationError::MalformedUsageKestroPurl{u.resource, purl.error()});
      auto iri = iri::Iri::parse(u.resource);
      if (!iri) return std::unexpected(ProjectValidationError::InvalidUsageResource{u.resource, iri.error()});
      ResourceUsageG<iri::Iri, semver::VersionReq> out{std::move(*iri), std::nullopt};
      // A usage without a constraint keeps an empty one, which stays distinct from a constraint
      // that fails to parse.
      if (u.version_constraint) {
        auto req = semver::VersionReq::parse(*u.version_constraint);
        if (!req)
          return std::unexpected(ProjectValidationError::InvalidUsageVersionConstraint{
              u.resource, *u.version_constraint, req.error()});
        out.version_constraint = std::move(*req);
      }
      return InterchangeProjectUsage(std::move(out));
    }
    Result operator()(const DirectoryUsageRaw& u) const {
      // Only the verdict counts: the usage keeps `dir` exactly as declared. The path kind differs
      // from the one for KPAR paths, which must name a file.
      auto path = validate_relative_path(u.dir, RelativePathKind::RelativeDirectory);
      if (!path) return std::unexpected(ProjectValidationError::InvalidUsagePath{u.publisher, u.name, path.error()});
      return InterchangeProjectUsage(DirectoryUsageG<std::string>{u.dir, u.publisher, u.name});
    }
    Result operator()(const KparPathUsageRaw& u) const {
      auto path = validate_relative_path(u.kpar_path, RelativePathKind::RelativeFile);
      if (!path) return std::unexpected(ProjectValidationError::InvalidUsagePath{u.publisher, u.name, path.error()});
      return InterchangeProjectUsage(KparPathUsageG<std::string>{u.kpar_path, u.publisher, u.name});
    }
    // An unknown usage is refused here, so the usages this function returns never hold that
    // alternative; usage_identifier relies on this.
    Result operator()(const UnknownUsage& u) const {
      return std::unexpected(ProjectValidationError::UnknownUsageKind{describe_usage_keys(u.object)});
    }
  };
  return std::visit(Visitor{}, usage);
}

std::expected<InterchangeProjectInfo, ProjectValidationError> validate_project_info(
    const InterchangeProjectInfoRaw& info) {
  std::vector<InterchangeProjectUsage> usages;
  usages.reserve(info.usage.size());
  // Usages keep their order and their duplicates. They are checked before version and website, so
  // a record with both a bad usage and a bad version reports the usage.
  for (const auto& u : info.usage) {
    auto v = validate_usage(u);
    if (!v) return std::unexpected(std::move(v.error()));
    usages.push_back(std::move(*v));
  }
  auto version = semver::Version::parse(info.version);
  if (!version) return std::unexpected(ProjectValidationError::InvalidProjectVersion{info.version, version.error()});
  std::optional<iri::Iri> website;
  if (info.website) {
    auto w = iri::Iri::parse(*info.website);
    if (!w) return std::unexpected(ProjectValidationError::InvalidWebsite{*info.website, w.error()});
    website = std::move(*w);
  }
  // Filled by position, so the values must follow the field order of InterchangeProjectInfo.
  // Swapping two of the same type would still compile.
  return InterchangeProjectInfo{info.name,        info.publisher, info.description, std::move(*version),
                                info.license,     info.maintainer, std::move(website), info.topic,
                                std::move(usages)};
}

std::expected<InterchangeProjectMetadata, ProjectValidationError> validate_project_meta(
    const InterchangeProjectMetadataRaw& meta) {
  InterchangeProjectMetadata out;
  for (const auto& [symbol, path] : meta.index) {
    if (auto p = validate_relative_path(path, RelativePathKind::ProjectFile); !p)
      return std::unexpected(ProjectValidationError::InvalidPathInIndex{p.error()});
    out.index.insert_or_assign(symbol, path);
  }
  // A missing checksum map stays missing, while an empty one stays present and empty.
  if (meta.checksum) {
    OrderedMap<InterchangeProjectChecksum> checksums;
    for (const auto& [path, entry] : *meta.checksum) {
      if (auto p = validate_relative_path(path, RelativePathKind::ProjectFile); !p)
        return std::unexpected(ProjectValidationError::InvalidPathInChecksum{p.error()});
      auto algorithm = parse_checksum_algorithm(entry.algorithm);
      if (!algorithm) return std::unexpected(ProjectValidationError::InvalidChecksumAlg{entry.algorithm});
      // Algorithms without a fixed digit count skip both tests, and their value is taken as it is.
      // For SHA256, which has 64 hex digits, a value of 63 characters fails on its length before
      // its characters are looked at.
      if (auto digits = checksum_hex_digits(*algorithm)) {
        if (entry.value.size() != *digits)
          return std::unexpected(ProjectValidationError::IncorrectChecksumLen{*algorithm, *digits, entry.value.size()});
        if (!is_hex(entry.value)) return std::unexpected(ProjectValidationError::NonHexChecksumChars{entry.value});
      }
      checksums.insert_or_assign(path, InterchangeProjectChecksum{entry.value, *algorithm});
    }
    out.checksum = std::move(checksums);
  }
  if (meta.metamodel) {
    // An unknown metamodel is only worth a warning; it fails validation only if it is not a valid
    // IRI.
    if (!is_known_metamodel(*meta.metamodel))
      log::warn(log::targets::kModel, "project uses an unknown metamodel `{}`", *meta.metamodel);
    auto iri = iri::Iri::parse(*meta.metamodel);
    if (!iri) return std::unexpected(ProjectValidationError::InvalidMetamodel{*meta.metamodel, iri.error()});
    out.metamodel = std::move(*iri);
  }
  auto created = time::parse_rfc3339(meta.created);
  if (!created)
    return std::unexpected(ProjectValidationError::InvalidCreatedTime{meta.created, created.error().message()});
  out.created = *created;
  out.includes_derived = meta.includes_derived;
  out.includes_implied = meta.includes_implied;
  return out;
}

// Takes its argument by value so that the index can be moved out. The result may differ in
// spelling from the record once validated: the time is written in UTC, and algorithms get the name
// that checksum_algorithm_name gives them.
InterchangeProjectMetadataRaw project_meta_to_raw(InterchangeProjectMetadata meta) {
  InterchangeProjectMetadataRaw raw;
  raw.index = std::move(meta.index);
  raw.created = time::format_rfc3339_utc(meta.created);
  if (meta.metamodel) raw.metamodel = meta.metamodel->as_str();
  raw.includes_derived = meta.includes_derived;
  raw.includes_implied = meta.includes_implied;
  if (meta.checksum) {
    ChecksumMapRaw checksums;
    for (const auto& [path, entry] : *meta.checksum)
      checksums.insert_or_assign(path, InterchangeProjectChecksumRaw{entry.value, checksum_algorithm_name(entry.algorithm)});
    raw.checksum = std::move(checksums);
  }
  return raw;
}

// Appends the base alone, without a release, and keeps what `sink` already holds. The overload
// returning a string adds the known release, so the two do not yield the same text.
void metamodel_base_iri(MetamodelKind kind, std::string& sink) {
  sink += kind == MetamodelKind::SysML ? kSysmlBase : kKermlBase;
}

// The result is an IRI that is_known_metamodel accepts, so metadata made with it validates without
// the warning.
std::string metamodel_base_iri(MetamodelKind kind) {
  std::string out;
  metamodel_base_iri(kind, out);
  out += kKnownRelease;
  return out;
}

}  // namespace kestro::model
