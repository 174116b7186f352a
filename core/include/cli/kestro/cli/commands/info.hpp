// `kestro info`: the description of one project (the current one, one at a
// path, or one resolved from an IRI) and its field subcommands, which print
// one field of `.project.json` or `.meta.json` for scripts or edit it.
// Data goes to standard output; nothing here logs except the licence note.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kestro/auth/policy.hpp"
#include "kestro/cli/cli.hpp"
#include "kestro/cli/commands/command_result.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/cli/args/info_args.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/http/client.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/model/config.hpp"
#include "kestro/model/records.hpp"
#include "kestro/project/local_kpar.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::cli {

// Resource identifiers whose usages the description leaves out (compared
// as written): the standard libraries, or nothing with `--include-std`.
using IgnoredIdentifiers = std::unordered_set<std::string>;
IgnoredIdentifiers ignored_identifiers(bool include_std);

// What resolving an IRI takes: the indexes (none with `--no-index`), the
// configured overrides, asked first, and the run, which lends its client,
// its policy and its place's environment.
struct InfoResolution {
  std::optional<std::vector<index::IndexLocation>> locations;
  solve::OverrideMap overrides;
  const commands::Run& run;
};

// A value given to `version --set` or `license --set` of the current
// project that is no semantic version or no SPDX licence expression.
struct FieldValueVariants {
  struct SemVer { std::string version; std::string parse_error; };
  struct Spdx { std::string license; std::string parse_error; };
  using Sum = std::variant<SemVer, Spdx>;
};
class FieldValueError : public ErrorSum<FieldValueError, FieldValueVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const SemVer& v);
  static std::string text_of(const Spdx& v);
};

// The two value checks the current project's field edits get (and paths
// do not): `version --set` unless `--no-semver`, `license --set` unless
// `--no-spdx`.
std::expected<void, FieldValueError> check_field_value(const InfoCommand& command);


// The labelled description: the fields present, then the usages not
// ignored (or "No usages."), and the all-ignored or some-ignored note.
// Labels take the status style; the caller decides whether it stays.
std::string project_info_text(const model::InterchangeProjectInfoRaw& info, const IgnoredIdentifiers& ignored);
// Writes project_info_text to standard output (styles dropped where it
// takes none).
void print_project_info(const model::InterchangeProjectInfoRaw& info, const IgnoredIdentifiers& ignored);

// The records of the candidate `resolve_project_info` picks for `iri`, the overrides
// asked before the combined resolver; its failure is the resolution error.
std::expected<std::pair<model::InterchangeProjectInfoRaw, model::InterchangeProjectMetadataRaw>, ErrorPtr> resolve_info(
    const iri::Iri& iri, const InfoResolution& resolution);

// The three descriptions. A local project with one record missing, or none,
// prints nothing and fails with "invalid project with IRI `{path}`" and the
// reason as its cause.
CommandResult handle_info_current(const std::filesystem::path& root, const IgnoredIdentifiers& ignored);
CommandResult handle_info_path(const std::string& path, const IgnoredIdentifiers& ignored);
CommandResult handle_info_iri(const iri::Iri& iri, const InfoResolution& resolution, const IgnoredIdentifiers& ignored);

// Field subcommands. The current project (and a directory given by path)
// allows every edit; a KPAR archive and a resolved project only reads.
CommandResult apply_info_field(const project::LocalSrcProject& project, const InfoFieldEdit& edit, bool numbered);
CommandResult handle_info_field_local(const std::string& path, const InfoFieldEdit& edit, bool numbered);
CommandResult handle_info_field_remote(const iri::Iri& iri, const InfoFieldEdit& edit, bool numbered,
                                        const InfoResolution& resolution);

// The value list of a field: one text per line, or "{n}: {text}" counted
// from 1 when numbered; none prints nothing.
std::string value_list_text(const std::optional<std::vector<std::string>>& values, bool numbered);
std::optional<std::vector<std::string>> info_field_values(InfoField field,
                                                          const model::InterchangeProjectInfoRaw& info);
std::optional<std::vector<std::string>> meta_field_values(MetaField field,
                                                          const model::InterchangeProjectMetadataRaw& meta);
void print_value_list(const std::optional<std::vector<std::string>>& values, bool numbered);
void print_info_field(InfoField field, const model::InterchangeProjectInfoRaw& info, bool numbered);
void print_meta_field(MetaField field, const model::InterchangeProjectMetadataRaw& meta, bool numbered);

// `kestro info`: index locations and overrides first (their failures end
// every road), then the locator picks the road: `--auto-location` as an IRI
// or else a path, `--path`, `--iri`, else the current project.
// `--no-normalise` is accepted and changes nothing.
CommandResult handle_info(const commands::Run& run, const CliCommand::Info& command);

}  // namespace kestro::cli
