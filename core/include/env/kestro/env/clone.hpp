// Copying one project, of any storage kind, into a directory laid out as a
// local source project: both records, every file its metadata names, and,
// where the source has them, its README and licence texts. The copy judges
// nothing: no checksum is computed and no licence policy applied.
#pragma once

#include "kestro/env/namespace.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro/env/install_error.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/read_project.hpp"
#include "kestro/project/record_files.hpp"

namespace kestro::env {

// Every file the metadata names: the keys of `checksum`, then the values of
// `index`, each distinct text once, in order of first appearance.
std::vector<std::string> source_paths(const InterchangeProjectMetadataRaw& meta);

// The licence texts a `license` expression asks for, "LICENSES/{id}.txt" for
// every licence and exception identifier in order of first appearance. An
// expression the strict reader refuses gives none and one DEBUG line.
std::vector<std::string> licence_text_paths(std::string_view license);

// The DEBUG lines for an optional file that the source cannot deliver: the
// path with the error's text, then one "  caused by: " line per cause.
void log_unreadable_optional(std::string_view path, const Error& err);

namespace detail {

// Copies one file from the source into the target. Absent when the source
// cannot open it (`required` off: logged and skipped).
template <typename P>
std::expected<void, InstallationError<typename P::error_type>> copy_one(const P& source, const LocalSrcProject& target,
                                                                        std::string_view path, bool required) {
  using Err = InstallationError<typename P::error_type>;
  auto reader = source.read_source(path);
  if (!reader) {
    if (required) return std::unexpected(Err(typename Err::ProjectRead{std::move(reader.error())}));
    log_unreadable_optional(path, reader.error());
    return {};
  }
  if (auto written = target.write_source(path, **reader); !written)
    return std::unexpected(Err(typename Err::EnvWrite{std::move(written.error())}));
  return {};
}

}  // namespace detail

// Copies `source` into the existing root directory of `target`. Records are
// written anew (overwriting), then every file of `source_paths`, then
// `README.md` and the licence texts when the source has them. The first
// failure is returned; what was written before it stays. `record_write`
// says how the records are written (straight in for a staging tree).
template <typename P>
std::expected<ProjectRecords, InstallationError<typename P::error_type>> clone_project_into(
    const P& source, const LocalSrcProject& target, RecordWrite record_write = RecordWrite::Atomic) {
  using Err = InstallationError<typename P::error_type>;
  auto records = source.get_project();
  if (!records) return std::unexpected(Err(typename Err::ProjectRead{std::move(records.error())}));
  auto& [info, meta] = *records;
  if (!info && !meta)
    return std::unexpected(Err(typename Err::IncompleteSource{"missing `.project.json` and `.meta.json`"}));
  if (!info) return std::unexpected(Err(typename Err::IncompleteSource{"missing `.project.json`"}));
  if (!meta) return std::unexpected(Err(typename Err::IncompleteSource{"missing `.meta.json`"}));
  if (auto w = write_project_info(target, *info, true, record_write); !w)
    return std::unexpected(Err(typename Err::EnvWrite{std::move(w.error())}));
  if (auto w = write_project_meta(target, *meta, true, record_write); !w)
    return std::unexpected(Err(typename Err::EnvWrite{std::move(w.error())}));
  for (const std::string& path : source_paths(*meta))
    if (auto copied = detail::copy_one(source, target, path, true); !copied)
      return std::unexpected(std::move(copied.error()));
  if (auto copied = detail::copy_one(source, target, "README.md", false); !copied)
    return std::unexpected(std::move(copied.error()));
  if (info->license)
    for (const std::string& path : licence_text_paths(*info->license))
      if (auto copied = detail::copy_one(source, target, path, false); !copied)
        return std::unexpected(std::move(copied.error()));
  return std::move(*records);
}

}  // namespace kestro::env
