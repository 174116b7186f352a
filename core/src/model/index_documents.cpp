/*
 * Reads and writes the JSON documents of an index: its configuration, its list of projects and the
 * list of a project's versions. The text parsers and the file parsers share the same record
 * readers, so both accept the same JSON. File reads go through read_list_file, which opens below a
 * held directory and checks size, encoding and emptiness before parsing. The writers produce
 * pretty JSON that leaves out a status of available, and the readers accept a missing status in
 * turn.
 */
#include "kestro/model/index_documents.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::model {

namespace {

// The record callbacks below get a field's position in these arrays and choose the target by it,
// so the order here and the index tests there must change together.
constexpr json::Field kConfigFields[] = {{"index_root", false, true}, {"api_root", false, true}};
constexpr json::Field kIndexDocumentFields[] = {{"projects", true}};
constexpr json::Field kIndexProjectFields[] = {{"iri", true}, {"status", false, true}};
constexpr json::Field kVersionsFields[] = {{"versions", true}};
constexpr json::Field kEntryFields[] = {
    {"version", true}, {"usage", true}, {"kpar_size", true}, {"kpar_digest", true}, {"status", false, true}};

// A unit variant given as its text, or as an object holding the text as its
// only key with a null value.
json::Result<size_t> read_status(json::Reader& r, std::span<const std::string_view> names, std::string_view expected) {
  // Returns the position in `names`, which the callers cast straight to their status enum. The
  // comparison is case-sensitive.
  auto lookup = [&](const std::string& text) -> json::Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return i;
    return std::unexpected(r.fix(json::JsonError(fmt::format("unknown variant `{}`, expected {}", text, expected))));
  };
  // Peeking leaves the character unread, so read_string still finds its opening quote; the brace
  // of the object form is consumed separately by eat().
  auto c = r.peek_ws();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == '"') {
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    return lookup(*s);
  }
  if (*c != '{') return std::unexpected(r.peek_error("expected value"));
  if (auto e = r.enter(); !e) return std::unexpected(e.error());
  r.eat();
  // The object's body is a lambda so that its early returns all pass through the one leave()
  // below, which pairs with the enter() above. A bare return from the outer function here would
  // leave the reader's nesting unbalanced.
  auto visit = [&]() -> json::Result<size_t> {
    auto s = r.read_string("variant identifier");
    if (!s) return std::unexpected(s.error());
    auto idx = lookup(*s);
    if (!idx) return idx;
    if (auto e = r.map_colon(); !e) return std::unexpected(e.error());
    auto null = r.read_null();
    if (!null) return std::unexpected(null.error());
    if (!*null) return std::unexpected(r.invalid_type("unit"));
    auto end = r.peek_ws();
    if (!end) return std::unexpected(r.error("EOF while parsing an object"));
    // The closing brace must follow the null, so only one key is possible: `{"yanked": null}` is
    // read as index 1 of the version names, while a comma and second key are an error.
    if (*end != '}') return std::unexpected(r.error("expected value"));
    r.eat();
    return idx;
  };
  auto result = visit();
  r.leave();
  return result;
}

// Zero falls through to the I64 case, so both it and an I64 number are reported as an invalid
// value. An F64 number is reported as an invalid type instead, even if its value is whole.
json::Result<std::uint64_t> read_nonzero_u64(json::Reader& r) {
  auto n = r.read_number("a nonzero u64");
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case json::Number::Kind::U64:
      if (n->u != 0) return n->u;
      [[fallthrough]];
    case json::Number::Kind::I64:
      return std::unexpected(
          r.fix(json::JsonError(fmt::format("invalid value: {}, expected a nonzero u64", json::describe_number(*n)))));
    case json::Number::Kind::F64: break;
  }
  return std::unexpected(
      r.fix(json::JsonError(fmt::format("invalid type: {}, expected a nonzero u64", json::describe_number(*n)))));
}

// Positions are enum values: read_status returns an index that is cast to the status, and
// to_pretty_json indexes kVersionStatusNames by the status. Keep both arrays in the order of their
// enumerators.
constexpr std::string_view kProjectStatusNames[] = {"available", "removed"};
constexpr std::string_view kVersionStatusNames[] = {"available", "yanked", "removed"};

json::Result<IndexJson> read_index_json(json::Reader& r) {
  IndexJson index;
  auto res = json::read_record(r, "struct IndexJson", kIndexDocumentFields,
                               [&](size_t, json::Reader& rd) -> json::Result<void> {
                                 // The record has a single field, so the callback ignores the
                                 // field number. A failing element ends the read, and the partly
                                 // filled list is dropped.
                                 return json::read_seq(rd, "a sequence", [&](json::Reader& e) -> json::Result<void> {
                                   auto p = deserialize_index_project(e);
                                   if (!p) return std::unexpected(p.error());
                                   index.projects.push_back(std::move(*p));
                                   return {};
                                 });
                               });
  if (!res) return std::unexpected(res.error());
  return index;
}

json::Result<VersionsJson> read_versions_json(json::Reader& r) {
  VersionsJson versions;
  auto res =
      json::read_record(r, "struct VersionsJson", kVersionsFields, [&](size_t, json::Reader& rd) -> json::Result<void> {
        return json::read_seq(rd, "a sequence", [&](json::Reader& e) -> json::Result<void> {
          auto v = deserialize_version_entry(e);
          if (!v) return std::unexpected(v.error());
          versions.versions.push_back(std::move(*v));
          return {};
        });
      });
  if (!res) return std::unexpected(res.error());
  return versions;
}

// Opens, reads and parses a list document below the directory held open,
// no link followed (one standing at the file is refused, naming it). The
// file is opened for reading and writing, as it is to be written back (a
// read-only list refuses the change before anything is done), and without
// blocking, so that a FIFO standing there is refused by the read's type
// check instead of waited on. With `create` a missing file is made empty
// (666 less the umask) and read as the empty document.
template <typename T, typename F>
std::expected<T, IndexFileError> read_list_file(const OwnedTree& dir, const std::filesystem::path& relative,
                                                bool create, F&& read) {
  // The full path is for error texts; the opening itself uses `relative` against the held
  // directory.
  const std::filesystem::path path = dir.at(relative);
  auto opened = dir.open_file(relative, O_RDWR | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0), 0666);
  if (!opened) {
    // Creating it is part of opening it: either failure is OpenFile.
    FsIoError failed(FsIoError::OpenFile{path, opened.error().io()});
    // A missing file gets its own variant, so that a caller can tell it from other failures to
    // open. is_not_found() is asked before `failed` is moved into the result.
    if (failed.io().is_not_found()) return std::unexpected(IndexFileError::NotFound{std::move(failed)});
    return std::unexpected(IndexFileError::Io{std::move(failed)});
  }
  auto content = read_opened_file(std::move(*opened), path, kMaxIndexListFileSize);
  if (!content) return std::unexpected(IndexFileError::Io{std::move(content.error())});
  // The JSON parser is handed only text that passed this check; bad UTF-8 is reported as a read
  // failure of the file, not as a JSON error.
  if (!is_valid_utf8(*content))
    return std::unexpected(
        IndexFileError::Io{FsIoError::ReadFile{path, IoError::custom("stream did not contain valid UTF-8")}});
  // An empty text is not valid JSON, so it must be caught before the parser. This is what makes a
  // file just created by O_CREAT read as an empty list, and it holds for an existing empty file
  // without `create` too.
  if (content->empty()) return T{};
  auto doc = json::parse_document<T>(*content, read);
  if (!doc) return std::unexpected(IndexFileError::Json{path, std::move(doc.error())});
  return std::move(*doc);
}

}  // namespace

// These are capitalized names, unlike the lowercase spellings of kVersionStatusNames that the JSON
// uses; the two are not interchangeable. A value outside the enumerators gives an empty text.
std::string_view version_status_name(VersionStatus status) {
  switch (status) {
    case VersionStatus::Available: return "Available";
    case VersionStatus::Yanked: return "Yanked";
    case VersionStatus::Removed: return "Removed";
  }
  return "";
}

// Both fields are read as optional strings, so a null is accepted for either, and only the
// position decides whether the value goes to index_root or api_root.
json::Result<IndexConfigRaw> parse_index_config(std::string_view text) {
  return json::parse_document<IndexConfigRaw>(text, [](json::Reader& r) -> json::Result<IndexConfigRaw> {
    IndexConfigRaw config;
    auto res = json::read_record(r, "struct IndexConfigRaw", kConfigFields,
                                 [&](size_t i, json::Reader& rd) -> json::Result<void> {
                                   return json::assign(rd.read_optional_string(), i == 0 ? config.index_root : config.api_root);
                                 });
    if (!res) return std::unexpected(res.error());
    return config;
  });
}

// The status is assigned only when its key is present; otherwise the project keeps the default
// that IndexProject gives it.
json::Result<IndexProject> deserialize_index_project(json::Reader& reader) {
  IndexProject project;
  auto res = json::read_record(reader, "struct IndexProject", kIndexProjectFields,
                               [&](size_t i, json::Reader& rd) -> json::Result<void> {
                                 if (i == 0) return json::assign(rd.read_string(), project.iri);
                                 auto s = read_status(rd, kProjectStatusNames, "`available` or `removed`");
                                 if (!s) return std::unexpected(s.error());
                                 project.status = static_cast<IndexProjectStatus>(*s);
                                 return {};
                               });
  if (!res) return std::unexpected(res.error());
  return project;
}

// Cases 0 to 4 follow kEntryFields, with the status as the default case. kpar_size goes through
// read_nonzero_u64, so an entry with size 0 fails the whole document. The digest is read as plain
// text, with no check of its form here.
json::Result<VersionEntry> deserialize_version_entry(json::Reader& reader) {
  VersionEntry entry;
  auto res = json::read_record(
      reader, "struct VersionEntry", kEntryFields, [&](size_t i, json::Reader& rd) -> json::Result<void> {
        switch (i) {
          case 0: return json::assign(rd.read_string(), entry.version);
          case 1: return json::assign(deserialize_usage_list(rd), entry.usage);
          case 2: return json::assign(read_nonzero_u64(rd), entry.kpar_size);
          case 3: return json::assign(rd.read_string(), entry.kpar_digest);
          default: {
            auto s = read_status(rd, kVersionStatusNames, "one of `available`, `yanked`, `removed`");
            if (!s) return std::unexpected(s.error());
            entry.status = static_cast<VersionStatus>(*s);
            return {};
          }
        }
      });
  if (!res) return std::unexpected(res.error());
  return entry;
}

json::Result<IndexJson> parse_index_json_text(std::string_view text) {
  return json::parse_document<IndexJson>(text, read_index_json);
}

json::Result<VersionsJson> parse_versions_json_text(std::string_view text) {
  return json::parse_document<VersionsJson>(text, read_versions_json);
}

// Chosen at compile time for each variant: one with an `fs` member takes the path from that error,
// the others, such as Json, hold their own. The reference points into this error and must not
// outlive it.
const std::filesystem::path& IndexFileError::path() const {
  return visit([](const auto& v) -> const std::filesystem::path& {
    if constexpr (requires { v.fs; })
      return v.fs.path();
    else
      return v.path;
  });
}

std::string IndexFileError::text_of(const Json& v) {
  return fmt::format("failed to parse `{}`: {}", display_path(v.path), v.json.message());
}

// The project list must already exist: a missing one gives NotFound. As read_list_file opens for
// writing too, a file without write permission fails here although only reading is done.
std::expected<IndexJson, IndexFileError> parse_index_json(const OwnedTree& dir, const std::filesystem::path& relative) {
  return read_list_file<IndexJson>(dir, relative, false, read_index_json);
}

// A missing version list is created, so this parse can change the disk: the empty file stays there
// even if the caller writes nothing afterwards. The directory above it is not created here.
std::expected<VersionsJson, IndexFileError> parse_versions_json(const OwnedTree& dir,
                                                                const std::filesystem::path& relative) {
  return read_list_file<VersionsJson>(dir, relative, true, read_versions_json);
}

// A project that is not removed is written with its `iri` alone, so an available one reads back
// through the default status. The text ends in one newline.
std::string to_pretty_json(const IndexJson& index) {
  json::Writer w(json::Writer::Style::Pretty);
  w.begin_object();
  w.key("projects");
  w.begin_array();
  for (const auto& p : index.projects) {
    w.begin_object();
    w.member("iri", p.iri);
    if (p.status == IndexProjectStatus::Removed) w.member("status", "removed");
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take() + '\n';
}

// Fields are written in the order of kEntryFields, with the entries in list order. Nothing is
// validated on the way out: a kpar_size of 0 would be written, yet refused by
// deserialize_version_entry on the next read.
std::string to_pretty_json(const VersionsJson& versions) {
  json::Writer w(json::Writer::Style::Pretty);
  w.begin_object();
  w.key("versions");
  w.begin_array();
  for (const auto& v : versions.versions) {
    w.begin_object();
    w.member("version", v.version);
    w.key("usage");
    w.begin_array();
    for (const auto& u : v.usage) serialize_usage(u, w);
    w.end_array();
    w.key("kpar_size");
    w.u64(v.kpar_size);
    w.member("kpar_digest", v.kpar_digest);
    // The status goes out in the lowercase spelling that read_status accepts: Yanked has index 1
    // and is written as "yanked", while Available writes no key at all.
    if (v.status != VersionStatus::Available) w.member("status", kVersionStatusNames[static_cast<size_t>(v.status)]);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take() + '\n';
}

}  // namespace kestro::model

// The error sums of index_documents.hpp, compiled here once.
template class kestro::ErrorSum<kestro::model::IndexFileError, kestro::model::IndexFileVariants>;
