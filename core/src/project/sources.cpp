/*
 * Turns the metadata of a local project into the list of source paths it names. Paths from the
 * checksum entries come first and those from the index after them, without repeats, and the
 * project then resolves each to a filesystem path. A failure at any step ends the call with an
 * error, so no partial list is returned.
 */
#include "kestro/project/sources.hpp"

#include <set>
#include <string_view>

#include <fmt/format.h>

#include "kestro/model/validation.hpp"
#include "kestro/project/paths.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::project {

using model::validate_project_meta;

std::string ProjectSourcesError::text_of(const Validation& v) {
  return fmt::format("project's `.{}.json` is invalid", v.name);
}

std::string ProjectSourcesError::debug_of(const Validation& v) {
  return fmt::format("Validation {{ name: {}, source: {} }}", debug_quote(v.name), v.source.debug());
}

std::expected<std::vector<std::filesystem::path>, ProjectSourcesError> list_project_sources(
    const LocalSrcProject& project) {
  auto records = project.get_project();
  if (!records) return std::unexpected(ProjectSourcesError::Project{std::move(records.error())});
  const auto& meta = records->second;
  // A project without metadata names no sources: an empty list, not an error.
  if (!meta) return std::vector<std::filesystem::path>{};
  auto valid = validate_project_meta(*meta);
  if (!valid)
    return std::unexpected(
        ProjectSourcesError::Validation{"meta", std::move(valid.error())});

  // These views borrow strings held in `records`, which must stay alive and unchanged until the
  // loop below ends.
  std::vector<std::string_view> listed;
  std::set<std::string_view, PathComponentLess> seen;
  auto add = [&](std::string_view path) {
    // Checksum paths `a`, `b` and index targets `b`, `c`, `c` give `a`, `b`, `c`.
    if (seen.insert(path).second) listed.push_back(path);
  };
  if (meta->checksum)
    for (const auto& [path, entry] : *meta->checksum) add(path);
  for (const auto& [symbol, path] : meta->index) add(path);

  std::vector<std::filesystem::path> out;
  out.reserve(listed.size());
  for (auto path : listed) {
    auto resolved = project.get_source_path(path);
    if (!resolved) return std::unexpected(ProjectSourcesError::Path{std::move(resolved.error())});
    out.push_back(std::move(*resolved));
  }
  return out;
}

}  // namespace kestro::project

// The error sum of sources.hpp, compiled here once.
template class kestro::ErrorSum<kestro::project::ProjectSourcesError, kestro::project::ProjectSourcesVariants>;
