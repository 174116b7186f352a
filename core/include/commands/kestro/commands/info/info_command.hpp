// The info command as a whole: which project it describes (the current
// one, one at a path, or one resolved from an IRI), the resolver an IRI is
// asked of, the value checks of the current project's edits, and the
// description or field values it answers with.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kestro/commands/command_error.hpp"
#include "kestro/commands/info/info_field.hpp"
#include "kestro/commands/info/info_path_error.hpp"
#include "kestro/commands/lock/lock_run_error.hpp"
#include "kestro/index/index_location_error.hpp"
#include "kestro/resolve/resolution_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::commands {

// The run the command is handed (kestro/commands/run.hpp).
struct Run;

// Where to look, at most one given; none is the current project.
// `auto_location` is taken as an IRI where it parses as one, else as a
// path. `field` is the field subcommand, none for the description. The
// checks apply to a `set` of the current project's version (a semantic
// version) and licence (an SPDX licence expression); a path or an IRI gets
// neither.
struct InfoRequest {
  std::optional<std::string> auto_location;
  std::optional<std::string> path;
  std::optional<iri::Iri> iri;
  std::optional<InfoFieldEdit> field;
  bool check_version = true;
  bool check_license = true;
};

// Resource identifiers whose usages the description leaves out (compared
// as written): the standard libraries, or nothing with `include_std`.
using IgnoredIdentifiers = std::unordered_set<std::string>;
IgnoredIdentifiers ignored_identifiers(bool include_std);

// A project's description: its information record and its usages as
// labelled, those the ignored identifiers name left out and counted.
struct InfoDescription {
  model::InterchangeProjectInfoRaw info;
  std::vector<std::string> usages;
  std::size_t ignored_usages = 0;
};

// The values of the field read, one text per value; none where the record
// holds no such field, and after an edit.
struct InfoFieldValues {
  std::optional<std::vector<std::string>> values;
};

using InfoOutcome = std::variant<InfoDescription, InfoFieldValues>;

// Why `info` failed: the index locations or the configured overrides
// (which end every road), the local project, the resolution of an IRI, the
// field subcommand or the hold on the project it edits, each shown as it
// is; a value the current project's edit refuses; no project to describe;
// an edit of a resolved project.
struct InfoCommandVariants {
  struct Locations { index::IndexLocationError err; };
  struct Overrides { LockRunError err; };
  struct Path { InfoPathError err; };
  struct Resolution { resolve::ResolutionError err; };
  struct Field { InfoFieldError err; };
  struct Hold { FsIoError err; };
  struct SemVer { std::string version; std::string parse_error; };
  struct Spdx { std::string license; std::string parse_error; };
  struct OutsideProject {};
  struct EditOfRemote { std::string operation; };
  using Sum = std::variant<Locations, Overrides, Path, Resolution, Field, Hold, SemVer, Spdx, OutsideProject,
                           EditOfRemote>;
};
class InfoCommandError : public ErrorSum<InfoCommandError, InfoCommandVariants>, WrappedTexts {
 public:
  using ErrorSum::ErrorSum;
  using WrappedTexts::text_of;
  static std::string text_of(const SemVer& v);
  static std::string text_of(const Spdx& v);
  static std::string text_of(const OutsideProject&);
  static std::string text_of(const EditOfRemote& v);
};

// The index locations and the configured overrides first (from the
// project's directory, else the run's), then the road: `auto_location`,
// `path`, `iri`, else the current project. An IRI is answered by the
// overrides, then the combined resolver over the run's environment and the
// indexes; a resolved project only reads. An edit holds the project it
// edits; a read never waits. Setting a licence logs the note on licence
// files.
std::expected<InfoOutcome, InfoCommandError> command_info(const Run& run, const InfoRequest& request);

}  // namespace kestro::commands

// Compiled once, in info_command.cpp.
extern template class kestro::ErrorSum<kestro::commands::InfoCommandError, kestro::commands::InfoCommandVariants>;
