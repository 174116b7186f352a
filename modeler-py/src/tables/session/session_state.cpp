#include "plovik/tables/session/session_state.hpp"

#include <openssl/rand.h>

#include <random>

#include <fmt/format.h>

namespace plovik::tables {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) {
    // The generator is not seeded (no entropy source at all): fall back to
    // the standard library's device rather than fail a session.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  }
  return bytes;
}

}  // namespace

std::string new_session_id() {
  auto b = random_bytes<16>();
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

std::uint64_t random_hash_seed() {
  auto b = random_bytes<8>();
  std::uint64_t seed = 0;
  for (auto byte : b) seed = (seed << 8) | byte;
  return seed;
}

std::size_t SeededTextHash::operator()(std::string_view text) const noexcept {
  // FNV-1a from the seed, then a final mix so that close seeds spread.
  std::uint64_t h = seed ^ 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

void store_session_stdlib_root(SessionState& state, std::optional<std::string> root) {
  std::lock_guard lock(state.stdlib_root_mutex);
  state.stdlib_root = std::move(root);
}

std::optional<std::string> read_session_stdlib_root(SessionState& state) {
  std::lock_guard lock(state.stdlib_root_mutex);
  return state.stdlib_root;
}

void register_elements(SessionState& state, std::vector<std::pair<std::string, api::ObjectRef>> elements) {
  state.registry.elements.with([&](auto& map) {
    for (auto& [id, element] : elements) map.insert_or_assign(std::move(id), std::move(element));
  });
}

void register_matrix_context(SessionState& state, const std::string& view_path,
                             std::shared_ptr<MatrixEditContext> context, std::string text) {
  state.registry.matrix_contexts.with([&](auto& map) { map.insert_or_assign(view_path, std::move(context)); });
  state.registry.matrix_context_texts.with([&](auto& map) { map.insert_or_assign(view_path, std::move(text)); });
}

void record_view_exposure(SessionState& state, const std::string& view_path, std::vector<std::string> element_ids) {
  state.registry.view_exposure.with([&](auto& map) { map.insert_or_assign(view_path, std::move(element_ids)); });
}

void record_repeated_definitions(SessionState& state, const std::string& view_path,
                                 std::unordered_map<std::string, std::uint32_t> counts) {
  state.registry.repeated_definitions.with([&](auto& map) { map.insert_or_assign(view_path, std::move(counts)); });
}

std::optional<MatrixData> cached_matrix(SessionState& state, const std::string& view_path,
                                        const MatrixCacheTag& tag) {
  return state.registry.matrix_cache.with([&](auto& map) -> std::optional<MatrixData> {
    auto hit = map.find(view_path);
    if (hit == map.end() || hit->second.tag != tag) return std::nullopt;
    return hit->second.matrix;
  });
}

void cache_matrix(SessionState& state, const std::string& view_path, MatrixCacheTag tag, MatrixData matrix) {
  state.registry.matrix_cache.with([&](auto& map) {
    map.insert_or_assign(view_path, CachedMatrix{std::move(tag), std::move(matrix)});
  });
}

void clear_element_registry(SessionState& state) {
  ViewRegistry& r = state.registry;
  r.elements.with([](auto& map) { map.clear(); });
  r.matrix_contexts.with([](auto& map) { map.clear(); });
  r.matrix_context_texts.with([](auto& map) { map.clear(); });
  r.view_exposure.with([](auto& map) { map.clear(); });
  r.repeated_definitions.with([](auto& map) { map.clear(); });
  r.matrix_cache.with([](auto& map) { map.clear(); });
}

}  // namespace plovik::tables
