// Numbers by address: the packages a run holds, looked up by where they
// lie. One array of (address, number) slots with open addressing, so a
// lookup reads one or two neighbouring slots of a table that stays in
// cache, where a node-based map puts every entry apart in memory. Entries
// are only added; the table doubles when half full.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <utility>
#include <vector>

namespace kestro::solve {

template <typename T>
class AddressIndex {
 public:
  explicit AddressIndex(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) : slots_(memory) {}

  // The number held for `key`, or null.
  const std::uint32_t* find(const T* key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (!slots_[i].key) return nullptr;
    }
  }
  // The number held for `key`, and whether it was added now as `value`.
  std::pair<std::uint32_t, bool> try_emplace(const T* key, std::uint32_t value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t i = home(key);
    for (; slots_[i].key; i = (i + 1) & mask())
      if (slots_[i].key == key) return {slots_[i].value, false};
    slots_[i] = Slot{key, value};
    ++size_;
    return {value, true};
  }
  std::size_t size() const { return size_; }
  void clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  struct Slot {
    const T* key = nullptr;
    std::uint32_t value = 0;
  };
  std::size_t mask() const { return slots_.size() - 1; }
  // Objects lie at least a few bytes apart, so the low bits say little:
  // a multiplicative hash spreads the rest over the table.
  std::size_t home(const T* key) const {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(slots_.size())));
  }
  void grow() {
    std::pmr::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()), slots_.get_allocator());
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.key) {
        std::size_t i = home(s.key);
        while (slots_[i].key) i = (i + 1) & mask();
        slots_[i] = s;
      }
  }

  std::pmr::vector<Slot> slots_;  // a power of two, or empty
  std::size_t size_ = 0;
};

}  // namespace kestro::solve
