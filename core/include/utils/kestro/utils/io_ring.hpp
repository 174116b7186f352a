// Batched file system calls through the kernel's submission and completion
// rings: many small files opened, examined and read with a few system calls
// per batch instead of several per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct io_uring_sqe;
struct io_uring_cqe;

namespace kestro {

// One ring, owned by one thread: operations are queued, then submitted
// together, and their completions gathered. Move-only; destroying it
// releases the ring (no operation of it may still be in flight).
class IoRing {
 public:
  // A ring of `entries` submission slots, or none when the kernel refuses
  // one (no such call, forbidden by a sandbox or a setting).
  static std::optional<IoRing> create(unsigned entries);

  IoRing(IoRing&& other) noexcept;
  IoRing& operator=(IoRing&&) = delete;
  IoRing(const IoRing&) = delete;
  ~IoRing();

  // Submission slots the ring has.
  unsigned capacity() const { return sq_entries_; }
  // A zeroed submission entry to fill, queued with the next `complete`;
  // none when every slot is taken.
  io_uring_sqe* queue();
  // Submits every queued entry and waits until each has completed, handing
  // `done(user_data, result)` each completion (in the order they finish).
  void complete(const std::function<void(std::uint64_t, int)>& done);

 private:
  IoRing() = default;

  int fd_ = -1;
  void* sq_map_ = nullptr;
  std::size_t sq_map_size_ = 0;
  void* cq_map_ = nullptr;  // the same as sq_map_ when the kernel maps both at once
  std::size_t cq_map_size_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  std::size_t sqes_size_ = 0;
  unsigned* sq_head_ = nullptr;
  unsigned* sq_tail_ = nullptr;
  unsigned* sq_array_ = nullptr;
  unsigned sq_mask_ = 0;
  unsigned sq_entries_ = 0;
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  io_uring_cqe* cqes_ = nullptr;
  unsigned cq_mask_ = 0;
  unsigned local_tail_ = 0;   // the submission tail, entries queued included
  unsigned queued_ = 0;       // entries queued, not yet taken by the kernel
};

// Which links a batch of reads below a directory may pass: any that leads
// to a place below the directory, or none at all (neither on the way nor
// at the file itself).
enum class LinksBeneath { Inside, None };

// Reads regular files below the directory `dir_fd` in batches through the
// calling thread's ring: each file opened as `open_beneath` opens it (links
// resolved without leaving the directory, or with `LinksBeneath::None` no
// link resolved at all; never waiting for a writer), examined, and when it
// is a regular file of 1 to `max_size` bytes read in one read.
// `whole(k, content)` is called for each file `relative[k]` read whole; a
// file that fails any step (does not open so, is not a regular file, is
// empty or larger, reads short or fails) is skipped, for the caller to read
// the usual way, which says why it fails. False when the thread has no ring
// (the kernel refused one): nothing was read.
bool read_files_beneath(int dir_fd, std::span<const std::string> relative, std::size_t max_size,
                        const std::function<void(std::size_t, std::string_view)>& whole,
                        LinksBeneath links = LinksBeneath::Inside);

}  // namespace kestro
