// A directory walk that leaves out what the user keeps out of version
// control and out of searches: hidden entries (names beginning with `.`),
// what `.ignore` files list, and inside a git repository (a `.git` or `.jj`
// entry in a directory or one of its ancestors) what `.gitignore` files, the
// repository's `info/exclude` and the user's global excludes file list.
// Ignore files of the start directory's ancestors count as well. Symbolic
// links are listed, never followed; there is no depth limit.
//
// When several files speak about one path, the file of the deepest
// directory decides; within one directory `.ignore` comes before
// `.gitignore`; after every directory's files come `info/exclude` and then
// the global file. An ignored directory is not entered, so nothing below it
// can be taken back in.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/git_config.hpp"

namespace kestro::modeler {

namespace fs = std::filesystem;

// Why a walk stopped: an ignore file that could not be read, a directory
// that could not be listed, an entry whose type could not be read, git's
// configuration that could not be read for the global excludes file.
struct WalkVariants {
  struct ReadIgnoreFile { FsIoError err; };
  struct ReadDir { fs::path dir; IoError io; };
  struct FileType { fs::path path; IoError io; };
  struct GitConfig { GitConfigError err; };
  using Sum = std::variant<ReadIgnoreFile, ReadDir, FileType, GitConfig>;
};
class WalkError : public ErrorSum<WalkError, WalkVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const ReadIgnoreFile& v) { return v.err.message(); }
  static const Error* text_cause_of(const ReadIgnoreFile& v) { return &v.err; }
  static std::string text_of(const ReadDir& v);
  static std::string text_of(const FileType& v);
  static std::string text_of(const GitConfig&) { return "cannot read core.excludesFile of git's configuration"; }
  static const Error* cause_of(const GitConfig& v) { return &v.err; }
};

enum class WalkedKind { File, Symlink, Other };

struct WalkedEntry {
  fs::path path;
  WalkedKind kind;
};

// Every entry below `start` (an existing, canonical directory) that is not a
// directory and that no filter leaves out, in no particular order. A
// directory or ignore file that cannot be read ends the walk with an error
// naming it.
std::expected<std::vector<WalkedEntry>, WalkError> walk_unignored(const fs::path& start);

// The user's global excludes file: `core.excludesFile` of git's
// configuration (the repository's own configuration file `repo_config`
// when given, the user's and the system's), else
// $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore; none without a
// home. Fails where git's configuration cannot be read (git_config_value).
std::expected<std::optional<fs::path>, GitConfigError> global_excludes_file(const std::optional<fs::path>& repo_config);

}  // namespace kestro::modeler
