/*
 * Works out the name of a project's archive from its recorded name and version, and the path it
 * gets by default. The path function relies on the name function, so a project whose records
 * cannot be read has no default path either.
 */
#include "kestro/commands/kpar/kpar_path.hpp"

#include "kestro/project/record_files.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::commands {

using project::LocalSrcProject;

// Keeps letters and digits of any script and puts one underscore for each other character: "my
// lib" at "1.0.0" gives "my_lib-1.0.0.kpar". The version is appended unchanged. The 6 reserved
// bytes are the dash and ".kpar".
std::string kpar_file_name_of(std::string_view name, std::string_view version) {
  std::string out;
  out.reserve(name.size() + version.size() + 6);
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(name, i, &cp);
    if (len != 0 && is_unicode_alphanumeric(cp)) {
      out.append(name, i, len);
      i += len;
    } else {
      out += '_';
      // A length of 0 means the bytes did not decode; stepping over one byte keeps the loop
      // moving.
      i += len == 0 ? 1 : len;
    }
  }
  out += '-';
  out += version;
  out += ".kpar";
  return out;
}

std::expected<std::string, KParBuildError> kpar_file_name(const LocalSrcProject& project) {
  auto records = read_local_src_project(project);
  if (!records) return std::unexpected(KParBuildError(KParBuildError::ProjectRead{std::move(records.error())}));
  if (!records->first) return std::unexpected(KParBuildError(KParBuildError::MissingInfo{}));
  return kpar_file_name_of(records->first->name, records->first->version);
}

std::expected<std::filesystem::path, KParBuildError> default_kpar_path(
    const LocalSrcProject& project, const std::optional<std::filesystem::path>& workspace_root,
    const std::filesystem::path& project_root) {
  auto file_name = kpar_file_name(project);
  if (!file_name) return std::unexpected(std::move(file_name.error()));
  // The workspace root wins over the project's own root when there is one.
  return (workspace_root ? *workspace_root : project_root) / "output" / *file_name;
}

}  // namespace kestro::commands
