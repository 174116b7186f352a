// The configuration a command works with: the user's `kestro.toml` (in the
// user's configuration directory) followed by the one of a directory the
// caller names, each read only when it exists.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "kestro/model/config.hpp"
#include "kestro/model/config_file_error.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::model {

// `kestro/kestro.toml` under the configuration home: $XDG_CONFIG_HOME when it
// is an absolute path, else `.config` in the home directory. None without a
// home directory.
std::optional<fs::path> user_config_path();

// The user file's entries, then those of `kestro.toml` in `directory`
// (relative to the current directory when relative), [[project]] and
// [[index]] lists each appended, nothing merged or removed. An absent file,
// or a directory in its place, contributes nothing. The first failure ends
// the load: a broken user file fails it before the local file is read. The
// local file's error quotes its text only when the file lies in `directory`
// once every link is resolved.
std::expected<Config, ConfigFileError> load_local_config(const fs::path& directory);

}  // namespace kestro::model
