/*
 * Opens the directory or archive found at a path and installs it as a single project, leaving its
 * dependencies to the caller. `open_path_project` picks the kind of project from the file type,
 * and its result goes into the request of `command_env_install_path`. That function reads the
 * project information, compares the version with a requested one, takes the checksum and only then
 * touches the environment. The style chosen by the caller decides which records are read and how
 * errors are worded.
 */
#include "kestro/commands/env/install_path.hpp"

#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "kestro/project/local_src.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::commands {

using project::LocalKparProject;
using project::LocalPathProject;
using project::LocalPathProjectError;
using project::LocalSrcProject;

std::string EnvInstallPathError::text_of(const NotAProject& v) {
  if (v.style == PathInstallStyle::Python) return fmt::format("unable to find project at `{}`", v.path);
  return fmt::format("path `{}` is neither a directory nor a file", v.path);
}

std::string EnvInstallPathError::text_of(const MissingInfo& v) {
  // The command line text carries no path. Otherwise the wording depends on the kind: an archive's
  // path stands in backticks, a directory's does not.
  if (v.style == PathInstallStyle::CommandLine) return "missing project info";
  if (v.archive) return fmt::format("project at `{}` lacks project information", v.path);
  return fmt::format("project at {} lacks project information", v.path);
}

std::string EnvInstallPathError::text_of(const VersionMismatch& v) {
  return fmt::format("given version {} does not match project version {}", v.given, v.version);
}

std::expected<LocalPathProject, EnvInstallPathError> open_path_project(const std::string& path,
                                                                       PathInstallStyle style) {
  auto st = stat_file(path);
  if (!st) return std::unexpected(EnvInstallPathError::Metadata{FsIoError(FsIoError::Metadata{path, std::move(st.error())})});
  std::optional<std::string> nominal;
  // Only command line projects carry the path as given; for Python the nominal path stays unset.
  if (style == PathInstallStyle::CommandLine) nominal = path;
  if (S_ISDIR(st->st_mode)) return LocalPathProject(LocalSrcProject(path, nominal));
  // An archive may hold its project below one top folder.
  if (S_ISREG(st->st_mode)) return LocalPathProject(LocalKparProject(path, nominal, project::ArchiveRootDetect{}));
  // Reached by a path that exists but is something else, such as a FIFO or a device.
  return std::unexpected(EnvInstallPathError::NotAProject{path, style});
}

namespace {

using Info = std::optional<model::InterchangeProjectInfoRaw>;

// An archive in which the search for the project's folder found no
// `.project.json` at all holds no project information.
std::expected<Info, LocalPathProjectError> no_info_if_not_found(LocalPathProjectError err) {
  // Turned into an empty value so that the caller reports `MissingInfo` rather than a read error.
  if (err.holds<LocalPathProjectError::NotFound>()) return Info();
  return std::unexpected(std::move(err));
}

// The project's information: from both record files for the command line,
// from `.project.json` alone for Python.
std::expected<Info, LocalPathProjectError> read_info(const LocalPathProject& project, PathInstallStyle style) {
  if (style == PathInstallStyle::CommandLine) {
    // Both records are read although only the first is returned, so an unreadable metadata record
    // stops a command line install too.
    auto records = project.get_project();
    if (!records) {
      // A directory's error is passed on as it is; only an archive's "not found" can mean missing
      // information.
      if (project.src()) return std::unexpected(std::move(records.error()));
      return no_info_if_not_found(std::move(records.error()));
    }
    return std::move(records->first);
  }
  if (const LocalSrcProject* src = project.src()) {
    auto info = src->get_info();
    if (!info) return std::unexpected(LocalPathProjectError::from_src_read(std::move(info.error())));
    return std::move(*info);
  }
  // A project that is not a source directory is an archive, so this `std::get` relies on the
  // `src()` test above.
  auto info = std::get<LocalKparProject>(project.kind).get_info();
  if (!info) return no_info_if_not_found(LocalPathProjectError::from_kpar(info.error()));
  return std::move(*info);
}

}  // namespace

std::expected<std::string, EnvInstallPathError> command_env_install_path(const EnvInstallPathRequest& request) {
  auto info = read_info(request.project, request.style);
  if (!info) return std::unexpected(EnvInstallPathError::Read{std::move(info.error())});
  // The outer result says whether reading worked, the inner optional whether there was any
  // information.
  if (!*info)
    return std::unexpected(
        EnvInstallPathError::MissingInfo{request.path, request.project.src() == nullptr, request.style});
  std::string version = (*info)->version;
  // Compared as text, not as versions: a given `1.0` does not match a project version `1.0.0`.
  if (request.version && *request.version != version)
    return std::unexpected(EnvInstallPathError::VersionMismatch{*request.version, version});
  auto checksum = request.project.checksum_hex();
  if (!checksum) return std::unexpected(EnvInstallPathError::Read{std::move(checksum.error())});
  auto installed = env::install_project(request.iri, version, request.project, std::move(*checksum), request.env,
                                        request.allow_overwrite, request.allow_multiple);
  if (!installed) return std::unexpected(EnvInstallPathError::Install{std::move(installed.error())});
  // Tells the caller which version was installed, since the request may have named none.
  return version;
}

}  // namespace kestro::commands

// The error sums of install_path.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::EnvInstallPathError, kestro::commands::EnvInstallPathVariants>;

// The errors of installing a project found by its path, compiled here once.
template class kestro::ErrorSum<kestro::env::EnvInstallError<kestro::project::LocalPathProjectError>, kestro::env::EnvInstallVariants<kestro::project::LocalPathProjectError>>;
