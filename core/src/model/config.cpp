// Reading and loading `kestro.toml`.
#include "kestro/model/config.hpp"


#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/placed_read.hpp"
#include "kestro/utils/toml_parser.hpp"
#include "kestro/utils/toml_read.hpp"

namespace kestro::model {

namespace {

using toml::Document;
using toml::NodeId;
using toml::Result;

// Assigns `out` only after a successful read, so on failure it keeps what it held.
Result<void> read_string_into(const Document& doc, NodeId id, std::string& out) {
  auto s = toml::read_string(doc, id);
  if (!s) return std::unexpected(std::move(s.error()));
  out = std::move(*s);
  return {};
}

// Appends to `out` in document order. Elements pushed before a failing one stay there, so a caller
// must drop the whole target on error, as read_index, read_project and parse_config_toml do.
template <typename T, typename F>
Result<void> read_list_into(const Document& doc, NodeId id, std::vector<T>& out, F&& read_element) {
  return toml::read_sequence(doc, id, [&](NodeId item) -> Result<void> {
    auto v = read_element(doc, item);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
    return {};
  });
}

Result<std::string> read_text(const Document& doc, NodeId id) { return toml::read_string(doc, id); }

// read_index tells the fields apart by their position here: 0 is `name`, 1 is `url`, and the rest
// falls to `default`. A reordered or added field needs its callback changed too.
constexpr toml::RecordField kIndexFields[] = {{"name"}, {"url", true}, {"default"}};
constexpr toml::Record kIndexRecord{"struct Index", kIndexFields, 3};

Result<Index> read_index(const Document& doc, NodeId id) {
  Index index;
  auto r = toml::read_record(doc, id, kIndexRecord, [&](size_t field, NodeId v) -> Result<void> {
    // emplace() runs only when the key is met, so that read_string_into has a string to fill. If
    // the read then fails, the half-filled index is dropped.
    if (field == 0) return read_string_into(doc, v, index.name.emplace());
    if (field == 1) return read_string_into(doc, v, index.url);
    auto b = toml::read_bool(doc, v);
    if (!b) return std::unexpected(std::move(b.error()));
    index.default_ = *b;
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return index;
}

constexpr toml::RecordField kProjectFields[] = {{"identifiers"}, {"sources"}};
constexpr toml::Record kProjectRecord{"struct ConfigProject", kProjectFields, 0};

Result<ConfigProject> read_project(const Document& doc, NodeId id) {
  ConfigProject project;
  auto r = toml::read_record(doc, id, kProjectRecord, [&](size_t field, NodeId v) -> Result<void> {
    // Both lists share read_list_into and differ only in the element reader: plain strings for
    // field 0, override sources for field 1.
    if (field == 0) return read_list_into(doc, v, project.identifiers, read_text);
    return read_list_into(doc, v, project.sources, deserialize_override_source);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return project;
}

}  // namespace

// Entries of `other` go behind the ones already here, with no check for duplicates, so the order
// of merge calls decides the order of the lists.
void Config::merge(Config other) {
  for (Index& i : other.index) index.push_back(std::move(i));
  for (ConfigProject& p : other.project) project.push_back(std::move(p));
}

// Only the top-level keys `index` and `project` are read. For another key the callback returns
// success without looking at its value, so it does not fail the load.
std::expected<Config, toml::Error> parse_config_toml(std::string_view text) {
  auto doc = toml::parse(std::string(text));
  if (!doc) return std::unexpected(std::move(doc.error()));
  Config config;
  auto r = toml::read_members(*doc, doc->root(), [&](std::string_view key, NodeId v) -> Result<void> {
    if (key == "index") return read_list_into(*doc, v, config.index, read_index);
    if (key == "project") return read_list_into(*doc, v, config.project, read_project);
    return {};
  });
  if (!r) {
    // Errors from the readers are given the document's text here, while the local `doc` still
    // exists; a failure of toml::parse is passed on as it came.
    r.error().set_input(doc->source());
    return std::unexpected(std::move(r.error()));
  }
  return config;
}

std::string ConfigLoadError::text_of(const Toml& v) {
  return fmt::format("failed to deserialize TOML file `{}`: {}", display_path(v.path), v.error.message());
}

namespace {

// `load_config_file` of the text `read` gives: its error quotes the text
// only when `read` tells that the file read lies inside.
template <typename Read>
std::expected<Config, ConfigLoadError> load_config_read(const fs::path& path, Read read) {
  // The type is checked before `read` is called. A path that is not a regular file, such as a
  // directory, yields a default Config instead of an error, while a failed check is reported as
  // Io.
  auto regular = stat_is_regular_file(path);
  if (!regular) return std::unexpected(ConfigLoadError::Io{std::move(regular.error())});
  if (!*regular) return Config{};
  auto text = read();
  if (!text) return std::unexpected(ConfigLoadError::Io{std::move(text.error())});
  auto config = parse_config_toml(text->text);
  if (!config) {
    if (!text->inside) config.error().withhold_excerpt();
    return std::unexpected(ConfigLoadError::Toml{path, std::move(config.error())});
  }
  return std::move(*config);
}

}  // namespace

std::expected<Config, ConfigLoadError> load_config_file(const fs::path& path) {
  // `inside` is fixed to true here, so an error from this overload keeps its excerpt.
  return load_config_read(path, [&]() -> std::expected<PlacedText, FsIoError> {
    auto text = read_utf8_file(path, kMaxRecordFileSize);
    if (!text) return std::unexpected(std::move(text.error()));
    return PlacedText{std::move(*text), true};
  });
}

// Here `inside` comes from read_utf8_file_placed, which is given `roots`, so the excerpt may be
// withheld.
std::expected<Config, ConfigLoadError> load_config_file(const fs::path& path, std::span<const fs::path> roots) {
  return load_config_read(path, [&] { return read_utf8_file_placed(path, roots, kMaxRecordFileSize); });
}

}  // namespace kestro::model

// The error sums of config.hpp, compiled here once.
template class kestro::ErrorSum<kestro::model::ConfigLoadError, kestro::model::ConfigLoadVariants>;
