/*
 * Defines the order of sources and projects in a lock and uses it to bring a lock into a canonical
 * form, so that the order in which entries were gathered matters less to the result. Sources
 * compare by kind, location, size and digest; projects by name, exports, identifiers and version.
 * canonicalize_lock must sort the lists inside the projects first, because the project comparison
 * reads them.
 */
#include "kestro/lock/lock_order.hpp"

#include <algorithm>
#include <string_view>

#include "kestro/utils/path_parts.hpp"
#include "source_kinds.hpp"

namespace kestro::lock {

namespace {

std::strong_ordering compare_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare orders as unsigned bytes
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// A list that is a prefix of the other comes first: {"a"} sorts before {"a", "b"}, and an empty
// list before both.
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), compare_text);
}

// The fields of a source in comparison order.
struct Fields {
  // The views point into the Source they were taken from, which must outlive this struct.
  std::string_view location;
  bool location_is_path;
  std::uint64_t size;
  std::string_view digest;
};

// Kinds without a size or digest fill in 0 and an empty view. Two sources of the same kind then
// tie on that field and the comparison moves on.
Fields fields_of(const Source& s) {
  return std::visit(
      [](const auto& v) -> Fields {
        using S = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<S, EditableSource>) return {v.editable, true, 0, {}};
        if constexpr (std::is_same_v<S, LocalSrcSource>) return {v.src_path, true, 0, v.checksum};
        if constexpr (std::is_same_v<S, LocalKparSource>) return {v.kpar_path, true, v.kpar_size, v.kpar_digest};
        if constexpr (std::is_same_v<S, RemoteKparSource>) return {v.remote_kpar, false, v.kpar_size, v.kpar_digest};
        if constexpr (std::is_same_v<S, IndexKparSource>) return {v.index_kpar, false, v.kpar_size, v.kpar_digest};
        if constexpr (std::is_same_v<S, RemoteSrcSource>) return {v.remote_src, false, 0, v.checksum};
        if constexpr (std::is_same_v<S, RemoteGitSource>) return {v.remote_git, false, 0, {}};
      },
      s);
}

void lower_ascii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void lower_digest(Source& s) {
  std::visit(
      [](auto& v) {
        if constexpr (requires { v.kpar_digest; }) lower_ascii(v.kpar_digest);
        if constexpr (requires { v.checksum; }) lower_ascii(v.checksum);
      },
      s);
}

}  // namespace

std::strong_ordering compare_lock_sources(const Source& a, const Source& b) {
  // The variant index decides first, so the order of the alternatives in Source is part of the
  // canonical order. Past this line both sides have the same kind, which is why
  // `fa.location_is_path` can speak for both.
  if (auto k = a.index() <=> b.index(); k != 0) return k;
  const Fields fa = fields_of(a), fb = fields_of(b);
  if (auto l = fa.location_is_path ? compare_paths(fa.location, fb.location) : compare_text(fa.location, fb.location);
      l != 0)
    return l;
  if (auto s = fa.size <=> fb.size; s != 0) return s;
  return compare_text(fa.digest, fb.digest);
}

// Publisher, usages and sources take no part. Projects that differ only in those compare equal,
// and the stable sort leaves them in their input order.
std::strong_ordering compare_lock_projects(const Project& a, const Project& b) {
  if (auto c = compare_text(a.name, b.name); c != 0) return c;
  if (auto c = compare_lists(a.exports, b.exports); c != 0) return c;
  if (auto c = compare_lists(a.identifiers, b.identifiers); c != 0) return c;
  return compare_text(a.version, b.version);
}

Lock canonicalize_lock(Lock lock) {
  auto text_less = [](const std::string& a, const std::string& b) { return compare_text(a, b) < 0; };
  // Identifiers are left unsorted on purpose of their meaning: the first one is the key under
  // which prune_lock and validate_lock know the project.
  for (Project& p : lock.project) {
    std::stable_sort(p.exports.begin(), p.exports.end(), text_less);
    std::stable_sort(p.usages.begin(), p.usages.end(), text_less);
    std::stable_sort(p.sources.begin(), p.sources.end(),
                     [](const Source& a, const Source& b) { return compare_lock_sources(a, b) < 0; });
  }
  std::stable_sort(lock.project.begin(), lock.project.end(),
                   [](const Project& a, const Project& b) { return compare_lock_projects(a, b) < 0; });
  // Runs after the sorts, so sources were ordered by their digests as given, where "A" comes
  // before "a".
  for (Project& p : lock.project)
    for (Source& s : p.sources) lower_digest(s);
  return lock;
}

}  // namespace kestro::lock
