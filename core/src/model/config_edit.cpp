// Format-keeping edits of `kestro.toml`: the [[project]] table of one IRI
// is given a source, or taken out.
#include "kestro/model/config_edit.hpp"

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/toml_parser.hpp"
#include "kestro/utils/toml_write.hpp"

namespace kestro::model {

namespace {

using toml::Document;
using toml::NodeId;

constexpr std::string_view kInvalidProjects = "`project` should always be an array of tables";

// The file's document, or none when nothing is at the path. Links are
// followed.
std::expected<std::optional<Document>, ConfigWriteError> read_config_document(const fs::path& path) {
  auto st = stat_file(path);
  if (!st) {
    if (st.error().is_not_found()) return std::nullopt;
    return std::unexpected(ConfigWriteError::Io{FsIoError::Metadata{path, std::move(st.error())}});
  }
  if (!S_ISREG(st->st_mode)) return std::unexpected(ConfigWriteError::NotAFile{path});
  auto text = read_utf8_file(path, kMaxRecordFileSize);
  if (!text) return std::unexpected(ConfigWriteError::Io{std::move(text.error())});
  auto doc = toml::parse(std::move(*text));
  if (!doc) return std::unexpected(ConfigWriteError::TomlDocument{path, std::move(doc.error())});
  return std::move(*doc);
}

bool is_array_of_tables(const Document& doc, NodeId id) {
  const toml::Node& n = doc.node(id);
  return n.kind == toml::Kind::Array && n.array_form() == toml::ArrayForm::OfTables;
}

// The first table of the array of tables `projects` whose `identifiers`
// array holds a string equal to `iri`, byte for byte.
std::optional<NodeId> find_project_entry(const Document& doc, NodeId projects, std::string_view iri) {
  for (NodeId table : doc.items(projects)) {
    const NodeId ids = doc.get(table, "identifiers");
    if (ids == toml::kNoNode) continue;
    for (NodeId id : doc.items(ids))
      if (doc.node(id).kind == toml::Kind::String && doc.string_value(id) == iri) return table;
  }
  return std::nullopt;
}

// An array of one element in the layout of the entries this file gets:
// the element on a line of its own, indented by four blanks, with a
// trailing comma.
std::string one_element_array(std::string element) {
  std::string out;
  toml::append_multiline_array(out, std::span<const std::string>(&element, 1));
  return out;
}

// The directory of the configuration file, held open: the folder the user
// named, its links followed.
std::expected<OwnedTree, FsIoError> config_dir(const fs::path& path) {
  return OwnedTree::open_user_parent(path);
}

// Replaces the file whole, through a temporary beside it: a failed write
// leaves the file as it was. Every failure, the temporary's included, reads
// as a failure to write the file. The file's directory (the project's, for
// a project's `kestro.toml`) is held open: a link standing at the file is
// followed while it stays in that directory, one leading out of it is
// refused.
std::expected<void, ConfigWriteError> write_config(const fs::path& path, std::string_view text) {
  auto written = [&]() -> std::expected<void, FsIoError> {
    auto dir = config_dir(path);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto relative = dir->follow_inside(path.filename());
    if (!relative) return std::unexpected(std::move(relative.error()));
    return dir->write_atomic(*relative, text);
  }();
  if (!written) return std::unexpected(ConfigWriteError::Io{FsIoError::WriteFile{path, written.error().io()}});
  return {};
}

}  // namespace

std::expected<std::string, ConfigWriteError> add_project_source_to_config(const fs::path& path,
                                                                           std::string_view iri,
                                                                           const OverrideSource& source) {
  const std::string sources = one_element_array(toml::write_inline(override_source_to_toml(source)));
  auto read = read_config_document(path);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) {
    log_status(log::targets::kConfigEdit, "Creating", fmt::format("configuration file at `{}`", display_path(path)));
    read->emplace(*toml::parse(std::string()));
  }
  Document& doc = **read;
  const NodeId projects = doc.get(doc.root(), "project");
  if (projects != toml::kNoNode && !is_array_of_tables(doc, projects))
    return std::unexpected(ConfigWriteError::InvalidProjects{std::string(kInvalidProjects)});
  const auto entry = projects == toml::kNoNode ? std::nullopt : find_project_entry(doc, projects, iri);
  if (entry) {
    doc.set_entry(*entry, "sources", sources);
  } else {
    const std::pair<std::string, std::string> entries[] = {
        {"identifiers", one_element_array(toml::write_string(iri))},
        {"sources", sources},
    };
    doc.append_array_table("project", entries);
  }
  log_status(log::targets::kConfigEdit, "Adding",
             fmt::format("source for `{}` to configuration file at `{}`", iri, display_path(path)));
  std::string text = doc.to_string();
  if (auto written = write_config(path, text); !written) return std::unexpected(std::move(written.error()));
  return text;
}

std::expected<void, ConfigWriteError> remove_source_from_config(const fs::path& path, std::string_view iri) {
  auto read = read_config_document(path);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return {};
  Document& doc = **read;
  const NodeId projects = doc.get(doc.root(), "project");
  if (projects == toml::kNoNode || !is_array_of_tables(doc, projects)) return {};
  const auto entry = find_project_entry(doc, projects, iri);
  if (!entry) return {};
  log_status(log::targets::kConfigEdit, "Removing",
             fmt::format("source for `{}` from configuration file at `{}`", iri, display_path(path)));
  doc.remove_table(*entry);
  const std::string text = doc.to_string();
  if (!text.empty()) return write_config(path, text);
  log_status(log::targets::kConfigEdit, "Removing",
             fmt::format("empty configuration file at `{}`", display_path(path)));
  // From its directory held open; a link there goes as a link.
  auto removed = [&]() -> std::expected<void, FsIoError> {
    auto dir = config_dir(path);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return dir->remove_file(path.filename());
  }();
  if (!removed) return std::unexpected(ConfigWriteError::Io{FsIoError::RmFile{path, removed.error().io()}});
  return {};
}

}  // namespace kestro::model
