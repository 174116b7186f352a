// What the commands that edit a project's usages (`add`, `remove` and the
// `experimental` pair) share: their follow-up flags and the configuration
// file that records or drops a project's source.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kestro::cli {

// `--no-lock` stops after the edit of `.project.json`, `--no-sync` after
// the lock file, `--no-prune` keeps environment entries the lock no longer
// holds.
struct UsageEditFlags {
  bool no_lock = false;
  bool no_sync = false;
  bool no_prune = false;
};

// The file a project source is written to or removed from: the file named
// with `--config-file` (also under `--no-config`), else, unless
// `--no-config`, `kestro.toml` in the project root; else none.
std::optional<std::filesystem::path> config_edit_target(const std::optional<std::string>& config_file, bool no_config,
                                                        const std::filesystem::path& project_root);

}  // namespace kestro::cli
