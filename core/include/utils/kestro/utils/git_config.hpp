// git's own configuration as git reads it for a command run outside any
// repository: the system's file and the user's, chosen by the same
// environment variables git honours. The one reader of it, for every setting
// of git's that the product follows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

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
// sets it or none can be read. `repository_config`, when given, is read
// last: the caller's own repository's `config`, for a setting that concerns
// only how that repository's files are seen (never one that runs a program:
// a checkout's or a clone's configuration is someone else's text).
std::optional<std::string> git_config_value(std::string_view key,
                                            const std::optional<std::filesystem::path>& repository_config = std::nullopt);

}  // namespace kestro
