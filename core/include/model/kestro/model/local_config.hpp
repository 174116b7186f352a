// The configuration a command works with: the user's `kestro.toml` (in the
// user's configuration directory) followed by the one of a directory the
// caller names, each read only when it exists.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "kestro/model/config.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/toml_error.hpp"

namespace kestro::model {

struct ConfigFileVariants {
  // Examining or reading the file failed.
  struct Io { FsIoError io; };
  // Something other than a regular file is in the file's place.
  struct NotAFile { fs::path path; };
  // The text is no valid configuration.
  struct TomlDocument { fs::path path; toml::Error error; };
  // A text composed about the configured project entries.
  struct InvalidProjects { std::string message; };
  using Sum = std::variant<Io, NotAFile, TomlDocument, InvalidProjects>;
};

// A failure to read the configuration. Texts: the file-system error's own,
// "`{path}` is not a file", "failed to parse configuration file at
// `{path}`:\n{reader's text}", or the message as held. No cause.
class ConfigFileError : public ErrorSum<ConfigFileError, ConfigFileVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Io& v) { return v.io.message(); }
  static std::string text_of(const NotAFile& v);
  static std::string text_of(const TomlDocument& v);
  static std::string text_of(const InvalidProjects& v) { return v.message; }
};

// `kestro/kestro.toml` under the configuration home: $XDG_CONFIG_HOME when it
// is an absolute path, else `.config` in the home directory. None without a
// home directory.
std::optional<fs::path> user_config_path();

// The user file's entries, then those of `kestro.toml` in `directory`
// (relative to the current directory when relative), [[project]] and
// [[index]] lists each appended, nothing merged or removed. An absent file,
// or a directory in its place, contributes nothing. The first failure ends
// the load: a broken user file fails it before the local file is read.
std::expected<Config, ConfigFileError> load_local_config(const fs::path& directory);

}  // namespace kestro::model

// Compiled once, in local_config.cpp.
extern template class kestro::ErrorSum<kestro::model::ConfigFileError, kestro::model::ConfigFileVariants>;
