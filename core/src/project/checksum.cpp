#include "kestro/project/checksum.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

namespace kestro::project {

std::string canonical_file_read_text(const std::string& path, const IoError& io) {
  return fmt::format("failed to read from file\n  `{}`:\n  {}", path, io.message());
}
std::string canonical_file_read_debug(const std::string& path, const IoError& io) {
  return fmt::format("FileRead({}, {})", debug_quote(path), io.message());
}

namespace {
// Files up to this size are read whole with one read of their known size.
constexpr std::size_t kWholeReadLimit = 1 << 20;
}  // namespace

std::expected<Sha256Digest, IoError> hash_reader(SourceReader& reader) {
  // One context per thread, started over for each file.
  thread_local Sha256 hash;
  hash.reset();
  if (auto size = reader.known_size(); size && *size > 0 && *size <= kWholeReadLimit) {
    // One buffer per thread, kept between files.
    thread_local std::string whole;
    if (whole.size() < *size) whole.resize(std::max<std::size_t>(*size, 1 << 16));
    auto n = reader.read(std::span<char>(whole.data(), *size));
    if (!n) return std::unexpected(std::move(n.error()));
    hash.update(std::string_view(whole.data(), *n));
    // The whole file in one read; a shorter count (the file changed) goes
    // on as a stream.
    if (*n == *size) return hash.finish();
  }
  std::array<char, 65536> buffer;
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return hash.finish();
    hash.update(std::string_view(buffer.data(), *n));
  }
}

std::optional<std::string> canonical_checksum_of_digests(
    const model::InterchangeProjectInfoRaw& info, const model::InterchangeProjectMetadataRaw& meta,
    const std::function<const Sha256Digest*(std::string_view)>& digest_of) {
  if (!meta.checksum) return model::canonical_project_digest_hex(info, meta);
  // The entries brought to canonical form as canonical_entries_each brings
  // them, each digest taken from the file's read.
  model::ChecksumMapRaw canonical;
  canonical.reserve(meta.checksum->size());
  for (const auto& [path, entry] : *meta.checksum) {
    if (entry.algorithm == kCanonicalAlgorithm) {
      canonical.insert_or_assign(path, {ascii_lowercase(entry.value), std::string(kCanonicalAlgorithm)});
      continue;
    }
    const Sha256Digest* digest = digest_of(path);
    if (digest == nullptr) return std::nullopt;
    canonical.insert_or_assign(path, {to_hex(*digest), std::string(kCanonicalAlgorithm)});
  }
  model::InterchangeProjectMetadataRaw rest = meta;
  rest.checksum = std::move(canonical);
  return model::canonical_project_digest_hex(info, rest);
}

}  // namespace kestro::project
