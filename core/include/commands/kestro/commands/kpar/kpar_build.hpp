// Packing a local source project into a KPAR archive.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/commands/clock.hpp"
#include "kestro/commands/kpar/kpar_build_error.hpp"
#include "kestro/project/kpar_error.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// The UTF-8 text of `name` under `project_dir`, for the README, changelog and
// licence files that go into the archive beside the sources. A missing file
// is nothing, silently; any other failure (text that is not UTF-8 included)
// is ReadFile naming the joined path. A file found is announced with the
// status line "Including {kind} from `{path}`".
std::expected<std::optional<std::string>, FsIoError> include_optional_file(const std::filesystem::path& project_dir,
                                                                          std::string_view name,
                                                                          std::string_view kind);
// The same below the project's directory held as `root_fd`: the file is
// opened inside it (see open_inside) and read from the descriptor checked;
// links leading out of the directory are ReadFile saying where they lead.
std::expected<std::optional<std::string>, FsIoError> include_optional_file(const std::filesystem::path& project_dir,
                                                                          int root_fd, std::string_view name,
                                                                          std::string_view kind);

// Packs `project` into a KPAR archive at `output_path`: the source files its
// `.meta.json` names (checksummed afresh, the `index` rebuilt from their
// exported symbols when `update_index`, else only checked against them),
// README.md, CHANGELOG.md and the licence files of its licence expression,
// then `.project.json` and `.meta.json` as records re-serialised. A version
// that is not SemVer, a licence that is not SPDX and (when
// `allow_path_usage`) a path usage are warned about; a workspace build
// passes the workspace's metamodel. Every entry carries the time `clock`
// gives when the archive is started. One progress line per source file goes
// straight to standard error (fd 2), then one line feed, written also when
// the build fails after a progress line. The project's files are only read. The archive is written beside `output_path` and
// renamed onto it when finished, so a failed build leaves `output_path` as
// it was.
std::expected<project::LocalKparProject, KParBuildError> build_kpar_archive(const project::LocalSrcProject& project,
                                                              const std::filesystem::path& output_path,
                                                              project::KparCompression compression, bool update_index,
                                                              bool allow_path_usage,
                                                              const std::optional<std::string>& workspace_metamodel,
                                                              const Clock& clock = time::Timestamp::now);

}  // namespace kestro::commands
