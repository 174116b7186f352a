#include "kestro/cli/commands/usage_edit.hpp"

namespace kestro::cli {

std::optional<std::filesystem::path> config_edit_target(const std::optional<std::string>& config_file, bool no_config,
                                                        const std::filesystem::path& project_root) {
  if (config_file) return std::filesystem::path(*config_file);
  if (no_config) return std::nullopt;
  return project_root / "kestro.toml";
}

}  // namespace kestro::cli
