/*
 * Turns the text of a lockfile into a validated Lock. parse_lock runs the stages in order: TOML
 * parsing, the version check, warnings for unknown keys, reading into records and validate_lock.
 * The first failing stage ends the run with its own LockfileError alternative. The version is
 * checked on the bare document, before any other content is looked at, so a file in another format
 * version is reported as such and not as a mismatch of fields. Unknown keys only cause warnings.
 */
#include "kestro/lock/lock_read.hpp"

#include <array>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/toml_parser.hpp"
#include "kestro/utils/toml_read.hpp"
#include "source_kinds.hpp"

namespace kestro::lock {

namespace {

using toml::Document;
using toml::NodeId;
using toml::Result;

// Keep in step with kProjectFields: a key added only there would be read and still warned about as
// unknown.
constexpr std::array<std::string_view, 7> kProjectKeys = {"name",        "publisher", "version", "exports",
                                                          "identifiers", "usages",    "sources"};
// The union of the keys of all source kinds. A known key that does not belong to the chosen kind
// causes no warning: a table with `editable` and `checksum` is read as editable and its checksum
// is dropped silently.
constexpr std::array<std::string_view, 10> kSourceKeys = {"editable",  "src_path",    "checksum",   "kpar_path",
                                                          "kpar_size", "kpar_digest", "remote_kpar", "index_kpar",
                                                          "remote_src", "remote_git"};

template <size_t N>
bool known(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// Stage 1 past the version check: a warning per key the format does not
// name, in document order.
void warn_unknown_keys(const Document& doc) {
  for (const toml::Entry& e : doc.entries(doc.root()))
    if (e.key != "lock_version" && e.key != "project")
      log::warn(log::targets::kLock, "unknown field `{}` in lockfile", e.key);
  const NodeId projects = doc.get(doc.root(), "project");
  if (projects == toml::kNoNode) return;
  const toml::Node& pn = doc.node(projects);
  // Only projects written as `[[project]]` tables are searched for unknown keys. Any other form
  // passes without warnings here and is left to read_lock.
  if (pn.kind != toml::Kind::Array || pn.array_form() != toml::ArrayForm::OfTables) return;
  for (NodeId table : doc.items(projects)) {
    if (doc.node(table).kind != toml::Kind::Table) continue;
    // The name may still be of any type at this stage, so the description uses `text` and not
    // `string_value`, which the rest of the code calls only after checking for a string.
    const NodeId name = doc.get(table, "name");
    const std::string description = name == toml::kNoNode
                                        ? std::string("project without name")
                                        : fmt::format("project with name `{}`", doc.text(name));
    for (const toml::Entry& e : doc.entries(table)) {
      if (!known(kProjectKeys, e.key))
        log::warn(log::targets::kLock, "unknown field `{}` in {} in lockfile", e.key, description);
      const toml::Node& value = doc.node(e.value);
      // Likewise, sources are searched only when they are an inline array, and in it only the
      // inline tables.
      if (e.key != "sources" || value.kind != toml::Kind::Array || value.array_form() != toml::ArrayForm::Inline)
        continue;
      for (NodeId source : doc.items(e.value)) {
        const toml::Node& sn = doc.node(source);
        if (sn.kind != toml::Kind::Table || sn.table_form() != toml::TableForm::Inline) continue;
        for (const toml::Entry& se : doc.entries(source))
          if (!known(kSourceKeys, se.key))
            log::warn(log::targets::kLock, "unknown field `{}` in source for {} in lockfile", se.key, description);
      }
    }
  }
}

// The text of `key` when the table holds it as a string.
const std::string_view* string_at(const Document& doc, NodeId table, std::string_view key, std::string_view& out) {
  const NodeId id = doc.get(table, key);
  // A missing key and a value of another type look the same to the caller, and `out` keeps its old
  // value in both cases.
  if (id == toml::kNoNode || doc.node(id).kind != toml::Kind::String) return nullptr;
  out = doc.string_value(id);
  return &out;
}

// An archive size: an integer from 1 up.
bool size_at(const Document& doc, NodeId table, std::uint64_t& out) {
  const NodeId id = doc.get(table, "kpar_size");
  if (id == toml::kNoNode || doc.node(id).kind != toml::Kind::Integer) return false;
  // The conversion gives nothing for an integer that does not fit 64 signed bits, so that case is
  // refused along with 0 and negative numbers. What is left casts to unsigned without loss.
  const auto v = doc.node(id).integer.to_i64();
  if (!v || *v < 1) return false;
  out = static_cast<std::uint64_t>(*v);
  return true;
}

// The seven kinds tried in their fixed order; the first that fits wins.
Result<Source> read_source(const Document& doc, NodeId id) {
  if (doc.node(id).kind == toml::Kind::Table) {
    std::string_view a, b, c;
    std::uint64_t size = 0;
    auto s = [&](std::string_view key, std::string_view& out) { return string_at(doc, id, key, out) != nullptr; };
    // The order decides when a table fits several kinds: one with both `editable` and `src_path`
    // is editable. A failed test may leave text in `a`, which does no harm because every later
    // test sets it again before it is used.
    if (s("editable", a)) return EditableSource{std::string(a)};
    if (s("src_path", a) && s("checksum", b)) return LocalSrcSource{std::string(a), std::string(b)};
    for (int kind = 0; kind < 3; ++kind) {
      constexpr std::string_view kKeys[] = {"kpar_path", "remote_kpar", "index_kpar"};
      // All three keys must fit. A table with `kpar_path` and `kpar_size = 0` is not refused at
      // this point but tried against the remaining kinds, and gets the general error below if none
      // fits.
      if (!(s(kKeys[kind], a) && size_at(doc, id, size) && s("kpar_digest", c))) continue;
      if (kind == 0) return LocalKparSource{std::string(a), size, std::string(c)};
      if (kind == 1) return RemoteKparSource{std::string(a), size, std::string(c)};
      return IndexKparSource{std::string(a), size, std::string(c)};
    }
    if (s("remote_src", a) && s("checksum", b)) return RemoteSrcSource{std::string(a), std::string(b)};
    if (s("remote_git", a)) return RemoteGitSource{std::string(a)};
  }
  return std::unexpected(toml::Error("data did not match any variant of untagged enum Source"));
}

// The position in this array is the field number that read_project switches on: publisher is 0 and
// sources, handled by the default case, is 6. Reordering the entries without the switch would
// store values in the wrong members.
constexpr toml::RecordField kProjectFields[] = {{"publisher"},  {"name", true}, {"version", true}, {"exports"},
                                                {"identifiers"}, {"usages"},     {"sources"}};
constexpr toml::Record kProjectRecord{"struct Project", kProjectFields, 3};

// The callback stores each field straight into `p`, which is handed out only if the whole record
// was read without error.
Result<Project> read_project(const Document& doc, NodeId id) {
  Project p;
  auto r = toml::read_record(doc, id, kProjectRecord, [&](size_t field, NodeId value) -> Result<void> {
    switch (field) {
      case 0: return toml::store(p.publisher, toml::read_string(doc, value));
      case 1: return toml::store(p.name, toml::read_string(doc, value));
      case 2: return toml::store(p.version, toml::read_string(doc, value));
      case 3: return toml::store(p.exports, toml::read_strings(doc, value));
      case 4: return toml::store(p.identifiers, toml::read_strings(doc, value));
      case 5: return toml::store(p.usages, toml::read_strings(doc, value));
      default:
        return toml::read_sequence(doc, value, [&](NodeId item) -> Result<void> {
          auto s = read_source(doc, item);
          if (!s) return std::unexpected(std::move(s.error()));
          p.sources.push_back(std::move(*s));
          return {};
        });
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return p;
}

// Positions matter here too: read_lock treats field 0 as the version and any other as the project
// list.
constexpr toml::RecordField kLockFields[] = {{"lock_version", true}, {"project"}};
constexpr toml::Record kLockRecord{"struct Lock", kLockFields, 1};

Result<Lock> read_lock(const Document& doc) {
  Lock lock;
  auto r = toml::read_record(doc, doc.root(), kLockRecord, [&](size_t field, NodeId value) -> Result<void> {
    if (field == 0) {
      auto v = toml::read_string(doc, value);
      if (!v) return std::unexpected(std::move(v.error()));
      lock.lock_version = std::move(*v);
      return {};
    }
    return toml::read_sequence(doc, value, [&](NodeId item) -> Result<void> {
      auto p = read_project(doc, item);
      if (!p) return std::unexpected(std::move(p.error()));
      lock.project.push_back(std::move(*p));
      return {};
    });
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return lock;
}

}  // namespace

std::expected<Lock, LockfileError> parse_lock(std::string_view text, toml::Excerpt excerpt) {
  auto doc = toml::parse(std::string(text));
  if (!doc) {
    // The excerpt setting has to be applied before the error is moved into the result.
    doc.error().excerpt(excerpt);
    return std::unexpected(LockfileError::TomlEdit{std::move(doc.error())});
  }
  const NodeId version = doc->get(doc->root(), "lock_version");
  // A version of the wrong type, such as `lock_version = 1`, ends here and is reported as missing,
  // not as unsupported.
  if (version == toml::kNoNode || doc->node(version).kind != toml::Kind::String)
    return std::unexpected(LockfileError::Version{std::nullopt});
  if (doc->string_value(version) != kLockVersion)
    return std::unexpected(LockfileError::Version{std::string(doc->string_value(version))});
  // Placed after the version check so that a file of another version does not bring a warning for
  // each key this version does not know.
  warn_unknown_keys(*doc);

  auto lock = read_lock(*doc);
  if (!lock) {
    // Errors from reading the records get the input text attached here, then the excerpt setting;
    // the parse errors above are given only the latter.
    lock.error().set_input(std::string(text));
    lock.error().excerpt(excerpt);
    return std::unexpected(LockfileError::Toml{std::move(lock.error())});
  }
  // The version test inside validate_lock cannot fail on this path, since the same constant was
  // compared above.
  if (auto v = validate_lock(*lock); !v) return std::unexpected(LockfileError::Validation{std::move(v.error())});
  return std::move(*lock);
}

}  // namespace kestro::lock
