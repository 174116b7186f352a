// What the command line's usage-editing handlers (`add`, `remove` and the
// `experimental` pair) share: the run they are handed and its mapping to
// the commands layer's run of an edit.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kestro/cli/args/records.hpp"
#include "kestro/utils/error.hpp"

namespace kestro::commands {
struct Run;
}  // namespace kestro::commands

namespace kestro::cli {

// The configuration file of `--config-file`/`--no-config` for an edit of
// the current project; none outside a project.
std::optional<std::filesystem::path> edit_config_target(const commands::Run& run);

// `add` and `remove` name the usage by the IRI given, or by the file IRI of
// the path given, which must exist.
std::expected<std::string, ErrorPtr> usage_iri(const AddProjectLocatorArgs& locator);

}  // namespace kestro::cli
