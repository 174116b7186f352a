// git's own configuration as git reads it for a command run outside any
// repository: the system's file and the user's, chosen by the same
// environment variables git honours. The one reader of it, for every setting
// of git's that the product follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestro/utils/error_sum.hpp"

namespace kestro {

// Why git's configuration cannot be read, in git's own words where git has
// them: a line git would not read, includes nested past git's depth (a file
// that includes itself, directly or not), or more text than a configuration
// holds.
struct GitConfigVariants {
  struct BadLine { std::filesystem::path file; std::size_t line; };
  struct IncludeDepth { std::filesystem::path included; std::filesystem::path from; };
  struct TooLarge { std::filesystem::path file; std::uint64_t bound; };
  using Sum = std::variant<BadLine, IncludeDepth, TooLarge>;
};
class GitConfigError : public ErrorSum<GitConfigError, GitConfigVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const BadLine& v);
  static std::string text_of(const IncludeDepth& v);
  static std::string text_of(const TooLarge& v);
};

// The configuration files git reads, the one that counts least first:
//   - the system's: $GIT_CONFIG_SYSTEM when it is set (none when it is set
//     empty), else the system's default file; none at all when
//     $GIT_CONFIG_NOSYSTEM is true (a value that is no boolean counts as true);
//   - the user's: $GIT_CONFIG_GLOBAL alone when it is set (none when it is
//     set empty); else $XDG_CONFIG_HOME/git/config ($HOME/.config/git/config
//     where XDG_CONFIG_HOME is unset or empty), then $HOME/.gitconfig.
// A file named here need not exist. Only HOME names the home directory, as
// for git; an empty one names none.
std::vector<std::filesystem::path> git_config_files();

// The value of `key` (`section.name`, as `core.sshCommand`) in the files of
// git_config_files(), the last file that sets it winning; none where no file
// sets it. `repository_config`, when given, is read last: the caller's own
// repository's `config`, for a setting that concerns only how that
// repository's files are seen (never one that runs a program: a checkout's
// or a clone's configuration is someone else's text).
// Each file, and each it includes (`include.path`, as git follows it; a
// conditional `includeIf` is not followed), is read through the one bounded
// read: only a regular file is opened, never waiting (a FIFO, a device),
// within the size of an ignore file. A file that does not exist is none, as
// for git; one that cannot be read is left out with a warning naming it, as
// git warns of a file it cannot access. A line git would not read, or
// includes nested past git's depth of 10, fail.
std::expected<std::optional<std::string>, GitConfigError> git_config_value(
    std::string_view key, const std::optional<std::filesystem::path>& repository_config = std::nullopt);

}  // namespace kestro

extern template class kestro::ErrorSum<kestro::GitConfigError, kestro::GitConfigVariants>;
