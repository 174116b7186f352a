// The include and exclude commands: source files recorded in, and taken out
// of, a project's `.meta.json` (its `checksum` and `index` maps). Neither
// touches the source files or `.project.json`.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestro/commands/clock.hpp"
#include "kestro/commands/project/project_edit_error.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/symbols/extract.hpp"

namespace kestro::commands {

// Records each file (a project-relative path with `/` separators, used as
// given) with a checksum entry: its SHA-256 when `compute_checksum`, else an
// empty value marked NONE; an entry already there keeps its place. With
// `index_symbols`, the file's old `index` entries are dropped and the
// symbols it exports now are set to it (a symbol of another file is
// repointed in place, a new one appended). The language is `language` when
// given, else the file's extension. Without `.meta.json` the command starts
// from a blank record dated by `clock`. The metadata is written once, after
// the last file, also for an empty list; any failure writes nothing.
std::expected<void, IncludeError<project::LocalSrcError>> include_files(const project::LocalSrcProject& project,
                                                            std::span<const std::string> paths, bool compute_checksum,
                                                            bool index_symbols,
                                                            std::optional<symbols::Language> language,
                                                            const Clock& clock = time::Timestamp::now);

// What excluding one file took out of the metadata.
struct ExcludedFile {
  std::vector<std::string> symbols;  // in index order
  std::optional<model::InterchangeProjectChecksumRaw> checksum;
};

// Takes each file (its path text compared byte for byte) out of `checksum`
// and `index`; a file in neither map fails with SourceNotFound. The
// metadata is written once, after the last file; any failure writes nothing.
std::expected<std::vector<ExcludedFile>, ExcludeError<project::LocalSrcError>> exclude_files(const project::LocalSrcProject& project,
                                                                                  std::span<const std::string> paths);

// The language of a file from the extension of its name (the text after its
// last `.`; a name whose only `.` comes first has none).
std::optional<symbols::Language> language_of_path(std::string_view path);

}  // namespace kestro::commands
