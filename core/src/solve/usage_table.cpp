/*
 * Stores each distinct usage of a run once and hands out a small number for it. The first usage of
 * an identifier is kept whole; later ones that differ only in their version requirement are kept
 * as packed comparators beside it. intern looks for an equal usage through a hash key and adds one
 * if there is none, and operator[] rebuilds the full usage from its number. Lists of numbers share
 * one arena and are referred to by offset and length.
 */
#include "kestro/solve/usage_table.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "kestro/utils/error.hpp"
#include "kestro/utils/hash_mix.hpp"

namespace kestro::solve {

using model::ResourceUsageG;

namespace {

using Resource = ResourceUsageG<iri::Iri, semver::VersionReq>;

}  // namespace

bool same_usage(const DependencyIdentifier::Target& a, const DependencyIdentifier::Target& b) {
  return a.identifier == b.identifier && a.usage.usage == b.usage.usage && a.usage.project_dir == b.usage.project_dir;
}

// A packed usage is rebuilt from a copy of `base`, so everything but the constraint must agree
// with it. Packed has no room for a pre-release tag, so a comparator carrying one rules packing
// out.
bool UsageTable::packable(const DependencyIdentifier::Target& usage, const DependencyIdentifier::Target& base) {
  const auto* own = std::get_if<Resource>(&usage.usage.usage);
  const auto* held = std::get_if<Resource>(&base.usage.usage);
  if (!own || !held || own->resource != held->resource || usage.usage.project_dir != base.usage.project_dir) return false;
  if (!own->version_constraint) return true;
  return std::ranges::all_of(own->version_constraint->comparators,
                             [](const semver::Comparator& c) { return c.pre.empty(); });
}

bool UsageTable::holds(const Held& h, const DependencyIdentifier::Target& usage) const {
  const DependencyIdentifier::Target& whole = whole_[h.whole];
  if (h.form == Form::Whole) return same_usage(whole, usage);
  if (!packable(usage, whole)) return false;
  const auto& constraint = std::get<Resource>(usage.usage.usage).version_constraint;
  if (h.form == Form::Unconstrained) return !constraint;
  // Equal counts are required before the loop, which reads both comparator lists by the same
  // index.
  if (!constraint || constraint->comparators.size() != h.count) return false;
  for (std::uint32_t k = 0; k < h.count; ++k) {
    const Packed& p = packed_[h.first + k];
    const semver::Comparator& c = constraint->comparators[k];
    if (c.op != p.op || c.major != p.major || c.minor.has_value() != p.has_minor ||
        c.patch.has_value() != p.has_patch || (p.has_minor && *c.minor != p.minor) ||
        (p.has_patch && *c.patch != p.patch))
      return false;
  }
  return true;
}

// Leaves out the project directory and pre-release tags, so different usages may share a key;
// `holds` makes the final decision. Whatever is hashed here must be equal for equal usages, or
// intern would store duplicates.
std::uint64_t UsageTable::key_of(const DependencyIdentifier::Target& usage) {
  std::uint64_t h = std::hash<std::string_view>{}(usage.identifier);
  const auto mix = [&h](std::uint64_t v) { h = hash_mix(h, v); };
  const auto* resource = std::get_if<Resource>(&usage.usage.usage);
  if (!resource) {
    mix(1);
  } else if (!resource->version_constraint) {
    mix(2);
  } else {
    mix(3);
    for (const semver::Comparator& c : resource->version_constraint->comparators) {
      mix(static_cast<std::uint64_t>(c.op));
      mix(c.major);
      // Adding one keeps an absent component apart from a zero: no minor mixes 0, minor 0 mixes 1.
      mix(c.minor ? *c.minor + 1 : 0);
      mix(c.patch ? *c.patch + 1 : 0);
    }
  }
  return h;
}

semver::VersionReq UsageTable::unpacked(const Held& h) const {
  semver::VersionReq req;
  req.comparators.reserve(h.count);
  for (std::uint32_t k = 0; k < h.count; ++k) {
    const Packed& p = packed_[h.first + k];
    semver::Comparator& c = req.comparators.emplace_back();
    c.op = p.op;
    c.major = p.major;
    if (p.has_minor) c.minor = p.minor;
    if (p.has_patch) c.patch = p.patch;
  }
  return req;
}

UsageTable::Id UsageTable::intern(DependencyIdentifier::Target usage) {
  auto it = by_identifier_.find(usage.identifier);
  const std::uint64_t key = key_of(usage);
  if (it != by_identifier_.end()) {
    // The first held alike, in the order they were held.
    std::optional<Id> first;
    const auto [from, to] = by_key_.equal_range(key);
    for (auto k = from; k != to; ++k)
      if ((!first || k->second < *first) && holds(held_[k->second], usage)) first = k->second;
    // Equal keys come in no order to rely on, so the loop has looked for the smallest number.
    if (first) return *first;
  }
  // Checked before narrowing, so that a number never wraps round to one already given out.
  if (held_.size() >= static_cast<std::size_t>(static_cast<Id>(-1))) internal_error("too many distinct usages in one run");
  const auto id = static_cast<Id>(held_.size());
  Held h;
  // The identifier's first usage is held whole; a later one beside it
  // when it differs in its requirement alone.
  if (it != by_identifier_.end() && packable(usage, whole_[held_[it->second.first].whole])) {
    h.whole = held_[it->second.first].whole;
    const auto& constraint = std::get<Resource>(usage.usage.usage).version_constraint;
    h.form = constraint ? Form::Constrained : Form::Unconstrained;
    if (constraint) {
      // Taken before the comparators are appended, so it marks where this usage's own run begins.
      h.first = static_cast<std::uint32_t>(packed_.size());
      h.count = static_cast<std::uint32_t>(constraint->comparators.size());
      for (const semver::Comparator& c : constraint->comparators)
        packed_.push_back(Packed{c.major, c.minor.value_or(0), c.patch.value_or(0), c.op, c.minor.has_value(),
                                 c.patch.has_value()});
    }
  } else {
    h.whole = static_cast<std::uint32_t>(whole_.size());
    whole_.push_back(std::move(usage));
  }
  // The identifier is read from `whole_` because a usage new to the table has just been moved
  // there. Identifiers are numbered from 0 in order of first appearance.
  if (it == by_identifier_.end())
    it = by_identifier_.emplace(whole_[h.whole].identifier, Named{static_cast<std::uint32_t>(by_identifier_.size()), id})
             .first;
  h.identifier = it->second.identifier;
  held_.push_back(h);
  by_key_.emplace(key, id);
  return id;
}

// Returns a fresh value, not a reference, since a packed usage exists nowhere in full.
DependencyIdentifier::Target UsageTable::operator[](Id id) const {
  const Held& h = held_[id];
  DependencyIdentifier::Target out = whole_[h.whole];
  if (h.form == Form::Whole) return out;
  auto& constraint = std::get<Resource>(out.usage.usage).version_constraint;
  if (h.form == Form::Unconstrained) constraint.reset();
  else constraint = unpacked(h);
  return out;
}

UsageTable::List UsageTable::add_list(std::span<const Id> usages) {
  // Offset and length are stored in 32 bits, so the total is checked before either is narrowed.
  if (arena_.size() + usages.size() > static_cast<std::size_t>(static_cast<std::uint32_t>(-1)))
    internal_error("too many usages in one run");
  const List list{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(usages.size())};
  arena_.insert(arena_.end(), usages.begin(), usages.end());
  return list;
}

}  // namespace kestro::solve
