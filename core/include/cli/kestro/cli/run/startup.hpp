// The start-up of a command-line invocation: the current directory, the
// place found from it (project, workspace, environment) and the run's
// configuration merged from up to three `kestro.toml` files. Each step's
// failure ends the invocation before any command runs.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kestro/commands/place.hpp"
#include "kestro/commands/run_parts.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::cli {

// The process's current directory; CurrentDir when it cannot be read or is
// not valid UTF-8 (then with an invalid-data error).
std::expected<std::filesystem::path, FsIoError> current_dir_utf8();

// The project and the workspace around `cwd`, each found by its own walk
// up, and the environment in `.kestro` of the workspace root, else the
// project root, else `cwd`; a directory there without `env.toml` is none.
std::expected<commands::Place, ErrorPtr> discover_run_place(const std::filesystem::path& cwd);

// "kestro/kestro.toml" in the user configuration directory:
// XDG_CONFIG_HOME when absolute, else ".config" in the home directory (an
// empty HOME counts as unset). None when no home is known, or when the
// directory is no UTF-8 path (the user file is then skipped).
std::optional<std::filesystem::path> user_config_file();

// The run's configuration: the explicit file (also with `no_config`), then,
// unless `no_config`, the user file and the project file ("kestro.toml" in
// `project_root`, else in `cwd`). A file that is absent or no regular file
// counts as empty. The project file's error quotes its text only when the
// file lies in that directory or in `workspace_root` once every link is
// resolved.
std::expected<commands::Config, commands::ConfigLoadError> load_run_config(
    bool no_config, const std::optional<std::string>& config_file,
    const std::optional<std::filesystem::path>& project_root, const std::filesystem::path& cwd,
    const std::optional<std::filesystem::path>& workspace_root = std::nullopt);

}  // namespace kestro::cli
