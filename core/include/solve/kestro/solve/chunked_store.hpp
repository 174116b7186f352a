// Elements that stay where they are as more are added: chunks of a fixed
// number of elements each, taken from a memory resource as they are needed
// and found by index through a short table of chunks. The solver adds its
// facts and its package states one at a time for a whole run and reads
// them by number; a vector would copy them all at each doubling and, in a
// run's arena, leave every old copy behind.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <utility>
#include <vector>

namespace kestro::solve {

template <typename T, std::size_t kChunkShift = 6>
class ChunkedStore {
 public:
  static constexpr std::size_t kPerChunk = std::size_t{1} << kChunkShift;

  explicit ChunkedStore(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : memory_(memory), chunks_(memory) {}
  ChunkedStore(const ChunkedStore&) = delete;
  ChunkedStore& operator=(const ChunkedStore&) = delete;
  ~ChunkedStore() { clear(); }

  T& operator[](std::size_t i) { return chunks_[i >> kChunkShift][i & kMask]; }
  const T& operator[](std::size_t i) const { return chunks_[i >> kChunkShift][i & kMask]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if ((size_ >> kChunkShift) == chunks_.size())
      chunks_.push_back(static_cast<T*>(memory_->allocate(sizeof(T) * kPerChunk, alignof(T))));
    T* at = &chunks_[size_ >> kChunkShift][size_ & kMask];
    std::construct_at(at, std::forward<Args>(args)...);
    ++size_;
    return *at;
  }

  // Destroys every element, last first, and gives the chunks back.
  void clear() {
    while (size_ > 0) std::destroy_at(&(*this)[--size_]);
    give_back();
  }
  // Destroys only the elements numbered in `owning` (numbers past the end
  // are passed by) and gives the chunks back: dropping many elements whose
  // destructors would do nothing then reads none of them. The caller
  // vouches for the others.
  template <typename R>
  void clear_destroying_only(const R& owning) {
    for (const auto i : owning)
      if (static_cast<std::size_t>(i) < size_) std::destroy_at(&(*this)[static_cast<std::size_t>(i)]);
    size_ = 0;
    give_back();
  }

 private:
  static constexpr std::size_t kMask = kPerChunk - 1;
  void give_back() {
    for (T* chunk : chunks_) memory_->deallocate(chunk, sizeof(T) * kPerChunk, alignof(T));
    chunks_.clear();
  }
  std::pmr::memory_resource* memory_;
  std::pmr::vector<T*> chunks_;
  std::size_t size_ = 0;
};

}  // namespace kestro::solve
