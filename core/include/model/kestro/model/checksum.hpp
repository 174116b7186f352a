// Checksum maps of `.meta.json`, read and written as JSON; an entry and the
// algorithms it names are in checksum_entry.hpp.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestro/model/checksum_entry.hpp"
#include "kestro/model/record_names.hpp"
#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/ordered_map.hpp"

namespace kestro::model {

// File path to checksum entry, in document order.
using ChecksumMapRaw = OrderedMap<InterchangeProjectChecksumRaw>;

// The fields of a checksum entry: `value`, then `algorithm`.
inline constexpr json::Field kChecksumEntryFields[] = {{"value", true}, {"algorithm", true}};
inline constexpr json::RecordShape kChecksumEntryShape{"struct InterchangeProjectChecksumRaw", kChecksumEntryFields};

// A checksum entry whose texts are views.
struct ChecksumEntryView {
  std::string_view value;
  std::string_view algorithm;
};

// A checksum map read without a copy of its texts: views into the document
// (which must outlive the map), a text with escapes kept by the map itself.
struct ChecksumMapView {
  OrderedMap<ChecksumEntryView, std::string_view> map;
  std::deque<std::string> unescaped;
};

// Takes the entries of a checksum map as they are read, so that work on
// them starts before the whole map is read. The entries stay where the map
// keeps them: entry i is final once `arrived` has named more than i, and
// stays so while the map lives (the map the reader was given, which keeps
// them even when the read fails).
class ChecksumArrivals {
 public:
  using Entry = std::pair<std::string_view, ChecksumEntryView>;
  // Once, before the first entry: the entries will be entries[0..room-1].
  virtual void open(const Entry* entries, std::size_t room) = 0;
  // Entries 0..count-1 are read (called after each entry).
  virtual void arrived(std::size_t count) = 0;
  // No more entries are handed over, nor kept: a path came again (its entry
  // would change in place) or there was no room for an entry. The map read
  // is then not the document's.
  virtual void diverged() = 0;

 protected:
  ~ChecksumArrivals() = default;
};

// The value under `checksum`: null gives none, an object a map.
json::Result<std::optional<ChecksumMapRaw>> read_checksum_map(json::Reader& reader);
// The same map, its texts as views; the same failures.
json::Result<std::optional<ChecksumMapView>> read_checksum_map_view(json::Reader& reader);
// The same into `view`, which keeps what was read however the read ends,
// the entries handed to `arrivals` as they are read; whether there was a
// map (not null).
json::Result<bool> read_checksum_map_arriving(json::Reader& reader, ChecksumMapView& view, ChecksumArrivals& arrivals);
json::Result<InterchangeProjectChecksumRaw> read_checksum_entry(json::Reader& reader);

void write_checksum_map(const ChecksumMapRaw& map, json::Writer& writer);
// One member of a checksum map's object as write_checksum_map writes it.
void write_checksum_entry(std::string_view path, std::string_view value, std::string_view algorithm,
                          json::Writer& writer);
inline void write_checksum_entry(std::string_view path, const InterchangeProjectChecksumRaw& entry,
                                 json::Writer& writer) {
  write_checksum_entry(path, entry.value, entry.algorithm, writer);
}

}  // namespace kestro::model
