// Why the lock writer refused a lock, apart from the writer (lock.hpp): a
// lock run's error holds it by value and needs only this.
#pragma once

#include "kestro/lock/namespace.hpp"

#include <cstdint>
#include <string>
#include <variant>

#include "kestro/utils/error_sum.hpp"

namespace kestro::lock {

// The one thing the writer refuses: an archive size that no TOML integer
// holds.
struct LockWriteVariants {
  struct SizeOutOfRange {
    std::string name;
    std::uint64_t size = 0;
    bool operator==(const SizeOutOfRange&) const = default;
  };
  using Sum = std::variant<SizeOutOfRange>;
};
class LockWriteError : public ErrorSum<LockWriteError, LockWriteVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const SizeOutOfRange& v);
};

}  // namespace kestro::lock

// Compiled once, in lock_write.cpp.
extern template class kestro::ErrorSum<kestro::lock::LockWriteError, kestro::lock::LockWriteVariants>;
