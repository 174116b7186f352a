#include "kestro/utils/io_ring.hpp"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/error.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro {

namespace {

int ring_setup(unsigned entries, io_uring_params& params) {
  return static_cast<int>(::syscall(SYS_io_uring_setup, entries, &params));
}

int ring_enter(int fd, unsigned to_submit, unsigned min_complete, unsigned flags) {
  return static_cast<int>(::syscall(SYS_io_uring_enter, fd, to_submit, min_complete, flags, nullptr, 0));
}

unsigned load_acquire(unsigned* at) { return std::atomic_ref<unsigned>(*at).load(std::memory_order_acquire); }
void store_release(unsigned* at, unsigned value) { std::atomic_ref<unsigned>(*at).store(value, std::memory_order_release); }

template <typename T>
T* at_offset(void* base, unsigned offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

}  // namespace

std::optional<IoRing> IoRing::create(unsigned entries) {
  // Completions are run when this thread asks for them, never by
  // interrupting it; a failing entry does not stop those queued after it.
  // An older kernel without those settings gets a plain ring.
  io_uring_params params{};
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SUBMIT_ALL;
  int fd = ring_setup(entries, params);
  if (fd < 0 && errno == EINVAL) {
    params = io_uring_params{};
    fd = ring_setup(entries, params);
  }
  if (fd < 0) return std::nullopt;
  IoRing ring;
  ring.fd_ = fd;
  ring.sq_map_size_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  ring.cq_map_size_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  const bool single_map = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single_map) ring.sq_map_size_ = ring.cq_map_size_ = std::max(ring.sq_map_size_, ring.cq_map_size_);
  ring.sq_map_ = ::mmap(nullptr, ring.sq_map_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                        IORING_OFF_SQ_RING);
  if (ring.sq_map_ == MAP_FAILED) {
    ring.sq_map_ = nullptr;
    return std::nullopt;
  }
  if (single_map) {
    ring.cq_map_ = ring.sq_map_;
  } else {
    ring.cq_map_ = ::mmap(nullptr, ring.cq_map_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                          IORING_OFF_CQ_RING);
    if (ring.cq_map_ == MAP_FAILED) {
      ring.cq_map_ = nullptr;
      return std::nullopt;
    }
  }
  ring.sqes_size_ = params.sq_entries * sizeof(io_uring_sqe);
  void* sqes =
      ::mmap(nullptr, ring.sqes_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) return std::nullopt;
  ring.sqes_ = static_cast<io_uring_sqe*>(sqes);
  ring.sq_head_ = at_offset<unsigned>(ring.sq_map_, params.sq_off.head);
  ring.sq_tail_ = at_offset<unsigned>(ring.sq_map_, params.sq_off.tail);
  ring.sq_array_ = at_offset<unsigned>(ring.sq_map_, params.sq_off.array);
  ring.sq_mask_ = *at_offset<unsigned>(ring.sq_map_, params.sq_off.ring_mask);
  ring.sq_entries_ = params.sq_entries;
  ring.cq_head_ = at_offset<unsigned>(ring.cq_map_, params.cq_off.head);
  ring.cq_tail_ = at_offset<unsigned>(ring.cq_map_, params.cq_off.tail);
  ring.cqes_ = at_offset<io_uring_cqe>(ring.cq_map_, params.cq_off.cqes);
  ring.cq_mask_ = *at_offset<unsigned>(ring.cq_map_, params.cq_off.ring_mask);
  ring.local_tail_ = *ring.sq_tail_;
  return ring;
}

IoRing::IoRing(IoRing&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      sq_map_(std::exchange(other.sq_map_, nullptr)),
      sq_map_size_(other.sq_map_size_),
      cq_map_(std::exchange(other.cq_map_, nullptr)),
      cq_map_size_(other.cq_map_size_),
      sqes_(std::exchange(other.sqes_, nullptr)),
      sqes_size_(other.sqes_size_),
      sq_head_(other.sq_head_),
      sq_tail_(other.sq_tail_),
      sq_array_(other.sq_array_),
      sq_mask_(other.sq_mask_),
      sq_entries_(other.sq_entries_),
      cq_head_(other.cq_head_),
      cq_tail_(other.cq_tail_),
      cqes_(other.cqes_),
      cq_mask_(other.cq_mask_),
      local_tail_(other.local_tail_),
      queued_(other.queued_) {}

IoRing::~IoRing() {
  if (sqes_) ::munmap(sqes_, sqes_size_);
  if (cq_map_ && cq_map_ != sq_map_) ::munmap(cq_map_, cq_map_size_);
  if (sq_map_) ::munmap(sq_map_, sq_map_size_);
  if (fd_ >= 0) ::close(fd_);
}

io_uring_sqe* IoRing::queue() {
  if (local_tail_ - load_acquire(sq_head_) >= sq_entries_) return nullptr;
  const unsigned index = local_tail_ & sq_mask_;
  io_uring_sqe* sqe = &sqes_[index];
  std::memset(sqe, 0, sizeof *sqe);
  sq_array_[index] = index;
  ++local_tail_;
  ++queued_;
  return sqe;
}

void IoRing::complete(const std::function<void(std::uint64_t, int)>& done) {
  store_release(sq_tail_, local_tail_);
  unsigned waiting = queued_;
  while (waiting > 0) {
    const int taken = ring_enter(fd_, queued_, waiting, IORING_ENTER_GETEVENTS);
    if (taken < 0) {
      // Interrupted, or short of memory for a moment: asked again.
      if (errno == EINTR || errno == EAGAIN || errno == EBUSY) continue;
      internal_error(fmt::format("submitting to the I/O ring failed: {}", std::strerror(errno)));
    }
    queued_ -= std::min<unsigned>(static_cast<unsigned>(taken), queued_);
    unsigned head = *cq_head_;
    const unsigned tail = load_acquire(cq_tail_);
    for (; head != tail; ++head) {
      const io_uring_cqe& cqe = cqes_[head & cq_mask_];
      --waiting;
      done(cqe.user_data, cqe.res);
    }
    store_release(cq_head_, head);
  }
}

namespace {

// Files one round of a batch holds at most.
constexpr unsigned kRingEntries = 64;

// The calling thread's ring, made on its first batch; none when the kernel
// refused one. A process forked since has a copy of its parent's thread's
// ring, which only the parent may submit to: it makes its own.
IoRing* thread_ring() {
  thread_local std::optional<IoRing> ring;
  thread_local pid_t made_in = 0;
  const pid_t pid = ::getpid();
  if (made_in != pid) {
    ring.reset();
    if (auto made = IoRing::create(kRingEntries)) ring.emplace(std::move(*made));
    made_in = pid;
  }
  return ring ? &*ring : nullptr;
}

// Closes the descriptors a batch opened: one call over their span when they
// are all the numbers in it (a thread with a descriptor table of its own
// gets the lowest free ones), else one each.
void close_all(std::vector<int>& fds) {
  int low = -1;
  int high = -1;
  std::size_t open = 0;
  for (int fd : fds) {
    if (fd < 0) continue;
    low = low < 0 ? fd : std::min(low, fd);
    high = std::max(high, fd);
    ++open;
  }
  if (open == 0) return;
  if (static_cast<std::size_t>(high - low) + 1 == open) {
    ::close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0);
  } else {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  std::fill(fds.begin(), fds.end(), -1);
}

}  // namespace

bool read_files_beneath(int dir_fd, std::span<const std::string> relative, std::size_t max_size,
                        const std::function<void(std::size_t, std::string_view)>& whole, LinksBeneath links) {
  IoRing* ring = thread_ring();
  if (!ring) return false;
  struct ::open_how how;
  set_beneath_open_how(how);
  if (links == LinksBeneath::None) how.resolve |= RESOLVE_NO_SYMLINKS;
  const std::size_t round = std::min<std::size_t>(ring->capacity(), kRingEntries);
  // Per thread, kept between batches.
  thread_local std::vector<int> fds;
  thread_local std::vector<struct ::stat> stats;
  thread_local std::vector<std::size_t> offsets;
  thread_local std::vector<int> got;
  thread_local std::string buffer;
  struct CloseOnExit {
    std::vector<int>& fds;
    ~CloseOnExit() { close_all(fds); }
  } close_on_exit{fds};
  for (std::size_t first = 0; first < relative.size(); first += round) {
    const std::size_t count = std::min(round, relative.size() - first);
    fds.assign(count, -1);
    stats.assign(count, {});
    // Every file opened.
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& path = relative[first + k];
      if (path.find('\0') != std::string::npos) continue;
      io_uring_sqe* sqe = ring->queue();
      sqe->opcode = IORING_OP_OPENAT2;
      sqe->fd = dir_fd;
      sqe->addr = reinterpret_cast<std::uintptr_t>(path.c_str());
      sqe->len = sizeof how;
      sqe->off = reinterpret_cast<std::uintptr_t>(&how);
      sqe->user_data = k;
    }
    ring->complete([&](std::uint64_t k, int result) { fds[k] = result >= 0 ? result : -1; });
    // Every opened file examined by its descriptor, on this thread: the
    // ring would hand each examination to a kernel worker thread. fstat
    // goes straight to the open file, where statx of an empty path first
    // copies and looks up the path.
    for (std::size_t k = 0; k < count; ++k) {
      if (fds[k] >= 0 && ::fstat(fds[k], &stats[k]) != 0) stats[k].st_mode = 0;
    }
    // Every regular file of a size to read in one go read whole, each into
    // its own place in the buffer.
    offsets.assign(count + 1, 0);
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t size = 0;
      if (fds[k] >= 0 && S_ISREG(stats[k].st_mode) && stats[k].st_size > 0 &&
          static_cast<std::uint64_t>(stats[k].st_size) <= max_size)
        size = static_cast<std::size_t>(stats[k].st_size);
      offsets[k + 1] = offsets[k] + size;
    }
    if (buffer.size() < offsets[count]) buffer.resize(offsets[count]);
    got.assign(count, -1);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t size = offsets[k + 1] - offsets[k];
      if (size == 0) continue;
      io_uring_sqe* sqe = ring->queue();
      sqe->opcode = IORING_OP_READ;
      sqe->fd = fds[k];
      sqe->addr = reinterpret_cast<std::uintptr_t>(buffer.data() + offsets[k]);
      sqe->len = static_cast<unsigned>(size);
      sqe->off = 0;
      sqe->user_data = k;
    }
    ring->complete([&](std::uint64_t k, int result) { got[k] = result; });
    close_all(fds);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t size = offsets[k + 1] - offsets[k];
      if (size > 0 && got[k] >= 0 && static_cast<std::size_t>(got[k]) == size)
        whole(first + k, std::string_view(buffer.data() + offsets[k], size));
    }
  }
  return true;
}

}  // namespace kestro
