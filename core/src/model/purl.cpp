/*
 * Reads `pkg:kestro/<publisher>/<name>` identifiers, checks their two fields and words the errors
 * for the ones refused. One rule, `field_ok`, judges a field either as written or as it would be
 * after normalisation, and `parse_kestro_purl` weighs the two verdicts to tell a good identifier
 * from a repairable or a hopeless one. Text without the prefix is not an error but an empty
 * result, so a caller can still treat it as something else. `expand_purl_shorthand` puts the
 * prefix before a bare `publisher/name` and sends it through the same parser.
 */
#include "kestro/model/purl.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestro/utils/ascii.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::model {

namespace {

constexpr std::string_view kPrefixRest = ":kestro/";  // after the three letters `pkg`
// The three letters plus the eight characters of `kPrefixRest`; the two constants must change
// together.
constexpr std::size_t kPrefixSize = 11;

// Maps one byte to one byte, so a field keeps its length and the size limits mean the same for
// both forms.
char normalize_byte(char c) { return c == ' ' ? '-' : to_ascii_lower(c); }

bool is_word_byte(char c) { return is_ascii_lower(c) || is_ascii_digit(c); }

// The field rules, on the text itself or on its normalised form.
bool field_ok(std::string_view field, PurlField kind, bool normalize) {
  if (field.size() < 3 || field.size() > 50) return false;
  char previous = '\0';
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = normalize ? normalize_byte(field[i]) : field[i];
    bool separator = c == '-' || (kind == PurlField::Name && c == '.');
    bool inner = i > 0 && i + 1 < field.size();
    // A separator needs a word byte just before it and may stand neither first nor last: `a-b`
    // passes, `a--b` fails at the second `-`, `ab-` at its end. `previous` holds the normalised
    // byte, so `a -b` fails as well when normalising.
    if (!is_word_byte(c) && !(inner && separator && is_word_byte(previous))) return false;
    previous = c;
  }
  return true;
}

}  // namespace

std::string PurlError::text_of(const WrongShape& v) {
  return fmt::format(
      "`{}` is not a valid `pkg:kestro` PURL: expected exactly two `/`-separated segments after "
      "`pkg:kestro/`, found {}",
      v.purl, v.segments);
}
std::string PurlError::text_of(const InvalidPublisher& v) {
  return fmt::format(
      "`{}` is not a valid `pkg:kestro` PURL: publisher segment `{}` is not a valid `pkg:kestro` field "
      "(3-50 ASCII alphanumeric chars, with single ` ` or `-` separators between words)",
      v.purl, v.publisher);
}
std::string PurlError::text_of(const InvalidName& v) {
  return fmt::format(
      "`{}` is not a valid `pkg:kestro` PURL: name segment `{}` is not a valid `pkg:kestro` field "
      "(3-50 ASCII alphanumeric chars, with single ` `, `-`, or `.` separators between words)",
      v.purl, v.name);
}
std::string PurlError::text_of(const NotNormalized& v) {
  return fmt::format("`{}` is not a valid `pkg:kestro` PURL, but can be normalized to `pkg:kestro/{}/{}`", v.purl,
                     v.norm_publisher, v.norm_name);
}

std::string PurlError::debug_of(const WrongShape& v) {
  return fmt::format("WrongShape {{ purl: {}, segments: {} }}", debug_quote(v.purl), v.segments);
}
std::string PurlError::debug_of(const InvalidPublisher& v) {
  return fmt::format("InvalidPublisher {{ purl: {}, publisher: {} }}", debug_quote(v.purl), debug_quote(v.publisher));
}
std::string PurlError::debug_of(const InvalidName& v) {
  return fmt::format("InvalidName {{ purl: {}, name: {} }}", debug_quote(v.purl), debug_quote(v.name));
}
std::string PurlError::debug_of(const NotNormalized& v) {
  return fmt::format("NotNormalized {{ purl: {}, norm_publisher: {}, norm_name: {} }}", debug_quote(v.purl),
                     debug_quote(v.norm_publisher), debug_quote(v.norm_name));
}

// Does not check the field: `My Tool` gives `my-tool`, but `a` and `b` with two spaces between
// them give the invalid `a--b`.
std::string normalize_purl_field(std::string_view field) {
  std::string out(field);
  for (char& c : out) c = normalize_byte(c);
  return out;
}

// Judges the normalised form, so `My Tool` is accepted here although `parse_kestro_purl` refuses
// it as written.
bool is_valid_purl_field(std::string_view field, PurlField kind) { return field_ok(field, kind, true); }

std::expected<std::optional<KestroPurl>, PurlError> parse_kestro_purl(std::string_view text) {
  if (text.size() < kPrefixSize) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i)
    if (to_ascii_lower(text[i]) != "pkg"[i]) return std::nullopt;
  // Only `pkg` is matched without regard to case: `PKG:kestro/` goes on, `pkg:Kestro/` yields the
  // empty result.
  if (text.substr(3, kPrefixRest.size()) != kPrefixRest) return std::nullopt;

  std::string_view rest = text.substr(kPrefixSize);
  std::size_t segments = 1;
  // Empty segments count too: nothing after the prefix makes 1, `a/b/` makes 3.
  for (char c : rest) segments += c == '/';
  if (segments != 2) return std::unexpected(PurlError::WrongShape{std::string(text), segments});
  auto slash = rest.find('/');
  std::string_view publisher = rest.substr(0, slash), name = rest.substr(slash + 1);

  const bool strict_publisher = field_ok(publisher, PurlField::Publisher, false);
  if (strict_publisher && field_ok(name, PurlField::Name, false)) return KestroPurl{publisher, name};
  // Two segments that normalisation repairs make the identifier not
  // normalised. Otherwise the name is blamed only next to a publisher
  // written as it must be: a publisher that needs normalisation is itself
  // at fault.
  if (is_valid_purl_field(publisher, PurlField::Publisher) && is_valid_purl_field(name, PurlField::Name))
    return std::unexpected(PurlError::NotNormalized{std::string(text), normalize_purl_field(publisher),
                                                      normalize_purl_field(name)});
  if (strict_publisher) return std::unexpected(PurlError::InvalidName{std::string(text), std::string(name)});
  // `pkg:kestro/Acme/x` ends here: `x` is too short to be repaired, and `Acme` is not in normal
  // form, so the publisher is reported.
  return std::unexpected(PurlError::InvalidPublisher{std::string(text), std::string(publisher)});
}

// Text with a colon or without exactly one `/` is not shorthand and gives the empty result.
// Anything else must parse as written: `Acme/tool` is an error, not silently lowercased. The
// single slash guarantees two segments, so `WrongShape` cannot arise from here.
std::expected<std::optional<std::string>, PurlError> expand_purl_shorthand(std::string_view text) {
  if (std::count(text.begin(), text.end(), '/') != 1) return std::nullopt;
  if (text.find(':') != std::string_view::npos) return std::nullopt;
  std::string iri = "pkg:kestro/" + std::string(text);
  auto parsed = parse_kestro_purl(iri);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return iri;
}

}  // namespace kestro::model

// The error sums of purl.hpp, compiled here once.
template class kestro::ErrorSum<kestro::model::PurlError, kestro::model::PurlVariants>;
