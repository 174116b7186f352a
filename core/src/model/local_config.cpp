// Loading the user's and a directory's `kestro.toml` as one configuration.
#include "kestro/model/local_config.hpp"

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/user_dirs.hpp"

namespace kestro::model {

namespace {

constexpr const char* kConfigFileName = "kestro.toml";

// One file, its loading failure restated in the configuration's terms. A
// file of the directory's own (`own`, the directory) is quoted in an error
// only when it lies below it, every link resolved.
std::expected<Config, ConfigFileError> load_one(const fs::path& path, const fs::path* own = nullptr) {
  auto loaded = own ? load_config_file(path, std::span(own, 1)) : load_config_file(path);
  if (loaded) return std::move(*loaded);
  if (const auto* io = loaded.error().io()) return std::unexpected(ConfigFileError::Io{*io});
  const auto& toml = *loaded.error().get_if<ConfigLoadVariants::Toml>();
  return std::unexpected(ConfigFileError::TomlDocument{toml.path, toml.error});
}

}  // namespace

std::string ConfigFileError::text_of(const NotAFile& v) { return fmt::format("`{}` is not a file", display_path(v.path)); }

std::string ConfigFileError::text_of(const TomlDocument& v) {
  return fmt::format("failed to parse configuration file at `{}`:\n{}", display_path(v.path), v.error.message());
}

std::optional<fs::path> user_config_path() {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return absolute_env_dir("XDG_CONFIG_HOME").value_or(*home / ".config") / "kestro" / kConfigFileName;
}

std::expected<Config, ConfigFileError> load_local_config(const fs::path& directory) {
  Config config;
  if (const auto user = user_config_path()) {
    auto loaded = load_one(*user);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    config = std::move(*loaded);
  }
  auto local = load_one(directory / kConfigFileName, &directory);
  if (!local) return std::unexpected(std::move(local.error()));
  config.merge(std::move(*local));
  return config;
}

}  // namespace kestro::model

// The error sums of local_config.hpp, compiled here once.
template class kestro::ErrorSum<kestro::model::ConfigFileError, kestro::model::ConfigFileVariants>;
