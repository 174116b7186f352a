// A project's source file read whole as UTF-8 text, the one way the include
// and build commands read the files they record.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "kestro/project/local_src.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// Why a source could not be read: the project refused the path or could not
// open the file (LocalSrcError), or reading or decoding it failed (ReadFile
// naming the file under the root).
using SourceTextError = std::variant<project::LocalSrcError, FsIoError>;

std::expected<std::string, SourceTextError> read_source_text(const project::LocalSrcProject& project,
                                                             std::string_view path);
// The same through `opener`, the project's opener shared by many reads.
std::expected<std::string, SourceTextError> read_source_text(const project::LocalSourceOpener& opener,
                                                             const project::LocalSrcProject& project,
                                                             std::string_view path);

}  // namespace kestro::commands
