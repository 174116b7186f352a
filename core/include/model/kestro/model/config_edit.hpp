// Edits of a `kestro.toml` file that keep its text: every byte outside the
// edited [[project]] table (comments, key order, spacing, other tables)
// stays as read.
#pragma once

#include <expected>
#include <string_view>

#include "kestro/model/config_file_error.hpp"
#include "kestro/model/override_source.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::model {

// Makes `source` the only source of `iri` in the file at `path`: the first
// [[project]] table whose `identifiers` hold `iri` (compared byte for byte)
// gets its `sources` replaced, else a new table is appended. A missing file
// is created ("Creating configuration file at ..."); "Adding source for ...
// to configuration file at ..." is logged before the file is written.
// `project` present as anything but an array of tables is InvalidProjects.
// The text written is returned.
std::expected<std::string, ConfigWriteError> add_project_source_to_config(const fs::path& path,
                                                                           std::string_view iri,
                                                                           const OverrideSource& source);

// Takes the first [[project]] table whose `identifiers` hold `iri` out of
// the file at `path`, whole ("Removing source for ... from configuration
// file at ..."). A file left empty is deleted ("Removing empty configuration
// file at ..."). A missing file, a `project` item that is not an array of
// tables, or no matching table: nothing is written or logged.
std::expected<void, ConfigWriteError> remove_source_from_config(const fs::path& path, std::string_view iri);

}  // namespace kestro::model
