/*
 * Converts environment metadata between TOML text and EnvMetadata values. Reading parses the text,
 * fills the structs through read_document and read_project, then checks the version and the paths
 * of non-editable entries before handing anything out. Writing is either one-shot or through
 * EnvMetadataText, which keeps its last text and renders again from the first changed entry. Both
 * ways share render_head and render_entry; render_head must run first, because it replaces the
 * buffer while render_entry appends to it.
 */
#include "kestro/env/metadata.hpp"

#include <algorithm>

#include "kestro/utils/path_parts.hpp"
#include "kestro/utils/toml_parser.hpp"
#include "kestro/utils/toml_read.hpp"
#include "kestro/utils/toml_write.hpp"

namespace kestro::env {

using project::EnvProjectChecksum;

namespace {

using toml::Document;
using toml::NodeId;
using toml::Result;

// The position in this table is the field number that the switch in read_project receives, so
// entries and cases must be reordered together. The checksum keys are absent because read_checksum
// looks them up separately.
constexpr toml::RecordField kProjectFields[] = {{"publisher"},   {"name", true}, {"version", true},
                                                {"path", true},  {"identifiers"}, {"usages"},
                                                {"editable"},    {"workspace"}};
constexpr toml::Record kProjectRecord{"struct EnvProject", kProjectFields, 0};

// The string under `key` when the table holds one there.
std::optional<std::string> string_at(const Document& doc, NodeId table, std::string_view key) {
  const NodeId id = doc.get(table, key);
  if (id == toml::kNoNode || doc.node(id).kind != toml::Kind::String) return std::nullopt;
  return std::string(doc.string_value(id));
}

// A checksum key of another type counts as missing; the archive digest wins
// over the source checksum.
std::optional<EnvProjectChecksum> read_checksum(const Document& doc, NodeId table) {
  if (auto kpar = string_at(doc, table, "kpar_cksum")) return EnvProjectChecksum::kpar(std::move(*kpar));
  if (auto src = string_at(doc, table, "src_cksum")) return EnvProjectChecksum::src(std::move(*src));
  return std::nullopt;
}

Result<EnvProject> read_project(const Document& doc, NodeId id) {
  // Entries are tables only: an array of field values is refused.
  if (toml::record_shape(doc, id) != toml::Shape::Map)
    return std::unexpected(toml::invalid_type(doc, id, kProjectRecord.name));
  EnvProject p;
  auto r = toml::read_record(doc, id, kProjectRecord, [&](size_t field, NodeId value) -> Result<void> {
    switch (field) {
      case 0: return toml::store(p.publisher, toml::read_string(doc, value));
      case 1: return toml::store(p.name, toml::read_string(doc, value));
      case 2: return toml::store(p.version, toml::read_string(doc, value));
      case 3: return toml::store(p.path, toml::read_string(doc, value));
      case 4: return toml::store(p.identifiers, toml::read_strings(doc, value));
      case 5: return toml::store(p.usages, toml::read_strings(doc, value));
      case 6: return toml::store(p.editable, toml::read_bool(doc, value));
      default: return toml::store(p.workspace, toml::read_bool(doc, value));
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  // Read outside the record, so that a checksum of the wrong type leaves the entry without one,
  // whereas an error from a listed field's reader fails the entry.
  if (doc.node(id).kind == toml::Kind::Table) p.checksum = read_checksum(doc, id);
  return p;
}

constexpr toml::RecordField kRootFields[] = {{"version", true}, {"project"}};
constexpr toml::Record kRootRecord{"struct EnvMetadata", kRootFields, 1};

Result<EnvMetadata> read_document(const Document& doc) {
  EnvMetadata m;
  auto r = toml::read_record(doc, doc.root(), kRootRecord, [&](size_t field, NodeId value) -> Result<void> {
    if (field == 0) return toml::store(m.version, toml::read_string(doc, value));
    return toml::read_sequence(doc, value, [&](NodeId item) -> Result<void> {
      auto p = read_project(doc, item);
      if (!p) return std::unexpected(std::move(p.error()));
      m.projects.push_back(std::move(*p));
      return {};
    });
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

// A non-editable path must stay below the environment directory, written
// without climbing: no root, no ".." part, no "." as its first part. Only
// "/" separates parts, and runs of it count as one.
std::optional<EnvMetadataError> check_path(const std::string& path) {
  const auto fault = path_fault(path, PathPolicy::NormalBelowRoot);
  if (fault == PathFault::Absolute) return EnvMetadataError::AbsoluteProjectPath{path};
  if (fault) return EnvMetadataError::NonNormalizedProjectPath{path};
  return std::nullopt;
}

void key_line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  out += value;
  out += '\n';
}

void list_line(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  // An empty list leaves its key out; on reading, the missing key leaves the vector empty again.
  if (!items.empty()) key_line(out, key, toml::write_toml_multiline_array(items));
}

}  // namespace

// Errors come in a fixed order: syntax, structure, version, paths. A document of another version
// whose fields also do not fit is therefore reported as a Toml error, not as UnsupportedVersion.
// Editable entries skip the path check, so `../lib` is accepted only with `editable = true`.
std::expected<EnvMetadata, EnvMetadataError> read_env_metadata(std::string_view text, toml::Excerpt excerpt) {
  auto doc = toml::parse(std::string(text));
  if (!doc) {
    doc.error().excerpt(excerpt);
    return std::unexpected(EnvMetadataError::Toml{std::move(doc.error())});
  }
  auto metadata = read_document(*doc);
  if (!metadata) {
    metadata.error().set_input(std::string(text));
    metadata.error().excerpt(excerpt);
    return std::unexpected(EnvMetadataError::Toml{std::move(metadata.error())});
  }
  if (metadata->version != kEnvMetadataVersion)
    return std::unexpected(EnvMetadataError::UnsupportedVersion{metadata->version});
  for (const EnvProject& p : metadata->projects)
    if (!p.editable)
      if (auto bad = check_path(p.path)) return std::unexpected(std::move(*bad));
  return std::move(*metadata);
}

namespace {

// One entry's table: an empty line, the header, its key lines.
void render_entry(std::string& out, const EnvProject& p) {
  out += "\n[[project]]\n";
  if (p.publisher) key_line(out, "publisher", toml::write_string(*p.publisher));
  key_line(out, "name", toml::write_string(p.name));
  key_line(out, "version", toml::write_string(p.version));
  key_line(out, "path", toml::write_string(p.path));
  list_line(out, "identifiers", p.identifiers);
  list_line(out, "usages", p.usages);
  if (p.editable) key_line(out, "editable", "true");
  if (p.workspace) key_line(out, "workspace", "true");
  // read_checksum prefers `kpar_cksum`, so a document that held both keys as strings is written
  // back with that one alone.
  if (p.checksum)
    key_line(out, p.checksum->kind == EnvProjectChecksum::Kind::Kpar ? "kpar_cksum" : "src_cksum",
             toml::write_string(p.checksum->hex));
}

void render_head(std::string& out, const EnvMetadata& metadata) {
  out = toml::kGeneratedFileHeader;
  key_line(out, "version", toml::write_string(metadata.version));
}

}  // namespace

std::string serialize_env_metadata(const EnvMetadata& metadata) {
  std::string out;
  render_head(out, metadata);
  for (const EnvProject& p : metadata.projects) render_entry(out, p);
  return out;
}

// entries_ holds the projects rendered last time, and ends_[i] the length of text_ just after
// entry i. With A, B, C cached and A, X, C passed in, `same` becomes 1, the text is cut to
// ends_[0], and X and C are rendered again although C did not change. The == on entries has to
// cover every field render_entry writes, or a changed field would keep its old text. The returned
// reference is to text_, which the next call may rewrite.
const std::string& EnvMetadataText::render(const EnvMetadata& metadata) {
  std::size_t same = 0;
  if (version_ && *version_ == metadata.version) {
    const std::size_t common = std::min(entries_.size(), metadata.projects.size());
    while (same < common && entries_[same] == metadata.projects[same]) ++same;
  } else {
    // On the first call or after a version change the head itself is new, so no cached entry
    // offset can stay.
    render_head(text_, metadata);
    version_ = metadata.version;
    head_ = text_.size();
    entries_.clear();
    ends_.clear();
  }
  // With no common entry only the head stays, and ends_[same - 1] would be out of range. When
  // entries were merely dropped from the end, this cut does the work and the loop below does not
  // run.
  text_.resize(same == 0 ? head_ : ends_[same - 1]);
  entries_.resize(same);
  ends_.resize(same);
  for (std::size_t i = same; i < metadata.projects.size(); ++i) {
    render_entry(text_, metadata.projects[i]);
    entries_.push_back(metadata.projects[i]);
    ends_.push_back(text_.size());
  }
  return text_;
}

}  // namespace kestro::env
