// A checksum entry of `.meta.json` (a value and its algorithm) and the
// algorithms an entry may name, with their names and digest lengths. Apart
// from the checksum maps (checksum.hpp, which reads and writes them as JSON)
// so that a type holding an entry or an error naming an algorithm needs no
// JSON machinery.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kestro/model/record_names.hpp"

namespace kestro::model {

enum class ChecksumAlgorithm {
  None, Sha1, Sha224, Sha256, Sha384, Sha3_256, Sha3_384, Sha3_512, Blake2b256, Blake2b384, Blake2b512,
  Blake3, Md2, Md4, Md5, Md6, Adler32,
};

// The exact name ("SHA-384"), or nothing for any other text.
std::optional<ChecksumAlgorithm> parse_checksum_algorithm(std::string_view name);
std::string checksum_algorithm_name(ChecksumAlgorithm algorithm);
// Hex digits a value must have, or nothing for NONE and MD6.
std::optional<size_t> checksum_hex_digits(ChecksumAlgorithm algorithm);

// A checksum entry: the value, and the algorithm as its name (the raw form)
// or as a ChecksumAlgorithm (once validated).
template <typename Algorithm>
struct InterchangeProjectChecksumG {
  std::string value;
  Algorithm algorithm;
  bool operator==(const InterchangeProjectChecksumG&) const = default;
};

using InterchangeProjectChecksum = InterchangeProjectChecksumG<ChecksumAlgorithm>;

}  // namespace kestro::model
