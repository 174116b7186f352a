// Creating an environment directory, listing what it holds and uninstalling
// projects from it: the operations behind the `env` commands and
// `do_env_py_local_dir`.
#pragma once

#include "kestro/env/namespace.hpp"

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/env/install_error.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/utils/error.hpp"

namespace kestro::env {

// Creates the environment directory `path` (that one level) with an empty
// `env.toml`, after the status line "Creating env". Anything already at the
// path (links followed) is AlreadyExists naming the path as passed; the
// directory, its canonical path or `env.toml` failing is Write. A directory
// made before a later failure is removed again.
std::expected<LocalDirectoryEnv, EnvCreateError> do_env_local_dir(const std::filesystem::path& path);

// Removes what interrupted work of the environment's own left behind:
// temporaries of `env.toml` beside it, and under `lib/` holding directories
// of a transactional move and trees that no entry names (a directory, not a
// link, whose name is not hidden, holds an `_` and which holds a
// `.project.json`, as installed trees do). Anything of another shape stays.
// Failures are logged, never reported.
void remove_env_leftovers(const LocalDirectoryEnv& env);

// The lines `env list` prints: "`{iri}` {version}\n" for every version of
// every IRI the environment lists first, IRIs in order of first appearance.
std::string env_list_text(const LocalDirectoryEnv& env);

// Prints env_list_text to `out`; without an environment fails with "unable
// to identify environment to list".
std::expected<void, MessageError> do_env_list(const std::optional<LocalDirectoryEnv>& env, std::FILE* out = stdout);

// The status line "Uninstalling `{iri}`", then the removal of that version,
// or of every version when none is given.
std::expected<void, LocalDirectoryEnvWriteError> do_env_uninstall(std::string_view iri,
                                                                  const std::optional<std::string>& version,
                                                                  LocalDirectoryEnv& env);

}  // namespace kestro::env
