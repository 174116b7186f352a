// `add` and `experimental add` as the user runs them: a usage added to the
// current project's `.project.json` (for `add`, with the source the request
// names recorded in the configuration first), then the project locked, the
// lock written to `kestro-lock.toml` in its root and synced into the
// environment, unless the flags stop earlier. When that follow-up fails,
// `.project.json` gets its previous bytes back.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "kestro/commands/usage/usage_edit.hpp"
#include "kestro/model/override_source.hpp"
#include "kestro/model/usage.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::commands {

// `--from-path`: a directory is recorded as a source tree, a regular file as
// an archive (a link by its target), at its path made relative to the
// project root.
struct SourceFromPath {
  std::string typed;
};
// `--from-url`: the URL resolved without configured overrides, standard
// libraries or environment; the first lock source of the first candidate
// that can be read and has one is recorded.
struct SourceFromUrl {
  iri::Iri url;
};
// A source recorded as given; a local kind's text is a typed path, made
// relative to the project root.
using AddSource = std::variant<SourceFromPath, SourceFromUrl, model::OverrideSource>;

struct AddRequest {
  // The usage added: on the command line, the resource usage of the
  // positional IRI (or the file IRI of `--path`) with its constraint;
  // Python may pass a usage of any kind.
  model::InterchangeProjectUsageRaw usage;
  // Recorded for the IRI of the resource usage; none with any other kind.
  std::optional<AddSource> source;
  // Where the source is recorded (config_edit_target); none: a warning.
  std::optional<std::filesystem::path> config_target;
  UsageEditRun run;
};

// `add`: the source recorded for the IRI in the configuration target and in
// the run's configuration (where this run's lock takes it from), then the
// usage added and followed up by add_usage_and_follow_up. True when
// `.project.json` changed. In the Python style the usage is added alone.
std::expected<bool, UsageEditError> command_add(AddRequest request);

struct ExperimentalAddRequest {
  // The path as typed; a `dir` usage, else a `kparPath` usage.
  std::string typed;
  bool directory = true;
  UsageEditRun run;
};

// `experimental add --dir <path>` or `--kpar-path <path>`: a `dir` or
// `kparPath` usage relative to the project root, with the publisher and
// name the used project declares; then the follow-up as for `add`.
std::expected<void, UsageEditError> command_experimental_add(ExperimentalAddRequest request);

// What `add` and `experimental add` do once the usage is built: with
// `no_lock` or in the Python style only the core add; otherwise `.project.json` read, the core add,
// and when it changed the file, the lock (written) and, unless `no_sync`,
// the sync into the place's environment (created when there is none),
// after whose failure the text read is written back. A resource usage of a
// standard library that sync will not install gets a note. The caller holds
// the project (edited_project); the sync holds the environment. True when
// the core add changed `.project.json`. With `source_recorded` (a source
// for the usage's project was recorded), an unchanged usage is locked
// without writing the lock: a source the next lock could not take fails the
// add (and the caller puts the configuration back) instead of that lock.
std::expected<bool, UsageEditError> add_usage_and_follow_up(const model::InterchangeProjectUsageRaw& usage,
                                                             const UsageEditRun& run, bool source_recorded = false);

}  // namespace kestro::commands
