// The print-root command: where the project enclosing a directory is.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>

#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// The innermost directory from `start` upwards holding `.project.json` or
// `.meta.json`, canonicalised; none when there is no such directory.
// Nothing is written.
std::expected<std::optional<std::filesystem::path>, FsIoError> command_print_root(const std::filesystem::path& start);

}  // namespace kestro::commands
