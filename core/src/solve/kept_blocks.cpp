#include "kestro/solve/kept_blocks.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <new>

namespace kestro::solve {

namespace {

std::size_t page_size() noexcept {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// A request's block size: a power of two, so that the growing blocks of
// one run fit those of the next.
std::size_t block_size(std::size_t bytes) noexcept { return std::bit_ceil(bytes); }

bool mapped(std::size_t bytes, std::size_t alignment) noexcept {
  return bytes >= KeptBlocks::kSmallest && alignment <= page_size();
}

struct Kept {
  void* block;
  std::size_t size;
};

// This thread's kept blocks, unmapped when the thread ends.
struct Shelf {
  std::array<Kept, KeptBlocks::kMaxKept> kept{};
  std::size_t count = 0;
  std::size_t bytes = 0;

  void* take(std::size_t size) noexcept {
    for (std::size_t i = 0; i < count; ++i)
      if (kept[i].size == size) {
        void* block = kept[i].block;
        kept[i] = kept[--count];
        bytes -= size;
        return block;
      }
    return nullptr;
  }
  bool put(void* block, std::size_t size) noexcept {
    if (count == kept.size() || bytes + size > KeptBlocks::kMaxKeptBytes) return false;
    kept[count++] = {block, size};
    bytes += size;
    return true;
  }
  ~Shelf() {
    for (std::size_t i = 0; i < count; ++i) ::munmap(kept[i].block, kept[i].size);
  }
};

Shelf& shelf() noexcept {
  thread_local Shelf s;
  return s;
}

}  // namespace

KeptBlocks* KeptBlocks::instance() noexcept {
  static KeptBlocks resource;
  return &resource;
}

std::size_t KeptBlocks::kept_count() noexcept { return shelf().count; }
std::size_t KeptBlocks::kept_bytes() noexcept { return shelf().bytes; }

void* KeptBlocks::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (!mapped(bytes, alignment)) return ::operator new(bytes, std::align_val_t{alignment});
  const std::size_t size = block_size(bytes);
  if (void* block = shelf().take(size)) return block;
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void KeptBlocks::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  if (!mapped(bytes, alignment)) {
    // The unsized form: the sized one is declared by clang before 19 only
    // with -fsized-deallocation, and the size adds nothing for this block.
    ::operator delete(p, std::align_val_t{alignment});
    return;
  }
  const std::size_t size = block_size(bytes);
  if (!shelf().put(p, size)) ::munmap(p, size);
}

}  // namespace kestro::solve
