// An owned text held in one pointer, for fields that are empty in almost
// every value (a version's pre-release and build metadata): the empty text is
// a null pointer, any other text a heap block of its length and then its
// bytes. A record holding a few such fields stays a few words long, so lists
// of thousands of records read and free little memory.
#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace kestro {

class CompactText {
 public:
  CompactText() noexcept = default;
  CompactText(std::string_view text) : block_(make_block(text)) {}
  CompactText(const CompactText& other) : block_(make_block(other.view())) {}
  CompactText(CompactText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  ~CompactText() { delete[] block_; }

  CompactText& operator=(const CompactText& other) { return *this = other.view(); }
  CompactText& operator=(CompactText&& other) noexcept {
    if (this != &other) {
      delete[] block_;
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  // The new block is made before the old one goes, so a text viewing this
  // one's own bytes is copied intact.
  CompactText& operator=(std::string_view text) {
    char* fresh = make_block(text);
    delete[] block_;
    block_ = fresh;
    return *this;
  }

  bool empty() const noexcept { return block_ == nullptr; }
  std::size_t size() const noexcept { return view().size(); }
  std::string_view view() const noexcept {
    if (block_ == nullptr) return {};
    std::size_t size = 0;
    std::memcpy(&size, block_, sizeof size);
    return {block_ + sizeof size, size};
  }
  operator std::string_view() const noexcept { return view(); }
  void clear() noexcept {
    delete[] block_;
    block_ = nullptr;
  }

  friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const CompactText& a, std::string_view b) noexcept { return a.view() == b; }
  // Byte order, as std::string orders.
  friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const CompactText& a, std::string_view b) noexcept { return a.view() <=> b; }

 private:
  static char* make_block(std::string_view text) {
    if (text.empty()) return nullptr;
    std::size_t size = text.size();
    char* block = new char[sizeof size + size];
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof size, text.data(), size);
    return block;
  }

  char* block_ = nullptr;
};

}  // namespace kestro
