/*
 * Words the message for each kind of project validation failure. The overload is picked by the
 * failure's type and builds its text from the fields stored when validation failed. The line feeds
 * in the messages are part of the fixed wording. The error class template is instantiated at the
 * end, which places its members in this translation unit.
 */
#include "kestro/model/validation_error.hpp"

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro::model {

// Every value of these texts is read from a project's records, a file from
// outside: each is shown escaped, line feeds included, so that none begins a
// line of the output.

std::string ProjectValidationError::text_of(const UnknownUsageKind& v) {
  // `keys` goes in as it is, because validate_usage fills it from describe_usage_keys, which has
  // already escaped each key. Escaping it again would garble the escapes.
  return fmt::format(
      "`.project.json` declares a usage this kestro cannot interpret, with keys {};\nit is either a usage kind "
      "from a newer kestro, in which case upgrading\nkestro will resolve it, or a malformed entry",
      v.keys);
}
std::string ProjectValidationError::text_of(const InvalidWebsite& v) {
  return fmt::format("invalid website (`website` field in `.project.json`) `{}`", escape_controls(v.website));
}
std::string ProjectValidationError::text_of(const InvalidUsageResource& v) {
  return fmt::format("invalid usage resource `{}`", escape_controls(v.resource));
}
std::string ProjectValidationError::text_of(const InvalidMetamodel& v) {
  return fmt::format("invalid metamodel (`metamodel` field in `.meta.json`) `{}`", escape_controls(v.metamodel));
}
std::string ProjectValidationError::text_of(const InvalidProjectVersion& v) {
  return fmt::format("project has an invalid Semantic Version `{}`", escape_controls(v.version));
}
std::string ProjectValidationError::text_of(const InvalidUsageVersionConstraint& v) {
  return fmt::format("failed to parse version constraint `{}` of usage\n`{}` as a Semantic Version constraint",
                     escape_controls(v.constraint), escape_controls(v.resource));
}
// The path error held by the failure is not part of the text, so the parameter is left unnamed.
std::string ProjectValidationError::text_of(const InvalidPathInIndex&) {
  return "exported symbol index (`index` field in `.meta.json`) references an invalid path";
}
std::string ProjectValidationError::text_of(const InvalidPathInChecksum&) {
  return "source file checksum (`checksum` field in `.meta.json`) references an invalid path";
}
// Names the usage by publisher and name; neither the path nor the reason it was refused appears.
std::string ProjectValidationError::text_of(const InvalidUsagePath& v) {
  return fmt::format("path usage for `{}`/`{}` references an invalid path", escape_controls(v.publisher),
                     escape_controls(v.name));
}
std::string ProjectValidationError::text_of(const InvalidCreatedTime& v) {
  // `parser_message` is the message of the time parser's error, copied by validate_project_meta.
  return fmt::format("failed to parse `{}` as RFC3339 datetime: {}", escape_controls(v.created), v.parser_message);
}
std::string ProjectValidationError::text_of(const InvalidChecksumAlg& v) {
  // The list is fixed text, so it must be edited by hand whenever the names
  // parse_checksum_algorithm accepts change.
  return fmt::format(
      "invalid file checksum algorithm `{}`, expected one of:\nSHA1, SHA224, SHA256, SHA-384, SHA3-256, "
      "SHA3-384, SHA3-512\nBLAKE2b-256, BLAKE2b-384, BLAKE2b-512, BLAKE3\nMD2, MD4, MD5, MD6, ADLER32",
      escape_controls(v.algorithm));
}
std::string ProjectValidationError::text_of(const IncorrectChecksumLen& v) {
  // Nothing needs escaping: the name comes from the parsed algorithm and the rest are numbers,
  // such as 64 expected and 63 found.
  return fmt::format("invalid hex checksum length for {}: expected {} char(s), got {} char(s)",
                     checksum_algorithm_name(v.algorithm), v.expected, v.got);
}
std::string ProjectValidationError::text_of(const NonHexChecksumChars& v) {
  // Reached only by values of the right length, since validate_project_meta checks that first.
  return fmt::format("checksum `{}`\ncontains invalid symbols (only `A-Fa-f0-9` are allowed)",
                     escape_controls(v.cksum));
}
std::string ProjectValidationError::text_of(const MalformedUsageKestroPurl& v) {
  // The part after the colon is the reason given by parse_kestro_purl.
  return fmt::format("malformed `pkg:kestro` IRI `{}`: {}", escape_controls(v.iri), v.source.message());
}

}  // namespace kestro::model

// The error sum of validation_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::model::ProjectValidationError, kestro::model::ProjectValidationVariants>;
