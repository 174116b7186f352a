// The failure of reading or editing one configuration file (`kestro.toml`):
// apart from the loading and the edits, so that an error holding it needs
// neither the configuration's records nor the TOML reader.
#pragma once

#include <string>
#include <variant>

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

// The failure of editing a configuration file: the same kinds and texts as
// reading one (the file-system error's text, "`{path}` is not a file",
// "failed to parse configuration file at `{path}`:\n{reader's text}", or a
// message about the [[project]] entries).
using ConfigWriteError = ConfigFileError;

}  // namespace kestro::model

// Compiled once, in local_config.cpp.
extern template class kestro::ErrorSum<kestro::model::ConfigFileError, kestro::model::ConfigFileVariants>;
