/*
 * Gathers what a run needs before its command is dispatched: the current directory, the place
 * around it and the merged configuration. run_cli calls for them in that order, since the
 * directory feeds the discovery, and the place found supplies the project and workspace roots for
 * the loading. Failures come back as values for the caller to report.
 */
#include "kestro/cli/run/startup.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include "kestro/commands/place.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/user_dirs.hpp"

namespace kestro::cli {

using commands::Place;

std::expected<fs::path, FsIoError> current_dir_utf8() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(FsIoError::CurrentDir{IoError::from_errno(ec.value())});
  if (!is_valid_utf8(cwd.native()))
    return std::unexpected(FsIoError::CurrentDir{IoError::custom("path is not valid UTF-8")});
  return cwd;
}

std::expected<Place, ErrorPtr> discover_run_place(const fs::path& cwd) {
  auto place = commands::discover_place(cwd);
  if (!place)
    return std::unexpected(place.error().visit([](const auto& variant) -> ErrorPtr {
      using V = std::decay_t<decltype(variant)>;
      // A project is optional here, so its absence is never the error; any
      // other step's error is handed on as its own type.
      if constexpr (std::is_same_v<V, commands::PlaceError::NoProjectAround>) std::unreachable();
      else return make_error<std::decay_t<decltype(variant.err)>>(variant.err);
    }));
  return std::move(*place);
}

std::optional<fs::path> user_config_file() {
  std::optional<fs::path> dir = absolute_env_dir("XDG_CONFIG_HOME");
  // Without a usable XDG_CONFIG_HOME the file is `~/.config/kestro/kestro.toml`. With no home
  // directory either, there is no user file, which is not an error.
  if (!dir) {
    std::optional<fs::path> home = home_dir();
    if (!home) return std::nullopt;
    dir = *home / ".config";
  }
  if (!is_valid_utf8(dir->native())) return std::nullopt;
  return *dir / "kestro" / "kestro.toml";
}

std::expected<commands::Config, commands::ConfigLoadError> load_run_config(
    bool no_config, const std::optional<std::string>& config_file, const std::optional<fs::path>& project_root,
    const fs::path& cwd, const std::optional<fs::path>& workspace_root) {
  commands::Config config;
  // The explicit file is the base; the user file and then the project file are merged into it, in
  // that order.
  if (config_file) {
    auto explicit_config = commands::load_config_file(*config_file);
    if (!explicit_config) return std::unexpected(std::move(explicit_config.error()));
    config = std::move(*explicit_config);
  }
  // no_config leaves out the user and project files, but not a file named explicitly, which is
  // loaded by now.
  if (no_config) return config;
  if (std::optional<fs::path> user_file = user_config_file()) {
    auto user = commands::load_config_file(*user_file);
    if (!user) return std::unexpected(std::move(user.error()));
    config.merge(std::move(*user));
  }
  // Outside a project the current directory stands in for the project root.
  const fs::path& dir = project_root ? *project_root : cwd;
  std::vector<fs::path> own{dir};
  if (workspace_root) own.push_back(*workspace_root);
  auto project = commands::load_config_file(dir / "kestro.toml", own);
  if (!project) return std::unexpected(std::move(project.error()));
  config.merge(std::move(*project));
  return config;
}

}  // namespace kestro::cli
