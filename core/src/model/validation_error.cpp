#include "kestro/model/validation_error.hpp"

#include <fmt/format.h>

namespace kestro::model {

std::string ProjectValidationError::text_of(const UnknownUsageKind& v) {
  return fmt::format(
      "`.project.json` declares a usage this kestro cannot interpret, with keys {};\nit is either a usage kind "
      "from a newer kestro, in which case upgrading\nkestro will resolve it, or a malformed entry",
      v.keys);
}
std::string ProjectValidationError::text_of(const InvalidWebsite& v) {
  return fmt::format("invalid website (`website` field in `.project.json`) `{}`", v.website);
}
std::string ProjectValidationError::text_of(const InvalidUsageResource& v) {
  return fmt::format("invalid usage resource `{}`", v.resource);
}
std::string ProjectValidationError::text_of(const InvalidMetamodel& v) {
  return fmt::format("invalid metamodel (`metamodel` field in `.meta.json`) `{}`", v.metamodel);
}
std::string ProjectValidationError::text_of(const InvalidProjectVersion& v) {
  return fmt::format("project has an invalid Semantic Version `{}`", v.version);
}
std::string ProjectValidationError::text_of(const InvalidUsageVersionConstraint& v) {
  return fmt::format("failed to parse version constraint `{}` of usage\n`{}` as a Semantic Version constraint",
                     v.constraint, v.resource);
}
std::string ProjectValidationError::text_of(const InvalidPathInIndex&) {
  return "exported symbol index (`index` field in `.meta.json`) references an invalid path";
}
std::string ProjectValidationError::text_of(const InvalidPathInChecksum&) {
  return "source file checksum (`checksum` field in `.meta.json`) references an invalid path";
}
std::string ProjectValidationError::text_of(const InvalidUsagePath& v) {
  return fmt::format("path usage for `{}`/`{}` references an invalid path", v.publisher, v.name);
}
std::string ProjectValidationError::text_of(const InvalidCreatedTime& v) {
  return fmt::format("failed to parse `{}` as RFC3339 datetime: {}", v.created, v.parser_message);
}
std::string ProjectValidationError::text_of(const InvalidChecksumAlg& v) {
  return fmt::format(
      "invalid file checksum algorithm `{}`, expected one of:\nSHA1, SHA224, SHA256, SHA-384, SHA3-256, "
      "SHA3-384, SHA3-512\nBLAKE2b-256, BLAKE2b-384, BLAKE2b-512, BLAKE3\nMD2, MD4, MD5, MD6, ADLER32",
      v.algorithm);
}
std::string ProjectValidationError::text_of(const IncorrectChecksumLen& v) {
  return fmt::format("invalid hex checksum length for {}: expected {} char(s), got {} char(s)",
                     checksum_algorithm_name(v.algorithm), v.expected, v.got);
}
std::string ProjectValidationError::text_of(const NonHexChecksumChars& v) {
  return fmt::format("checksum `{}`\ncontains invalid symbols (only `A-Fa-f0-9` are allowed)", v.cksum);
}
std::string ProjectValidationError::text_of(const MalformedUsageKestroPurl& v) {
  return fmt::format("malformed `pkg:kestro` IRI `{}`: {}", v.iri, v.source.message());
}

}  // namespace kestro::model

// The error sum of validation_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::model::ProjectValidationError, kestro::model::ProjectValidationVariants>;
