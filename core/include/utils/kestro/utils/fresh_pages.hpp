// Large blocks of memory about to be filled whole: their pages are mapped in
// with one system call instead of one page fault each, which on a virtual
// machine costs several times more per page.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace kestro {

// Smaller blocks are left alone: they mostly reuse memory already mapped.
inline constexpr std::size_t kFreshPagesAtLeast = std::size_t{1} << 18;

// Maps in, writable, the whole pages inside `size` bytes at `data` that are
// not mapped yet (a large block freshly allocated); what is mapped already
// is left as it is. Where the kernel cannot, the pages fault in as they are
// first written, as without this call.
inline void map_in_fresh_pages(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (size < kFreshPagesAtLeast) return;
  static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace kestro
