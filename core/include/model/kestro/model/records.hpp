// The two records of an interchange project: the information record
// (`.project.json`) and the metadata record (`.meta.json`), as read and as
// written. Reading takes every value as it stands; validation is separate.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/model/checksum.hpp"
#include "kestro/model/record_names.hpp"
#include "kestro/model/record_types.hpp"
#include "kestro/model/usage.hpp"
#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/ordered_map.hpp"
#include "kestro/utils/sha256.hpp"

namespace kestro::model {

// The fields of the two records, numbered in this order by their readers.
inline constexpr json::Field kProjectInfoFields[] = {
    {"name", true},         {"publisher"}, {"description"}, {"version", true},  {"license"},
    {"maintainer", false, true}, {"website"}, {"topic", false, true}, {"usage", false, true},
};
inline constexpr json::Field kProjectMetaFields[] = {
    {"index", true}, {"created", true}, {"metamodel"}, {"includesDerived"}, {"includesImplied"}, {"checksum"},
};
inline constexpr json::RecordShape kProjectInfoShape{"struct InterchangeProjectInfoG", kProjectInfoFields};
inline constexpr json::RecordShape kProjectMetaShape{"struct InterchangeProjectMetadataG", kProjectMetaFields};

// Reads a whole document (only whitespace may follow the record).
json::Result<InterchangeProjectInfoRaw> parse_project_info(std::string_view json);
json::Result<InterchangeProjectMetadataRaw> parse_project_meta(std::string_view json);
// Only the checksum map of a metadata document, read as parse_project_meta
// reads it (the same member, in object or array form), its texts views into
// `json`; the other members are skipped unread, so that a document this
// accepts may still fail parse_project_meta. None when the document has no
// checksum map.
json::Result<std::optional<ChecksumMapView>> parse_project_meta_checksum(std::string_view json);
// The same into `view`, which keeps what was read however the read ends,
// the map's entries handed to `arrivals` as they are read (see
// ChecksumArrivals); whether the document has a checksum map.
json::Result<bool> parse_project_meta_checksum_arriving(std::string_view json, ChecksumMapView& view,
                                                        ChecksumArrivals& arrivals);
// parse_project_meta with the checksum map passed over unread (its syntax
// checked) and left absent: for a document whose map
// parse_project_meta_checksum reads, the same record but that map, or the
// same failure.
json::Result<InterchangeProjectMetadataRaw> parse_project_meta_but_checksum(std::string_view json);

// Reads one record at the reader's position (for documents that embed one).
json::Result<InterchangeProjectInfoRaw> read_project_info(json::Reader& reader);
json::Result<InterchangeProjectMetadataRaw> read_project_meta(json::Reader& reader);

// Writes a record into a writer of either layout: keys in declaration order,
// absent optionals and empty lists left out; `index` always, `checksum`
// whenever present.
void write_project_info_json(const InterchangeProjectInfoRaw& info, json::Writer& writer);
void write_project_meta_json(const InterchangeProjectMetadataRaw& meta, json::Writer& writer);

// The pretty layout followed by one line feed: the bytes of the record files.
std::string to_pretty_json(const InterchangeProjectInfoRaw& info);
std::string to_pretty_json(const InterchangeProjectMetadataRaw& meta);

// to_pretty_json of `info` with the members of `previous` (the document it
// replaces) that no field of the record names kept, with their values: each
// after the record member it followed there, the ones before any at the
// start. Without such members the bytes are those of to_pretty_json.
std::string to_pretty_json(const InterchangeProjectInfoRaw& info, const json::Object& previous);

// The canonical digest of a project's records in two steps, so that all
// that comes before the metadata's checksum map (the last member of the
// compact metadata text) can be digested while the map is still being
// computed.
class CanonicalDigest {
 public:
  // Digests the compact info text and the compact metadata text up to its
  // checksum map; `meta.checksum` is not looked at.
  CanonicalDigest(const InterchangeProjectInfoRaw& info, const InterchangeProjectMetadataRaw& meta);
  // The whole digest, with `checksum` as the metadata's checksum map.
  std::array<unsigned char, 32> finish(const std::optional<ChecksumMapRaw>& checksum);

  // The same digest with the checksum map's compact text given in pieces
  // as it is written (its object begun, then each member as
  // write_checksum_entry writes it, then its end): `checksum_piece` for
  // each piece in order, then `finish_pieces`. Digesting a piece needs
  // neither the rest nor the map, so a long map is digested while it is
  // still being made.
  void checksum_piece(std::string_view text);
  std::array<unsigned char, 32> finish_pieces();

 private:
  // Digests what `meta_` wrote past what is digested already.
  void hash_written(std::size_t hashed);

  json::Writer meta_;
  Sha256 hash_;
  bool in_checksum_ = false;
};

// SHA-256 of the compact info text immediately followed by the compact
// metadata text.
std::array<unsigned char, 32> canonical_project_digest(const InterchangeProjectInfoRaw& info,
                                                       const InterchangeProjectMetadataRaw& meta);
std::string canonical_project_digest_hex(const InterchangeProjectInfoRaw& info,
                                         const InterchangeProjectMetadataRaw& meta);

}  // namespace kestro::model
