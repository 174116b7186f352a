/*
 * Turns usages that name something on the local disk into candidate projects: a file URL, a
 * directory or an archive path. FileResolver::resolve branches on the kind of usage, obtains a
 * path, passes it through check_allowed_directories and only then builds projects from it. The
 * helpers on that route answer in three ways: a path to go on with, a finished outcome that
 * resolve hands back unchanged, or an error in the expected. Paths given relative to a project are
 * canonicalized before the check, while the path of a URL keeps its decoded form.
 */
#include "kestro/resolve/file_resolver.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestro/utils/ascii.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/path_parts.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::resolve {

using model::DirectoryUsageG;
using model::ResourceUsageG;
using model::UnknownUsage;
using model::describe_usage_keys;
using project::ArchiveRootDetect;
using project::LocalKparProject;
using project::LocalPathProject;
using project::LocalSrcProject;

namespace {

using FileOutcome = FileResolver::Outcome;
using PathOutcome = FileResolver::PathOutcome;

// For messages only: the text may differ from the real path where its bytes are not UTF-8, so it
// must not be used to open a file.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::unexpected<FileResolverError> io_error(FsIoError err) {
  return std::unexpected(FileResolverError(FileResolverError::Io{std::move(err)}));
}

// Builds the single candidate of a directory or archive usage. The usage type already says which
// form is meant, so no second guess is added, unlike for a file URL. The publisher and name of the
// usage travel with the project in both branches.
template <typename U>
FileOutcome path_candidate(const U& usage, const std::filesystem::path& path) {
  std::vector<LocalPathProject> items;
  if constexpr (std::is_same_v<U, DirectoryUsageG<std::string>>) {
    items.emplace_back(LocalSrcProject(path, std::nullopt, std::nullopt, usage.name,
                                       std::optional<std::string>(usage.publisher)));
  } else {
    LocalKparProject kpar(path);
    kpar.expected_publisher = usage.publisher;
    kpar.expected_name = usage.name;
    items.emplace_back(std::move(kpar));
  }
  return FileOutcome::resolved_with(std::move(items));
}

}  // namespace

// The path reported here has failed the UTF-8 check, which is why it is printed through the lossy
// path_text.
std::string FileResolverError::text_of(const InvalidPath& v) {
  return fmt::format("failed to encode path `{}` in UTF-8", path_text(v.path));
}
std::string FileResolverError::text_of(const IriNotValidUrl& v) {
  return fmt::format("IRI `{}` is not a valid URL: {}", v.iri, v.err.message());
}
std::string FileResolverError::debug_of(const InvalidPath& v) {
  return fmt::format("InvalidPath({})", debug_quote(path_text(v.path)));
}
std::string FileResolverError::debug_of(const IriNotValidUrl& v) {
  return fmt::format("IriNotValidUrl({}, {})", debug_quote(v.iri), v.err.debug());
}

// Accepts an empty host or localhost and a path that starts with a slash; another host, or an
// opaque path, gives FailedPathExtract. The path /tmp/a%20b comes out as /tmp/a b.
std::expected<std::filesystem::path, FileResolverError> file_url_to_path(const url::Url& url) {
  const std::string_view host = url.host();
  if ((!host.empty() && host != "localhost") || url.has_opaque_path() || !url.path().starts_with('/'))
    return std::unexpected(FileResolverError(FileResolverError::FailedPathExtract{}));
  std::filesystem::path path(url::percent_decode(url.path()));
  // Checked after decoding, because an escape such as %FF is plain ASCII in the URL and becomes an
  // invalid byte only now.
  if (!is_valid_utf8(path.native()))
    return std::unexpected(FileResolverError(FileResolverError::InvalidPath{std::move(path)}));
  return path;
}

// On success the answer is the path as it was passed in, not its canonical form, which serves the
// comparison alone.
std::expected<PathOutcome, FileResolverError> FileResolver::check_allowed_directories(
    const std::filesystem::path& path) const {
  // No list means no restriction, and the disk is not touched. An empty list is different: the
  // loop below never runs and every path is refused.
  if (!allowed_directories_) return PathOutcome(path);
  std::vector<std::string> kept;
  for (const std::string& allowed : *allowed_directories_) {
    auto dir = canonicalize_utf8_path(allowed);
    // A listed directory that cannot be canonicalized ends the whole check with an error, even if
    // a later entry would have matched.
    if (!dir) return io_error(std::move(dir.error()));
    auto canonical = canonicalize_utf8_path(path);
    if (!canonical) return io_error(std::move(canonical.error()));
    if (is_within(canonical->native(), dir->native())) return PathOutcome(path);
    kept.push_back(dir->native());
  }
  // Unresolvable rather than NotFound: CombinedResolver stops at this outcome, so a refused path
  // is not tried with its later stages.
  return PathOutcome(FileOutcome{FileOutcome::Unresolvable{
      fmt::format("refusing to resolve path `{}`, is not inside in any of the allowed directories\n{}", path_text(path),
                  fmt::join(kept, "; "))}});
}

// An absolute usage_path replaces the base when joined; a relative one such as ../lib on /work/app
// starts as /work/app/../lib and is then canonicalized.
std::expected<PathOutcome, FileResolverError> FileResolver::resolve_usage_path(const std::filesystem::path& base,
                                                                               const std::string& usage_path) const {
  const std::filesystem::path joined = base / usage_path;
  auto canonical = canonicalize_utf8_path(joined);
  if (!canonical) {
    // A missing path is an ordinary answer that lets CombinedResolver go on to its other stages.
    // Other I/O failures, such as denied access, are errors and end the resolution.
    if (canonical.error().io().is_not_found())
      return PathOutcome(
          FileOutcome{FileOutcome::NotFound{fmt::format("path `{}` does not exist", path_text(joined))}});
    return io_error(std::move(canonical.error()));
  }
  return check_allowed_directories(*canonical);
}

std::expected<FileOutcome, FileResolverError> FileResolver::resolve(const UsageInContext& usage) {
  return std::visit(
      [&](const auto& u) -> std::expected<FileOutcome, FileResolverError> {
        using U = std::decay_t<decltype(u)>;
        if constexpr (std::is_same_v<U, UnknownUsage>) {
          return FileOutcome{
              FileOutcome::UnsupportedUsageType{"unrecognized usage with " + describe_usage_keys(u.object)}};
        } else if constexpr (std::is_same_v<U, ResourceUsageG<iri::Iri, semver::VersionReq>>) {
          if (!eq_ignore_ascii_case(u.resource.scheme(), "file"))
            return FileOutcome{FileOutcome::UnsupportedUsageType{"resource is not a file URL"}};
          auto parsed = url::Url::parse(u.resource.as_str());
          if (!parsed)
            return std::unexpected(
                FileResolverError(FileResolverError::IriNotValidUrl{u.resource.as_str(), std::move(parsed.error())}));
          auto path = file_url_to_path(*parsed);
          if (!path) return std::unexpected(std::move(path.error()));
          auto checked = check_allowed_directories(*path);
          if (!checked) return std::unexpected(std::move(checked.error()));
          if (auto* refused = std::get_if<FileOutcome>(&*checked)) return std::move(*refused);
          // The URL does not say whether it names a source directory or an archive, so both
          // readings are offered, the directory first. Choosing between them is left to whoever
          // pulls the candidates.
          std::vector<LocalPathProject> items;
          items.emplace_back(LocalSrcProject(*path));
          items.emplace_back(LocalKparProject(*path, std::nullopt, ArchiveRootDetect{}));
          return FileOutcome::resolved_with(std::move(items));
        } else {
          // Directory and archive paths are relative to the project that holds the usage, so
          // without its directory there is nothing to join them to.
          if (!usage.project_dir) return FileOutcome{FileOutcome::Unresolvable{kNoBasePath}};
          const std::string* relative;
          if constexpr (std::is_same_v<U, DirectoryUsageG<std::string>>)
            relative = &u.dir;
          else
            relative = &u.kpar_path;
          auto resolved = resolve_usage_path(*usage.project_dir, *relative);
          if (!resolved) return std::unexpected(std::move(resolved.error()));
          // A FileOutcome here is already final, either NotFound or Unresolvable; past this line
          // the variant must hold a path, which the std::get below relies on.
          if (auto* other = std::get_if<FileOutcome>(&*resolved)) return std::move(*other);
          return path_candidate(u, std::get<std::filesystem::path>(*resolved));
        }
      },
      usage.usage);
}

}  // namespace kestro::resolve

// The error sums of file_resolver_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::resolve::FileResolverError, kestro::resolve::FileResolverVariants>;
