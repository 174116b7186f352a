/*
 * Creates a local project by writing its two records, the project information and blank metadata.
 * The version and licence are checked first, unless the caller turns a check off, so a refused
 * value leaves nothing on disk. The information is written before the metadata, and the project
 * handle is returned once both writes have succeeded.
 */
#include "kestro/commands/project/init_project.hpp"

#include <fmt/format.h>

#include "kestro/model/usage_label.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/semver.hpp"
#include "kestro/utils/spdx.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::new_blank_metadata;
using project::LocalSrcError;
using project::LocalSrcProject;

std::expected<LocalSrcProject, InitError<LocalSrcError>> init_project(std::string name, std::optional<std::string> publisher,
                                                                  std::string version, bool no_semver,
                                                                  std::optional<std::string> license, bool no_spdx,
                                                                  const std::filesystem::path& path,
                                                                  const Clock& clock) {
  using Error = InitError<LocalSrcError>;
  // The version is stored as the text given, not as the parsed form; parsing serves only to refuse
  // it.
  if (!no_semver) {
    if (auto parsed = semver::Version::parse(version); !parsed)
      return std::unexpected(Error(typename Error::SemVerParse{version, parsed.error().message()}));
  }
  // No licence at all is accepted here; only one that is given has to parse.
  if (license && !no_spdx) {
    if (auto parsed = spdx::parse_expression(*license); !parsed)
      return std::unexpected(Error(typename Error::SPDXLicenseParse{*license, parsed.error().message()}));
  }
  // Logged before `name` is moved into the record below.
  log_status(log::targets::kInitCommand, "Creating", fmt::format("interchange project `{}`", name));

  InterchangeProjectInfoRaw info;
  info.name = std::move(name);
  info.publisher = std::move(publisher);
  info.version = std::move(version);
  info.license = std::move(license);
  // The clock is passed in, so a caller can fix the time stamp of the new record.
  InterchangeProjectMetadataRaw meta = new_blank_metadata(clock());

  LocalSrcProject project(path);
  if (auto written = write_project_info(project, info, false); !written)
    return std::unexpected(Error(typename Error::Project{std::move(written.error())}));
  // If this write fails, the information record written just before stays in the directory.
  if (auto written = write_project_meta(project, meta, false); !written)
    return std::unexpected(Error(typename Error::Project{std::move(written.error())}));
  return project;
}

std::string InitTexts::text_of(const SemVerParse& v) {
  return fmt::format("failed to parse `{}` as a Semantic Version: {}", v.version, v.parse_error);
}
// The parser's message starts on its own line.
std::string InitTexts::text_of(const SPDXLicenseParse& v) {
  return fmt::format("failed to parse `{}` as an SPDX license expression:\n{}", v.license, v.parse_error);
}

}  // namespace kestro::commands

// The errors of creating a local project, compiled here once.
template class kestro::ErrorSum<kestro::commands::InitError<kestro::project::LocalSrcError>, kestro::commands::InitVariants<kestro::project::LocalSrcError>>;
