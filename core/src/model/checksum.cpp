#include "kestro/model/checksum.hpp"

#include <type_traits>

namespace kestro::model {

namespace {

// One entry as read_checksum_entry reads it, its texts made by `keep(view)`
// (views valid until the next string is read).
template <typename Entry, typename Keep>
json::Result<Entry> read_entry_kept(json::Reader& reader, Keep& keep) {
  Entry entry;
  auto r = json::read_record(reader, kChecksumEntryShape,
                             [&](size_t i, json::Reader& rd) -> json::Result<void> {
                               auto s = rd.read_string_view();
                               if (!s) return std::unexpected(s.error());
                               (i == 0 ? entry.value : entry.algorithm) = keep(*s);
                               return {};
                             });
  if (!r) return std::unexpected(r.error());
  return entry;
}

// The value under `checksum` into `map` (none for null), keys and texts
// made by `keep(view)`.
template <typename Map, typename Keep>
json::Result<bool> read_map_kept(json::Reader& reader, Map& map, Keep&& keep) {
  auto null = reader.read_null();
  if (!null) return std::unexpected(null.error());
  if (*null) return false;
  map.reserve(json::count_members(reader));
  auto r = json::read_map_view(reader, "a map", [&](std::string_view key, json::Reader& rd) -> json::Result<void> {
    auto path = keep(key);
    using Entry = std::remove_cvref_t<decltype(*map.find(key))>;
    auto entry = read_entry_kept<Entry>(rd, keep);
    if (!entry) return std::unexpected(entry.error());
    map.insert_or_assign(std::move(path), std::move(*entry));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return true;
}

std::string copied(std::string_view text) { return std::string(text); }

// A map of views that hands its entries to `arrivals` as they come, as
// long as each adds an entry within the room the map was given (once).
struct ArrivingMap {
  OrderedMap<ChecksumEntryView, std::string_view>& map;
  ChecksumArrivals& arrivals;
  size_t room = 0;
  bool opened = false;
  bool diverged = false;

  void reserve(size_t count) {
    if (opened) return diverge();
    opened = true;
    map.reserve(count);
    room = count;
    arrivals.open(map.entries().data(), room);
  }
  const ChecksumEntryView* find(std::string_view key) const { return map.find(key); }
  void insert_or_assign(std::string_view path, ChecksumEntryView entry) {
    if (diverged) return;
    if (map.size() == room || !map.try_insert(path, entry)) return diverge();
    arrivals.arrived(map.size());
  }
  void diverge() {
    if (!diverged) arrivals.diverged();
    diverged = true;
  }
};

// The map under `checksum` into `view` (false for null), through `map`:
// the view's own map or one that hands its entries over.
template <typename Map>
json::Result<bool> read_view_into(json::Reader& reader, ChecksumMapView& view, Map& map) {
  return read_map_kept(reader, map, [&](std::string_view text) {
    if (reader.in_input(text)) return text;
    return std::string_view(view.unescaped.emplace_back(text));
  });
}

}  // namespace

json::Result<InterchangeProjectChecksumRaw> read_checksum_entry(json::Reader& reader) {
  return read_entry_kept<InterchangeProjectChecksumRaw>(reader, copied);
}

json::Result<std::optional<ChecksumMapRaw>> read_checksum_map(json::Reader& reader) {
  ChecksumMapRaw map;
  auto read = read_map_kept(reader, map, copied);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<ChecksumMapRaw>();
  return std::optional<ChecksumMapRaw>(std::move(map));
}

json::Result<std::optional<ChecksumMapView>> read_checksum_map_view(json::Reader& reader) {
  ChecksumMapView view;
  auto read = read_view_into(reader, view, view.map);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<ChecksumMapView>();
  return std::optional<ChecksumMapView>(std::move(view));
}

json::Result<bool> read_checksum_map_arriving(json::Reader& reader, ChecksumMapView& view, ChecksumArrivals& arrivals) {
  ArrivingMap arriving{view.map, arrivals};
  return read_view_into(reader, view, arriving);
}

void write_checksum_map(const ChecksumMapRaw& map, json::Writer& w) {
  w.begin_object();
  for (const auto& [path, entry] : map) write_checksum_entry(path, entry, w);
  w.end_object();
}

void write_checksum_entry(std::string_view path, std::string_view value, std::string_view algorithm,
                          json::Writer& w) {
  w.key(path);
  w.begin_object();
  w.member("value", value);
  w.member("algorithm", algorithm);
  w.end_object();
}

}  // namespace kestro::model
