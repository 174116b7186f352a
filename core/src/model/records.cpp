/*
 * Turns the project info and metadata records into JSON and back, and computes a digest over their
 * written form. Reading goes through one callback per record, which receives a member's position
 * in the record's shape and fills the matching field. The checksum map can be read together with
 * the metadata, passed over, or read alone. Writing leaves absent optionals and empty lists out.
 * `CanonicalDigest` hashes what these same writers produce, so a change in member order or
 * omission rules changes digests as well.
 */
#include "kestro/model/records.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "kestro/utils/sha256.hpp"

namespace kestro::model {

namespace {

// Counts the members first to reserve space, then reads them from the same reader, so the count
// must not move its position. When a key comes to the callback twice, the later path replaces the
// earlier one.
json::Result<OrderedMap<std::string>> read_index(json::Reader& r) {
  OrderedMap<std::string> index;
  index.reserve(json::count_members(r));
  auto res = json::read_map(r, "a map", [&](std::string key, json::Reader& rd) -> json::Result<void> {
    auto path = rd.read_string();
    if (!path) return std::unexpected(path.error());
    index.insert_or_assign(std::move(key), std::move(*path));
    return {};
  });
  if (!res) return std::unexpected(res.error());
  return index;
}

// An empty list writes no key, so on output it cannot be told from a list that was never given.
void write_string_list(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(key);
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

void write_optional(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) w.member(key, *value);
}

// Only absence drops the member; a present `false` is written as `false`.
void write_optional(json::Writer& w, std::string_view key, const std::optional<bool>& value) {
  if (value) {
    w.key(key);
    w.boolean(*value);
  }
}

}  // namespace

json::Result<InterchangeProjectInfoRaw> read_project_info(json::Reader& reader) {
  InterchangeProjectInfoRaw info;
  // The case numbers are positions in `kProjectInfoShape`. Reordering or inserting a field there
  // without renumbering here would put values into the wrong members.
  auto r = json::read_record(reader, kProjectInfoShape, [&](size_t i, json::Reader& rd) -> json::Result<void> {
    switch (i) {
      case 0: return json::assign(rd.read_string(), info.name);
      case 1: return json::assign(rd.read_optional_string(), info.publisher);
      case 2: return json::assign(rd.read_optional_string(), info.description);
      case 3: return json::assign(rd.read_string(), info.version);
      case 4: return json::assign(rd.read_optional_string(), info.license);
      case 5: return json::assign(json::read_string_list(rd), info.maintainer);
      case 6: return json::assign(rd.read_optional_string(), info.website);
      case 7: return json::assign(json::read_string_list(rd), info.topic);
      default: return json::assign(deserialize_usage_list(rd), info.usage);
    }
  });
  if (!r) return std::unexpected(r.error());
  return info;
}

namespace {

// The metadata record at the reader's position; without `with_checksum` its
// checksum map is passed over unread (its syntax checked) and left absent.
json::Result<InterchangeProjectMetadataRaw> read_project_meta_fields(json::Reader& reader, bool with_checksum) {
  InterchangeProjectMetadataRaw meta;
  auto r = json::read_record(reader, kProjectMetaShape, [&](size_t i, json::Reader& rd) -> json::Result<void> {
    switch (i) {
      case 0: return json::assign(read_index(rd), meta.index);
      case 1: return json::assign(rd.read_string(), meta.created);
      case 2: return json::assign(rd.read_optional_string(), meta.metamodel);
      case 3: return json::assign(rd.read_optional_bool(), meta.includes_derived);
      case 4: return json::assign(rd.read_optional_bool(), meta.includes_implied);
      default:
        if (!with_checksum) return rd.skip_value();
        return json::assign(read_checksum_map(rd), meta.checksum);
    }
  });
  if (!r) return std::unexpected(r.error());
  return meta;
}

}  // namespace

json::Result<InterchangeProjectMetadataRaw> read_project_meta(json::Reader& reader) {
  return read_project_meta_fields(reader, true);
}

namespace {
// Whether the metadata document `text` has a checksum map, read by
// `read_map(reader)` (which says whether there was one); the other members
// are skipped unread.
template <typename ReadMap>
json::Result<bool> read_meta_checksum(std::string_view text, ReadMap&& read_map) {
  return json::parse_document<bool>(text, [&](json::Reader& reader) -> json::Result<bool> {
    bool present = false;
    auto r = json::read_record(reader, kProjectMetaShape, [&](size_t i, json::Reader& rd) -> json::Result<void> {
      // Relies on the checksum being the last metadata field, as does the `default` branch of
      // `read_project_meta_fields`, where it follows positions 0 to 4. A field added after it
      // would break both.
      if (i != std::size(kProjectMetaFields) - 1) return rd.skip_value();
      return json::assign(read_map(rd), present);
    });
    if (!r) return std::unexpected(r.error());
    return present;
  });
}
}  // namespace

// The result is empty both when the member is missing and when its reader finds no map in it. The
// flag from `read_meta_checksum` is needed here only for its error, since `checksum` already
// carries the answer.
json::Result<std::optional<ChecksumMapView>> parse_project_meta_checksum(std::string_view text) {
  std::optional<ChecksumMapView> checksum;
  auto present = read_meta_checksum(text, [&](json::Reader& rd) -> json::Result<bool> {
    auto read = read_checksum_map_view(rd);
    if (!read) return std::unexpected(read.error());
    checksum = std::move(*read);
    return checksum.has_value();
  });
  if (!present) return std::unexpected(present.error());
  return checksum;
}

// Fills the caller's `view` and `arrivals` while the document is still being parsed and returns
// whether there was a map. An error further on in the text comes after the map has been delivered,
// so nothing taken from them is final until this returns a value.
json::Result<bool> parse_project_meta_checksum_arriving(std::string_view text, ChecksumMapView& view,
                                                        ChecksumArrivals& arrivals) {
  return read_meta_checksum(text, [&](json::Reader& rd) { return read_checksum_map_arriving(rd, view, arrivals); });
}

json::Result<InterchangeProjectInfoRaw> parse_project_info(std::string_view text) {
  return json::parse_document<InterchangeProjectInfoRaw>(text, [](json::Reader& r) { return read_project_info(r); });
}

json::Result<InterchangeProjectMetadataRaw> parse_project_meta(std::string_view text) {
  return json::parse_document<InterchangeProjectMetadataRaw>(text, [](json::Reader& r) { return read_project_meta(r); });
}

// Goes with the two checksum-only parsers above, for a caller that handles the map separately. An
// absent `checksum` in the result therefore does not mean that the document had none.
json::Result<InterchangeProjectMetadataRaw> parse_project_meta_but_checksum(std::string_view text) {
  return json::parse_document<InterchangeProjectMetadataRaw>(
      text, [](json::Reader& r) { return read_project_meta_fields(r, false); });
}

// `name` and `version` are written even when empty. The order of these calls is the order of
// members in the text, and so is part of the digest.
void write_project_info_json(const InterchangeProjectInfoRaw& info, json::Writer& w) {
  w.begin_object();
  w.member("name", info.name);
  write_optional(w, "publisher", info.publisher);
  write_optional(w, "description", info.description);
  w.member("version", info.version);
  write_optional(w, "license", info.license);
  write_string_list(w, "maintainer", info.maintainer);
  write_optional(w, "website", info.website);
  write_string_list(w, "topic", info.topic);
  if (!info.usage.empty()) {
    w.key("usage");
    w.begin_array();
    for (const auto& u : info.usage) serialize_usage(u, w);
    w.end_array();
  }
  w.end_object();
}

namespace {

// The metadata object up to its checksum map, left open. Unless `piece` is
// nullptr, `piece(text)` is handed the text written so far (which the writer
// then forgets) each time it grows past a piece's size, so that a long
// index need not be held whole.

template <typename Piece>
void write_meta_before_checksum(const InterchangeProjectMetadataRaw& meta, json::Writer& w, Piece&& piece) {
  w.begin_object();
  w.key("index");
  w.begin_object();
  for (const auto& [symbol, path] : meta.index) {
    w.member(symbol, path);
    // Runs after a whole member, so a piece never ends inside one. `Piece` is `std::nullptr_t`
    // only for a `nullptr` passed directly; a named null variable would deduce a reference and
    // fail this test.
    if constexpr (!std::is_null_pointer_v<Piece>) w.hand_over_past(piece);
  }
  w.end_object();
  w.member("created", meta.created);
  write_optional(w, "metamodel", meta.metamodel);
  write_optional(w, "includesDerived", meta.includes_derived);
  write_optional(w, "includesImplied", meta.includes_implied);
}

// The rest of the metadata object: its checksum map, when there is one.
void write_meta_checksum(const std::optional<ChecksumMapRaw>& checksum, json::Writer& w) {
  if (checksum) {
    w.key("checksum");
    write_checksum_map(*checksum, w);
  }
  w.end_object();
}

}  // namespace

void write_project_meta_json(const InterchangeProjectMetadataRaw& meta, json::Writer& w) {
  // Without a piece callback the writer keeps the whole text, which `to_pretty_json` later takes
  // from it.
  write_meta_before_checksum(meta, w, nullptr);
  write_meta_checksum(meta.checksum, w);
}

std::string to_pretty_json(const InterchangeProjectInfoRaw& info) {
  json::Writer w(json::Writer::Style::Pretty);
  write_project_info_json(info, w);
  return w.take() + '\n';
}

std::string to_pretty_json(const InterchangeProjectMetadataRaw& meta) {
  json::Writer w(json::Writer::Style::Pretty);
  write_project_meta_json(meta, w);
  return w.take() + '\n';
}

// Writes `info` while keeping the members of `previous` that the record does not know. Values of
// known members come from `info` alone; `previous` only decides where the unknown ones go, each
// after the nearest known member before it that is still written. With `name`, `x`, `version`
// before and `name`, `version` now, `name` sets the anchor to 1, `x` is inserted there and moves
// it to 2, and `version` is then found at 2.
std::string to_pretty_json(const InterchangeProjectInfoRaw& info, const json::Object& previous) {
  auto known = [](std::string_view key) {
    return std::ranges::any_of(kProjectInfoFields, [&](const json::Field& f) { return f.name == key; });
  };
  const json::Object before = json::normalized(previous);
  if (std::ranges::all_of(before.members(), [&](const auto& m) { return known(m.first); }))
    return to_pretty_json(info);
  json::Writer compact(json::Writer::Style::Compact);
  write_project_info_json(info, compact);
  // The record is written and read back to get it as an object into which members can be inserted.
  const std::string fresh_text = compact.take();
  json::Reader reader(fresh_text);
  auto fresh = reader.read_value();
  if (!fresh || !fresh->as_object()) internal_error("the info record writer wrote no JSON object");
  json::Object merged = *fresh->as_object();
  auto& out = merged.members();
  std::size_t anchor = 0;  // where the next kept member goes
  for (const auto& [key, value] : before.members()) {
    if (!known(key)) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(anchor++), {key, value});
      continue;
    }
    auto at = std::ranges::find(out, key, [](const json::Object::Member& m) -> const std::string& { return m.first; });
    // A known member that `info` no longer writes leaves the anchor alone, so unknown members
    // after it stay behind the last one found.
    if (at != out.end()) anchor = static_cast<std::size_t>(at - out.begin()) + 1;
  }
  json::Writer pretty(json::Writer::Style::Pretty);
  pretty.value(json::Value(std::move(merged)));
  return pretty.take() + '\n';
}

// Hashes the info text and, directly after it, the metadata up to its checksum, leaving that
// object open. Exactly one ending must follow: `finish`, or `checksum_piece` calls closed by
// `finish_pieces`.
CanonicalDigest::CanonicalDigest(const InterchangeProjectInfoRaw& info, const InterchangeProjectMetadataRaw& meta) {
  json::Writer wi;
  write_project_info_json(info, wi);
  hash_.update(wi.str());
  write_meta_before_checksum(meta, meta_, [&](std::string_view piece) { hash_.update(piece); });
  // The callback has hashed only the pieces handed over; this adds what the writer still holds.
  hash_.update(meta_.str());
}

// `meta_` keeps text that is already hashed, so callers note its size before writing and pass it
// here, lest the same bytes be hashed twice.
void CanonicalDigest::hash_written(std::size_t hashed) { hash_.update(std::string_view(meta_.str()).substr(hashed)); }

std::array<unsigned char, 32> CanonicalDigest::finish(const std::optional<ChecksumMapRaw>& checksum) {
  const std::size_t hashed = meta_.str().size();
  write_meta_checksum(checksum, meta_);
  hash_written(hashed);
  return hash_.finish();
}

// Takes the checksum map's JSON text in parts and hashes it without storing it in `meta_`, which
// receives only the key. For the digest to equal that of `finish`, the parts joined together must
// be exactly what `write_checksum_map` would write.
void CanonicalDigest::checksum_piece(std::string_view text) {
  if (!in_checksum_) {
    const std::size_t hashed = meta_.str().size();
    meta_.key("checksum");
    hash_written(hashed);
    in_checksum_ = true;
  }
  hash_.update(text);
}

std::array<unsigned char, 32> CanonicalDigest::finish_pieces() {
  // An empty piece hashes no text of its own but makes sure the key has been written. This route
  // thus hashes the key in every case; a record without a checksum map belongs to `finish` with an
  // empty optional.
  checksum_piece({});
  const std::size_t hashed = meta_.str().size();
  meta_.end_object();
  hash_written(hashed);
  return hash_.finish();
}

std::array<unsigned char, 32> canonical_project_digest(const InterchangeProjectInfoRaw& info,
                                                       const InterchangeProjectMetadataRaw& meta) {
  return CanonicalDigest(info, meta).finish(meta.checksum);
}

std::string canonical_project_digest_hex(const InterchangeProjectInfoRaw& info,
                                         const InterchangeProjectMetadataRaw& meta) {
  return to_hex(canonical_project_digest(info, meta));
}

}  // namespace kestro::model
