#include "kestro/commands/info/info_path.hpp"

#include <sys/stat.h>

namespace kestro::commands {

using model::InterchangeProjectInfoRaw;
using project::LocalKparProject;
using project::LocalPathProject;
using project::LocalPathProjectError;
using project::LocalSrcProject;

std::expected<LocalPathProject::Kind, InfoPathError> open_local_project(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(InfoPathError::Metadata{FsIoError::Metadata{path, IoError::last()}});
  if (S_ISDIR(st.st_mode)) return LocalPathProject::Kind{LocalSrcProject(path)};
  if (S_ISREG(st.st_mode)) return LocalPathProject::Kind{LocalKparProject(path)};
  return std::unexpected(InfoPathError::Locate{ProjectLocatorError::NoResolve{path}});
}

std::expected<InterchangeProjectInfoRaw, InfoPathError> command_info_path(const std::string& path) {
  using LocalInfoError = InfoError<LocalPathProjectError>;
  auto kind = open_local_project(path);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto invalid = [&](LocalInfoError err) {
    return std::unexpected(InfoPathError::Locate{
        ProjectLocatorError::InvalidProject{path, std::move(err)}});
  };
  auto records = LocalPathProject(std::move(*kind)).get_project();
  if (!records) return invalid(LocalInfoError::InvalidProject{std::move(records.error())});
  auto& [info, meta] = *records;
  if (!info && !meta) return invalid(LocalInfoError::MissingProject{});
  if (!info) return invalid(LocalInfoError::MissingInfo{});
  if (!meta) return invalid(LocalInfoError::MissingMeta{});
  return std::move(*info);
}

}  // namespace kestro::commands

// The error sums of info_path.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::InfoPathError, kestro::commands::InfoPathVariants>;
