// Folding several numbers into one hash: each value is spread over the
// seed's bits, so lookups keyed by a few numbers together (a package, a
// dependency, a set's bounds) land apart.
#pragma once

#include <cstdint>

namespace kestro {

constexpr std::uint64_t hash_mix(std::uint64_t seed, std::uint64_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace kestro
