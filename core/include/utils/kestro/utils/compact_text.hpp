// Owned texts held in one pointer, for fields that are empty in almost every
// value (a version's pre-release and build metadata): when every text is
// empty the pointer is null, else it owns one heap block of the texts'
// lengths and then their bytes, one text after another. A record holding
// such fields stays a few words long, so lists of thousands of records read
// and free little memory.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace kestro {

// `N` texts behind one pointer, numbered from 0.
template <std::size_t N>
class CompactTexts {
  static_assert(N > 0);

 public:
  CompactTexts() noexcept = default;
  CompactTexts(const CompactTexts& other) : block_(make_block(other.views())) {}
  CompactTexts(CompactTexts&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  ~CompactTexts() { delete[] block_; }

  // The new block is made before the old one goes, so assigning a holder
  // to itself keeps its texts.
  CompactTexts& operator=(const CompactTexts& other) {
    replace(make_block(other.views()));
    return *this;
  }
  CompactTexts& operator=(CompactTexts&& other) noexcept {
    if (this != &other) replace(std::exchange(other.block_, nullptr));
    return *this;
  }

  // Whether every text is empty.
  bool empty() const noexcept { return block_ == nullptr; }
  std::string_view get(std::size_t i) const noexcept {
    if (block_ == nullptr) return {};
    const auto sizes = sizes_of(block_);
    std::size_t offset = kHeader;
    for (std::size_t k = 0; k < i; ++k) offset += sizes[k];
    return {block_ + offset, sizes[i]};
  }
  // Replaces text `i` and keeps the others; a text viewing this holder's own
  // bytes is copied intact.
  void set(std::size_t i, std::string_view text) {
    auto texts = views();
    texts[i] = text;
    replace(make_block(texts));
  }
  void clear() noexcept { replace(nullptr); }

  friend bool operator==(const CompactTexts& a, const CompactTexts& b) noexcept { return a.views() == b.views(); }
  // The texts in turn, each in byte order as std::string orders.
  friend std::strong_ordering operator<=>(const CompactTexts& a, const CompactTexts& b) noexcept {
    return a.views() <=> b.views();
  }

 private:
  using Views = std::array<std::string_view, N>;
  static constexpr std::size_t kHeader = N * sizeof(std::size_t);

  static std::array<std::size_t, N> sizes_of(const char* block) noexcept {
    std::array<std::size_t, N> sizes;
    std::memcpy(sizes.data(), block, kHeader);
    return sizes;
  }
  Views views() const noexcept {
    Views out{};
    if (block_ == nullptr) return out;
    const auto sizes = sizes_of(block_);
    const char* at = block_ + kHeader;
    for (std::size_t k = 0; k < N; ++k) {
      out[k] = {at, sizes[k]};
      at += sizes[k];
    }
    return out;
  }
  static char* make_block(const Views& texts) {
    std::array<std::size_t, N> sizes;
    std::size_t total = 0;
    for (std::size_t k = 0; k < N; ++k) total += sizes[k] = texts[k].size();
    if (total == 0) return nullptr;
    char* block = new char[kHeader + total];
    std::memcpy(block, sizes.data(), kHeader);
    char* at = block + kHeader;
    for (const std::string_view text : texts) {
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
    return block;
  }
  void replace(char* fresh) noexcept {
    delete[] block_;
    block_ = fresh;
  }

  char* block_ = nullptr;
};

}  // namespace kestro
