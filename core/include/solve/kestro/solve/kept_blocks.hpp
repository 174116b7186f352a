// An upstream for the solver's and the provider's per-run arenas. Their
// blocks are 64 KiB and more; handed back to the heap, a block that size
// makes the heap first merge every small freed block it holds, which costs
// milliseconds when many lie around (a lock's own teardown leaves many).
// These blocks are mapped from the system and, once released, kept for the
// next run on the same thread: a few blocks and a few MiB at most, the rest
// unmapped. Small requests (any arena's rare oversized alignment aside) go
// to the heap as usual.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <cstddef>
#include <memory_resource>

namespace kestro::solve {

class KeptBlocks final : public std::pmr::memory_resource {
 public:
  // Blocks kept per thread between runs, and their bytes at most.
  static constexpr std::size_t kMaxKept = 16;
  static constexpr std::size_t kMaxKeptBytes = std::size_t{8} << 20;
  // Requests smaller than this go to the heap.
  static constexpr std::size_t kSmallest = std::size_t{64} << 10;

  // The one resource of the process; its kept blocks are per thread.
  static KeptBlocks* instance() noexcept;
  // The blocks this thread keeps now, and their bytes.
  static std::size_t kept_count() noexcept;
  static std::size_t kept_bytes() noexcept;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace kestro::solve
