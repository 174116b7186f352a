/*
 * Maps each checksum algorithm to its spelled name and its hex digest length through one constant
 * table. Parsing scans the table by name, while the two lookups index it directly by the
 * enumerator's value.
 */
#include "kestro/model/checksum_entry.hpp"

#include <array>

namespace kestro::model {

namespace {

struct AlgorithmRow {
  ChecksumAlgorithm algorithm;
  std::string_view name;
  size_t digits;  // 0: no demand
};

// row() uses the enumerator's numeric value as the index, so the rows must stand in enumerator
// order without gaps.
constexpr std::array<AlgorithmRow, 17> kAlgorithms = {{
    {ChecksumAlgorithm::None, "NONE", 0},
    {ChecksumAlgorithm::Sha1, "SHA1", 40},
    {ChecksumAlgorithm::Sha224, "SHA224", 56},
    {ChecksumAlgorithm::Sha256, "SHA256", 64},
    {ChecksumAlgorithm::Sha384, "SHA-384", 96},
    {ChecksumAlgorithm::Sha3_256, "SHA3-256", 64},
    {ChecksumAlgorithm::Sha3_384, "SHA3-384", 96},
    {ChecksumAlgorithm::Sha3_512, "SHA3-512", 128},
    {ChecksumAlgorithm::Blake2b256, "BLAKE2b-256", 64},
    {ChecksumAlgorithm::Blake2b384, "BLAKE2b-384", 96},
    {ChecksumAlgorithm::Blake2b512, "BLAKE2b-512", 128},
    {ChecksumAlgorithm::Blake3, "BLAKE3", 64},
    {ChecksumAlgorithm::Md2, "MD2", 32},
    {ChecksumAlgorithm::Md4, "MD4", 32},
    {ChecksumAlgorithm::Md5, "MD5", 32},
    {ChecksumAlgorithm::Md6, "MD6", 0},
    {ChecksumAlgorithm::Adler32, "ADLER32", 8},
}};

const AlgorithmRow& row(ChecksumAlgorithm a) { return kAlgorithms[static_cast<size_t>(a)]; }

}  // namespace

// The match is exact and case-sensitive: "SHA256" is found, while "sha256" and "SHA-256" give
// nullopt.
std::optional<ChecksumAlgorithm> parse_checksum_algorithm(std::string_view name) {
  for (const auto& r : kAlgorithms)
    if (r.name == name) return r.algorithm;
  return std::nullopt;
}

std::string checksum_algorithm_name(ChecksumAlgorithm algorithm) { return std::string(row(algorithm).name); }

// The table's 0 becomes nullopt: NONE and MD6 demand no length, SHA1 gives 40.
std::optional<size_t> checksum_hex_digits(ChecksumAlgorithm algorithm) {
  size_t d = row(algorithm).digits;
  return d == 0 ? std::nullopt : std::optional<size_t>(d);
}

}  // namespace kestro::model
