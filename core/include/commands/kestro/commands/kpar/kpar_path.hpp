// Where `build` writes a project's archive by default, and where `publish`
// looks for it when no path is given.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/commands/kpar/kpar_build_error.hpp"
#include "kestro/project/local_src.hpp"

namespace kestro::commands {

// "{name}-{version}.kpar": every character of `name` that is not
// alphanumeric (Unicode Alphabetic, or a number of category Nd, Nl or No)
// becomes one `_`, whatever its length; the version stays as written.
std::string kpar_file_name_of(std::string_view name, std::string_view version);

// The archive file name of `project`, from its `.project.json`. A record that
// cannot be read is ProjectRead; no `.project.json` is MissingInfo.
std::expected<std::string, KParBuildError> kpar_file_name(const project::LocalSrcProject& project);

// `workspace_root` (when the project lies in a workspace, else
// `project_root`) joined with "output" and the archive file name. Nothing is
// created or looked at besides the project's records.
std::expected<std::filesystem::path, KParBuildError> default_kpar_path(
    const project::LocalSrcProject& project, const std::optional<std::filesystem::path>& workspace_root,
    const std::filesystem::path& project_root);

}  // namespace kestro::commands
