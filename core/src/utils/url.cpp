/*
 * Parses URLs into a canonical serialised string with component offsets, and provides the
 * percent-encoding, host and redaction helpers around that. Parser::run checks and trims the
 * input, then drives a state machine that reads one byte at a time, collects text in a shared
 * buffer and fills a Record. The host goes through parse_host, which picks IPv6, opaque, IPv4 or
 * domain handling, and serialize joins the Record into href_ while noting where each part starts.
 * The Url accessors and path edits work from those offsets, so an edit has to shift the ones
 * behind it. The redaction functions work on raw text and call Url::parse where a URL's validity
 * decides how much is masked.
 */
#include "kestro/utils/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "kestro/utils/ascii.hpp"
#include "kestro/utils/path_parts.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::url {

// ---- percent-encoding ------------------------------------------------------

namespace {

// One 128-bit table per set for the ASCII range; bytes above 0x7E are in
// every set.
struct AsciiSet {
  std::array<bool, 128> in{};
  // Works on a copy, so the sets below can be built from one another at compile time. The
  // characters must be ASCII: a larger byte would index past the table, which constant evaluation
  // rejects.
  constexpr AsciiSet with(std::string_view chars) const {
    AsciiSet s = *this;
    for (char c : chars) s.in[static_cast<unsigned char>(c)] = true;
    return s;
  }
};

constexpr AsciiSet make_c0() {
  AsciiSet s;
  for (int i = 0; i < 0x20; ++i) s.in[i] = true;
  s.in[0x7F] = true;
  return s;
}

constexpr AsciiSet kC0 = make_c0();
constexpr AsciiSet kFragmentSet = kC0.with(" \"<>`");
constexpr AsciiSet kQuerySet = kC0.with(" \"#<>");
constexpr AsciiSet kSpecialQuerySet = kQuerySet.with("'");
// The path set as the index layout was written with: without `^`.
constexpr AsciiSet kPathSet = kQuerySet.with("?`{}");
// `%` is absent here, as in the smaller sets, so escapes already present in the input pass through
// unchanged. authority_state relies on this when it puts a literal `%40` in its buffer.
constexpr AsciiSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");
// `%` joins from here on, so text encoded with this set is taken literally: an input of `%41`
// comes out as `%2541`.
constexpr AsciiSet kComponentSet = kUserinfoSet.with("$%&+,");
constexpr AsciiSet kPathSegmentSet = kPathSet.with("/%\\");

// Built the other way round from the sets above: it starts from the characters that stay as they
// are and marks the rest of ASCII.
constexpr AsciiSet make_unreserved_complement() {
  AsciiSet s;
  for (int i = 0; i < 128; ++i) {
    const char c = static_cast<char>(i);
    s.in[i] = !(is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~');
  }
  return s;
}
constexpr AsciiSet kNotUnreserved = make_unreserved_complement();

const AsciiSet& set_table(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return kC0;
    case EncodeSet::Fragment: return kFragmentSet;
    case EncodeSet::Query: return kQuerySet;
    case EncodeSet::SpecialQuery: return kSpecialQuerySet;
    case EncodeSet::Path: return kPathSet;
    case EncodeSet::Userinfo: return kUserinfoSet;
    case EncodeSet::Component: return kComponentSet;
    case EncodeSet::PathSegment: return kPathSegmentSet;
    case EncodeSet::Unreserved: return kNotUnreserved;
  }
  // Reached when the value is none of the enumerators listed above, since the switch has no
  // default.
  return kC0;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Appends one byte, either as it is or as `%` and two uppercase hex digits. The test for 0x80
// comes first because it guards the 128-entry lookup. Multi-byte UTF-8 needs no special care: each
// of its bytes is escaped separately, so U+00E9 becomes `%C3%A9`.
inline void encode_byte(std::string& out, char c, const AsciiSet& set) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80 || set.in[b]) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  } else {
    out += c;
  }
}

}  // namespace

void percent_encode_into(std::string& out, std::string_view text, EncodeSet set) {
  const AsciiSet& table = set_table(set);
  for (char c : text) encode_byte(out, c, table);
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  // This is the size when nothing needs escaping; an escaped byte takes three characters, so the
  // string may still grow.
  out.reserve(text.size());
  percent_encode_into(out, text, set);
  return out;
}

// Decodes in a single pass and leaves malformed escapes alone. `%41` gives `A`, while `%4` and
// `%zz` stay as written. Decoded output is not scanned again, so `%2541` gives `%41` and not `A`.
// The result may hold any byte, including NUL and invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- hosts -----------------------------------------------------------------

namespace {

// The length is given explicitly because the literal begins with a NUL, where a plain conversion
// from a C string would stop and leave the set empty.
constexpr std::string_view kForbiddenHost{"\0\t\n\r #/:<>?@[\\]^|", 17};

bool is_forbidden_host_char(char c) { return kForbiddenHost.find(c) != std::string_view::npos; }
// Domains are checked after percent-decoding, so a `%` still present means the input was escaped
// twice or malformed, and it is rejected. Opaque hosts use the shorter set above and keep their
// escapes.
bool is_forbidden_domain_char(char c) { return is_forbidden_host_char(c) || is_ascii_control(c) || c == '%'; }

const UIDNA* uts46() {
  // Created once for the process; ICU's UTS 46 object is immutable and safe
  // to share between threads.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    // When the initialiser throws, the static stays uninitialised, so the next call tries to open
    // the converter again.
    if (U_FAILURE(status)) throw InternalError("cannot open the UTS 46 converter");
    return p;
  }();
  return idna;
}

// Looks for a label starting with `xn--` in any letter case. Such a label is plain ASCII but
// carries encoded Unicode that has to be validated, so domain_to_ascii must not take its
// lower-casing shortcut for it.
bool has_ace_label(std::string_view domain) {
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

// Plain ASCII without an `xn--` label needs nothing but lower-casing and bypasses ICU; everything
// else goes through UTS 46 processing. An empty result counts as failure, which covers empty
// input. Characters forbidden in a domain are not rejected on the ASCII path, so parse_host checks
// for them afterwards.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii_text(domain) && !has_ace_label(domain)) {
    result.assign(domain);
    for (char& c : result) c = to_ascii_lower(c);
  } else {
    // Hyphen positions, empty labels and DNS lengths are not checked here.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // A first guess at the output size. If it is too small, ICU reports an overflow together with
    // the length it needs, and the second attempt uses exactly that length.
    result.resize(domain.size() * 4 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n = uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                                               result.data(), static_cast<int32_t>(result.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(n));
        continue;
      }
      // ICU reports through two channels: the status for call failures, and info.errors for
      // problems with the name itself. Bits outside kIgnored reject the domain even when the call
      // succeeded.
      if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
      result.resize(static_cast<std::size_t>(n));
      break;
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

namespace {

// The value of one dotted part, or nullopt. Values above 2^32 saturate.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is not a number, so `1..2` fails in parse_ipv4. A bare `0x` differs: its prefix
  // is removed, no digits follow, and the value is 0.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // A leading zero selects octal: `010` is 8, and `08` fails because 8 is not an octal digit. A
    // lone `0` is too short for this branch and is read as decimal.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d = hex_digit_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    // Capping at 2^40 keeps long digit strings from wrapping round to a small, valid-looking
    // number. The cap is above the largest limit parse_ipv4 allows, 2^32, so a capped value is
    // still rejected there, and the next multiplication by 16 fits in 64 bits.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Decides whether a domain has to be treated as an IPv4 address, judging by its last label after
// one trailing dot is dropped. All digits is enough even if the number is malformed: `a.09`
// counts, so parse_host reports an invalid address and does not accept it as a name. `a.0x1f`
// counts through the number parser.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  std::string_view last = s.substr(s.rfind('.') == std::string_view::npos ? 0 : s.rfind('.') + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  return digits || parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((a >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view s) {
  const UrlError bad = UrlError::InvalidIpv4Address{};
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Checked before the store, so a fifth part is refused and does not write past the array.
    if (count == 4) return std::unexpected(bad);
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(bad);
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::unexpected(bad);
  // The last part covers 5 - count bytes: the limit is 2^32 for a single part and 256 for four.
  // count is at least 1 here, because the loop either stores a part or returns an error.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::unexpected(bad);
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Takes the address without brackets. piece is the next 16-bit slot to fill, and compress
// remembers the slot just after `::`, so the pieces behind it can be moved to the end once their
// number is known. A zone suffix such as `%eth0` is an error, since `%` is neither a hex digit nor
// a separator.
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view s) {
  const auto bad = std::unexpected(UrlError(UrlError::InvalidIpv6Address{}));
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Returning an int lets -1 mark the end of input, distinct from every byte value including an
  // embedded NUL.
  auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
  if (at(p) == ':') {
    // A leading colon is valid as part of `::` and not on its own.
    if (at(p + 1) != ':') return bad;
    p += 2;
    // The `::` takes up one slot itself, which stays zero, so it stands for at least one zero
    // piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      // A second `::` would leave it open how many zeros each one stands for.
      if (compress) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad;
      // The digits just read as hex were really the first decimal octet, so the cursor goes back
      // to read them again in base 10.
      p -= length;
      // The dotted part fills two pieces, so it has to start at piece 6 or earlier.
      if (piece > 6) return bad;
      int seen = 0;
      while (at(p) != -1) {
        int v = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return bad;
        }
        // Each octet needs at least one digit, so `1..2.3` and a trailing dot both fail. The inner
        // loop also refuses a digit after a leading 0, so `01` is an error and not octal.
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return bad;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          int n = at(p) - '0';
          if (v == -1)
            v = n;
          else if (v == 0)
            return bad;
          else
            v = v * 10 + n;
          if (v > 255) return bad;
          ++p;
        }
        // Two octets share a piece, the first moving up a byte when the second arrives: 1 and 2
        // give 0x0102. piece therefore advances after the second and fourth octets.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon has to be followed by something, so `1:` is an error, while in `1::` the
      // second colon reaches the compression branch.
      if (at(p) == -1) return bad;
    } else if (at(p) != -1) {
      return bad;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after `::` to the end, last one first. For `1::2`, slot 0 holds 1,
  // compress is 2 and piece is 3, so swaps is 1 and slot 2 trades places with slot 7, giving
  // 1:0:0:0:0:0:0:2. Without a `::`, exactly eight pieces are required.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and best_len starting at 1
    // leaves a single zero piece written out as `0`.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  // The brackets belong to the host text as stored in a URL; canonical_ipv6 cuts them off again.
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written its own colon, so one more completes the
      // `::`; at the start both are needed. Pieces 1, six zeros and 2 print as `1:` then `:` then
      // `2`.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    // Writes lowercase hex without leading zeros. A 16-bit value takes at most four characters, so
    // the buffer is large enough.
    auto r = std::to_chars(buf, buf + sizeof buf, a[i], 16);
    out.append(buf, r.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}


}  // namespace

// Parsing and writing back gives one spelling per address: `0:0:0:0:0:0:0:1` and `::1` both return
// `::1`. Input and output are both without brackets.
std::optional<std::string> canonical_ipv6(std::string_view address) {
  auto a = parse_ipv6(address);
  if (!a) return std::nullopt;
  std::string s = serialize_ipv6(*a);
  return s.substr(1, s.size() - 2);
}

// `file` is special to the parser but has no port here. port_state compares against this value to
// drop a redundant port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

// ---- the parser --------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// Accepts `C|` as well as `C:`. path_state rewrites the bar to a colon when it stores the segment,
// which is why the stricter check below exists for paths already stored.
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }
// The two characters have to be a whole segment: `C:/x` and `C:` match, `C:x` does not.
bool starts_with_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool is_single_dot(std::string_view s) { return dot_kind(s, DotSpelling::PercentEncoded) == PathPart::Kind::Current; }
bool is_double_dot(std::string_view s) { return dot_kind(s, DotSpelling::PercentEncoded) == PathPart::Kind::Parent; }

}  // namespace


// One parse: the input with its cursor, the record being filled, the state
// and what the states keep between characters. Each state steps in its own
// function, one character at a time; a step's error ends the parse.
class Parser {
 public:
  static std::expected<Url, UrlError> run(std::string_view raw, const Url* base);

 private:
  // A host as the record keeps it: serialised, with its kind.
  struct Host {
    std::string text;
    HostKind kind = HostKind::None;
  };

  // The URL record while it is being parsed. A path that is not opaque is
  // kept as its serialisation: each segment preceded by `/`.
  struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    std::string path;
    bool opaque = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const { return is_special_scheme(scheme); }
    // The number of segments, since each one brings exactly one slash. Meaningful for paths that
    // are not opaque.
    std::size_t path_size() const {
      std::size_t n = 0;
      for (char c : path) n += c == '/';
      return n;
    }
    std::string_view first_segment() const {
      std::string_view p(path);
      if (p.empty()) return {};
      p.remove_prefix(1);
      return p.substr(0, p.find('/'));
    }
    void push_segment(std::string_view segment) {
      path += '/';
      path += segment;
    }
    // Drops the last segment: `/a/b` becomes `/a`, and `/a` becomes empty. A file path consisting
    // of just a drive letter, such as `/C:`, is kept, so `..` cannot climb above the drive.
    void shorten_path() {
      if (scheme == "file" && path_size() == 1 && is_normalized_drive_letter(first_segment())) return;
      if (!path.empty()) path.erase(path.rfind('/'));
    }
  };

  // The host of `input`, parsed as a special scheme's or another's.
  static std::expected<Host, UrlError> parse_host(std::string_view input, bool not_special);

  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
  };
  using Step = std::expected<void, UrlError>;

  // n_ is read from input_ after the move into it, which works because input_ is declared, and so
  // initialised, first. The base is held by pointer and must outlive the parse.
  Parser(std::string input, const Url* base_url) : input_(std::move(input)), n_(input_.size()), base_url_(base_url) {}

  static Record record_of(const Url& u);
  static Url serialize(const Record& r);
  static std::unexpected<UrlError> fail(auto failure) { return std::unexpected(UrlError(failure)); }

  std::expected<Record, UrlError> parse();
  Step step(int c);
  // The scheme, or the base standing in for a missing one.
  Step scheme_start_state(int c);
  Step scheme_state(int c);
  Step no_scheme_state(int c);
  // A reference relative to the base, or a non-special URL's `/` after the scheme.
  Step special_relative_or_authority_state(int c);
  Step path_or_authority_state(int c);
  Step relative_state(int c);
  Step relative_slash_state(int c);
  // The slashes before the authority and the user information in it.
  Step special_authority_slashes_state(int c);
  Step special_authority_ignore_slashes_state(int c);
  Step authority_state(int c);
  // The host and the port after it.
  Step host_state(int c);
  Step port_state(int c);
  // A file URL's start, its slashes and its host.
  Step file_state(int c);
  Step file_slash_state(int c);
  Step file_host_state(int c);
  // The path, opaque or in segments, then the query and the fragment.
  Step path_start_state(int c);
  Step path_state(int c);
  Step opaque_path_state(int c);
  Step query_state(int c);
  Step fragment_state(int c);

  // The base's components are copied out only when a state reads them.
  void load_base() {
    // base_ points into this object's own base_storage_, so a Parser must not be copied or moved
    // once the base is loaded. With no base URL, base_ stays null, and states reachable without
    // one have to test it.
    if (base_url_ && !base_) base_ = &base_storage_.emplace(record_of(*base_url_));
  }
  bool remaining_starts(char ch) const { return p_ + 1 < n_ && input_[p_ + 1] == ch; }
  // The unread input starting at the current character; at the end of input it is empty.
  std::string_view rest() const { return std::string_view(input_).substr(std::min(p_, n_)); }
  // `?` opens the query, `#` the fragment; whether c was one of them.
  bool open_query_or_fragment(int c) {
    if (c == '?') {
      url_.query = std::string();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = std::string();
      state_ = State::Fragment;
    }
    return c == '?' || c == '#';
  }
  // The host in the buffer, parsed for the record's scheme.
  std::expected<Host, UrlError> buffer_host() const { return parse_host(buffer_, !url_.special()); }

  const std::string input_;
  const std::size_t n_;
  const Url* const base_url_;
  std::optional<Record> base_storage_;
  const Record* base_ = nullptr;

  Record url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  std::size_t p_ = 0;
};

std::expected<Parser::Host, UrlError> Parser::parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    // A lone `[` is caught here too, as its last character is not `]`; the substr below can
    // therefore count on two brackets.
    if (input.back() != ']') return std::unexpected(UrlError(UrlError::InvalidIpv6Address{}));
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::unexpected(a.error());
    return Host{serialize_ipv6(*a), HostKind::Ipv6};
  }
  if (not_special) {
    for (char c : input)
      if (is_forbidden_host_char(c)) return std::unexpected(UrlError(UrlError::InvalidDomainCharacter{}));
    // An opaque host is neither decoded nor lower-cased; only control characters and non-ASCII
    // bytes are escaped.
    return Host{percent_encode(input, EncodeSet::C0Control), HostKind::Opaque};
  }
  std::string domain = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(UrlError(UrlError::IdnaError{}));
  for (char c : *ascii)
    if (is_forbidden_domain_char(c)) return std::unexpected(UrlError(UrlError::InvalidDomainCharacter{}));
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return Host{serialize_ipv4(*v4), HostKind::Ipv4};
  }
  return Host{std::move(*ascii), HostKind::Domain};
}

Parser::Record Parser::record_of(const Url& u) {
  Record r;
  r.scheme = u.scheme();
  r.username = u.username();
  r.password = u.password();
  // The stored kind, not the text, tells whether there is a host, because an empty host and no
  // host both read back as an empty view.
  if (u.host_kind_ != HostKind::None) r.host = Host{std::string(u.host()), u.host_kind_};
  r.port = u.port_;
  r.path = u.path();
  r.opaque = u.opaque_path_;
  if (auto q = u.query()) r.query = std::string(*q);
  if (auto f = u.fragment()) r.fragment = std::string(*f);
  return r;
}

Url Parser::serialize(const Record& r) {
  Url u;
  std::string& h = u.href_;
  // The 16 extra bytes leave room for the separators, a port and the `/.` marker.
  h.reserve(r.scheme.size() + r.username.size() + r.password.size() + (r.host ? r.host->text.size() : 0) +
            r.path.size() + (r.query ? r.query->size() : 0) + (r.fragment ? r.fragment->size() : 0) + 16);
  h = r.scheme;
  u.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h += ':';
  if (r.host) {
    h += "//";
    u.username_start_ = static_cast<std::uint32_t>(h.size());
    h += r.username;
    u.username_end_ = static_cast<std::uint32_t>(h.size());
    if (!r.username.empty() || !r.password.empty()) {
      if (!r.password.empty()) {
        h += ':';
        h += r.password;
      }
      h += '@';
    }
    // The offset lies behind the `@` if there is one. Without userinfo it equals username_end_,
    // and with a username alone it is one more; password() tells the cases apart by this distance.
    u.host_start_ = static_cast<std::uint32_t>(h.size());
    h += r.host->text;
    u.host_end_ = static_cast<std::uint32_t>(h.size());
    if (r.port) {
      h += ':';
      h += std::to_string(*r.port);
    }
  } else {
    // All four offsets collapse to one position, so the username, password and host accessors
    // return empty views.
    u.username_start_ = u.username_end_ = u.host_start_ = u.host_end_ = static_cast<std::uint32_t>(h.size());
    // Without a host, a path such as `//x` right after the scheme would be read back as an
    // authority. `foo:/.//x` avoids this, and since path_start_ is taken after the marker, path()
    // still returns `//x`.
    if (!r.opaque && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') h += "/.";
  }
  u.path_start_ = static_cast<std::uint32_t>(h.size());
  h += r.path;
  if (r.query) {
    u.query_start_ = static_cast<std::uint32_t>(h.size());
    h += '?';
    h += *r.query;
  }
  if (r.fragment) {
    u.fragment_start_ = static_cast<std::uint32_t>(h.size());
    h += '#';
    h += *r.fragment;
  }
  u.port_ = r.port;
  u.host_kind_ = r.host ? r.host->kind : HostKind::None;
  u.special_ = r.special();
  u.opaque_path_ = r.opaque;
  return u;
}

std::expected<Url, UrlError> Parser::run(std::string_view raw, const Url* base_url) {
  // The check comes before anything else because the states pass non-ASCII bytes on one by one and
  // do not look at whole sequences.
  if (!is_valid_utf8(raw)) return std::unexpected(UrlError(UrlError::InvalidUtf8{}));
  // Leading and trailing C0 controls and spaces go, and so does every tab
  // and line break.
  auto c0_or_space = [](char c) { return is_ascii_control(c) && c != 0x7F ? true : c == ' '; };
  while (!raw.empty() && c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Parser parser(std::move(input), base_url);
  auto record = parser.parse();
  if (!record) return std::unexpected(std::move(record.error()));
  return serialize(*record);
}

std::expected<Parser::Record, UrlError> Parser::parse() {
  // The end of input is visited once more whenever a state steps back.
  for (p_ = 0; p_ <= n_ || p_ == static_cast<std::size_t>(-1); ++p_) {
    // States receive an unsigned byte or -1 for the end of input. To hand the same character to
    // the next state, a state decrements p_; from position 0 that gives the largest size_t, which
    // the loop's increment wraps back to 0.
    const int c = p_ < n_ ? static_cast<unsigned char>(input_[p_]) : -1;
    if (auto stepped = step(c); !stepped) return std::unexpected(std::move(stepped.error()));
  }
  return std::move(url_);
}

Parser::Step Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart: return scheme_start_state(c);
    case State::Scheme: return scheme_state(c);
    case State::NoScheme: return no_scheme_state(c);
    case State::SpecialRelativeOrAuthority: return special_relative_or_authority_state(c);
    case State::PathOrAuthority: return path_or_authority_state(c);
    case State::Relative: return relative_state(c);
    case State::RelativeSlash: return relative_slash_state(c);
    case State::SpecialAuthoritySlashes: return special_authority_slashes_state(c);
    case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state(c);
    case State::Authority: return authority_state(c);
    case State::Host: return host_state(c);
    case State::Port: return port_state(c);
    case State::File: return file_state(c);
    case State::FileSlash: return file_slash_state(c);
    case State::FileHost: return file_host_state(c);
    case State::PathStart: return path_start_state(c);
    case State::Path: return path_state(c);
    case State::OpaquePath: return opaque_path_state(c);
    case State::Query: return query_state(c);
    case State::Fragment: return fragment_state(c);
  }
  return {};
}

// The scheme, or the base to stand in for a missing one.
Parser::Step Parser::scheme_start_state(int c) {
  const bool eof = c == -1;
  if (!eof && is_ascii_alpha(static_cast<char>(c))) {
    buffer_ += to_ascii_lower(static_cast<char>(c));
    state_ = State::Scheme;
  } else {
    state_ = State::NoScheme;
    --p_;
  }
  return {};
}

Parser::Step Parser::scheme_state(int c) {
  const bool eof = c == -1;
  if (!eof && (is_ascii_alnum(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
    buffer_ += to_ascii_lower(static_cast<char>(c));
  } else if (c == ':') {
    url_.scheme = std::move(buffer_);
    // A moved-from string has an unspecified value, and the following states append to this
    // buffer.
    buffer_.clear();
    if (url_.scheme == "file") {
      // The order of these cases matters, since `file` is special too but has its own host and
      // drive rules. A special scheme equal to the base's may be relative: with an HTTP base,
      // `http:x` resolves like `x`, whereas without one it names the host `x`.
      state_ = State::File;
    } else if (url_.special() && base_url_ && base_url_->scheme() == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (url_.special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining_starts('/')) {
      state_ = State::PathOrAuthority;
      ++p_;
    } else {
      url_.opaque = true;
      state_ = State::OpaquePath;
    }
  } else {
    buffer_.clear();
    state_ = State::NoScheme;
    // What looked like a scheme was not one, so parsing restarts at the first character. For
    // `foo/bar`, the `/` ends up here and the whole text is then read as a relative reference.
    p_ = static_cast<std::size_t>(-1);
  }
  return {};
}

Parser::Step Parser::no_scheme_state(int c) {
  load_base();
  if (!base_) return fail(UrlError::RelativeUrlWithoutBase{});
  // An opaque path has no segments to resolve against, so a fragment is all that can be added.
  // Even an empty reference fails here.
  if (base_->opaque && c != '#') return fail(UrlError::RelativeUrlWithOpaqueBase{});
  if (base_->opaque) {
    url_.scheme = base_->scheme;
    url_.path = base_->path;
    url_.opaque = true;
    url_.query = base_->query;
    url_.fragment = std::string();
    state_ = State::Fragment;
  } else {
    state_ = base_->scheme != "file" ? State::Relative : State::File;
    --p_;
  }
  return {};
}

// A reference relative to the base, or a non-special URL's `/` after the scheme.
Parser::Step Parser::special_relative_or_authority_state(int c) {
  if (c == '/' && remaining_starts('/')) {
    // The second slash is skipped along with the current one. Anything other than `//` after a
    // scheme shared with the base is treated as relative.
    state_ = State::SpecialAuthorityIgnoreSlashes;
    ++p_;
  } else {
    state_ = State::Relative;
    --p_;
  }
  return {};
}

Parser::Step Parser::path_or_authority_state(int c) {
  if (c == '/') {
    state_ = State::Authority;
  } else {
    // scheme_state has already consumed the first slash, so the path state starts on the character
    // after it; push_segment supplies the slash again.
    state_ = State::Path;
    --p_;
  }
  return {};
}

Parser::Step Parser::relative_state(int c) {
  const bool eof = c == -1;
  load_base();
  // Copied before the special() call below, which depends on the record's own scheme. base_ is not
  // null here: both states that lead to this one have made sure of a base.
  url_.scheme = base_->scheme;
  if (c == '/' || (url_.special() && c == '\\')) {
    state_ = State::RelativeSlash;
  } else {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    url_.path = base_->path;
    url_.query = base_->query;
    // An empty reference or one starting with `#` keeps the base's path and query; `?` keeps the
    // path. Otherwise the last segment and the query go: `c` against `/a/b?q` gives `/a/c`.
    if (!open_query_or_fragment(c) && !eof) {
      url_.query.reset();
      url_.shorten_path();
      state_ = State::Path;
      --p_;
    }
  }
  return {};
}

Parser::Step Parser::relative_slash_state(int c) {
  load_base();
  if (url_.special() && (c == '/' || c == '\\')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = State::Authority;
  } else {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    state_ = State::Path;
    --p_;
  }
  return {};
}

// The slashes before the authority and the user information in it.
Parser::Step Parser::special_authority_slashes_state(int c) {
  state_ = State::SpecialAuthorityIgnoreSlashes;
  if (c == '/' && remaining_starts('/'))
    ++p_;
  else
    --p_;
  return {};
}

Parser::Step Parser::special_authority_ignore_slashes_state(int c) {
  if (c != '/' && c != '\\') {
    state_ = State::Authority;
    --p_;
  }
  return {};
}

// Splits off userinfo at each `@` and leaves the rest for host_state. In `u:p@q@h`, the first `@`
// stores `u` and `p`; the second finds `q` in the buffer, prefixes `%40` for the earlier `@` and
// makes the password `p%40q`. Only the first colon separates the two; later ones are escaped.
Parser::Step Parser::authority_state(int c) {
  const bool eof = c == -1;
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      encode_byte(password_token_seen_ ? url_.password : url_.username, b, kUserinfoSet);
    }
    buffer_.clear();
  } else if (eof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
    // Userinfo has to be followed by a host, whatever the scheme.
    if (at_sign_seen_ && buffer_.empty()) return fail(UrlError::EmptyHost{});
    // Goes back over the bytes read since the last `@` so that host_state reads them. The buffer
    // holds them raw, one per input character, so its size is the right distance; the extra 1
    // offsets the loop's increment.
    p_ -= buffer_.size() + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    buffer_ += static_cast<char>(c);
  }
  return {};
}

// The host and the port after it.
Parser::Step Parser::host_state(int c) {
  const bool eof = c == -1;
  // A colon inside brackets belongs to an IPv6 address, otherwise it starts the port.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail(UrlError::EmptyHost{});
    auto host = buffer_host();
    if (!host) return std::unexpected(host.error());
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::Port;
  } else if (eof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
    // The delimiter is left for path_start_state, which has to see whether it is a slash, `?` or
    // `#`.
    --p_;
    if (url_.special() && buffer_.empty()) return fail(UrlError::EmptyHost{});
    if (buffer_.empty()) {
      // Allowed for non-special schemes alone, as the check above has already rejected the special
      // ones.
      url_.host = Host{std::string(), HostKind::Empty};
    } else {
      auto host = buffer_host();
      if (!host) return std::unexpected(host.error());
      url_.host = std::move(*host);
    }
    buffer_.clear();
    state_ = State::PathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
  }
  return {};
}

Parser::Step Parser::port_state(int c) {
  const bool eof = c == -1;
  if (!eof && is_ascii_digit(static_cast<char>(c))) {
    buffer_ += static_cast<char>(c);
  } else if (eof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
    if (!buffer_.empty()) {
      unsigned long port = 0;
      // The cap keeps any number of digits from overflowing while staying above 65535, so such a
      // port is still rejected. Leading zeros do no harm: `00080` is 80.
      for (char d : buffer_) port = std::min(port * 10 + static_cast<unsigned long>(d - '0'), 100000UL);
      if (port > 65535) return fail(UrlError::InvalidPort{});
      if (default_port(url_.scheme) == port)
        url_.port.reset();
      else
        url_.port = static_cast<std::uint16_t>(port);
      buffer_.clear();
    }
    state_ = State::PathStart;
    --p_;
  } else {
    return fail(UrlError::InvalidPort{});
  }
  return {};
}

// A file URL's start, its slashes and its host.
Parser::Step Parser::file_state(int c) {
  const bool eof = c == -1;
  load_base();
  url_.scheme = "file";
  url_.host = Host{std::string(), HostKind::Empty};
  if (c == '/' || c == '\\') {
    state_ = State::FileSlash;
  } else if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (!open_query_or_fragment(c) && !eof) {
      url_.query.reset();
      if (!starts_with_drive_letter(rest()))
        url_.shorten_path();
      else
        url_.path.clear();
      state_ = State::Path;
      --p_;
    }
  } else {
    state_ = State::Path;
    --p_;
  }
  return {};
}

Parser::Step Parser::file_slash_state(int c) {
  load_base();
  if (c == '/' || c == '\\') {
    state_ = State::FileHost;
  } else {
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_drive_letter(rest()) && is_normalized_drive_letter(base_->first_segment()))
        url_.push_segment(base_->first_segment());
    }
    state_ = State::Path;
    --p_;
  }
  return {};
}

Parser::Step Parser::file_host_state(int c) {
  const bool eof = c == -1;
  if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --p_;
    if (is_drive_letter(buffer_)) {
      state_ = State::Path;  // the buffer is the first path segment
    } else if (buffer_.empty()) {
      url_.host = Host{std::string(), HostKind::Empty};
      state_ = State::PathStart;
    } else {
      auto host = buffer_host();
      if (!host) return std::unexpected(host.error());
      if (host->text == "localhost") host->text.clear(), host->kind = HostKind::Empty;
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::PathStart;
    }
  } else {
    buffer_ += static_cast<char>(c);
  }
  return {};
}

// The path, opaque or in segments, then the query and the fragment.
Parser::Step Parser::path_start_state(int c) {
  const bool eof = c == -1;
  if (url_.special()) {
    state_ = State::Path;
    if (c != '/' && c != '\\') --p_;
  } else if (!open_query_or_fragment(c) && !eof) {
    state_ = State::Path;
    if (c != '/') --p_;
  }
  return {};
}

Parser::Step Parser::path_state(int c) {
  const bool eof = c == -1;
  const bool slash = c == '/' || (url_.special() && c == '\\');
  if (eof || slash || c == '?' || c == '#') {
    // The buffer is already encoded, but the path set leaves `%` and `.` alone, so dot segments
    // written with escapes still arrive in the form they were typed.
    if (is_double_dot(buffer_)) {
      url_.shorten_path();
      // A dot segment at the end leaves a trailing slash: `/a/b/..` becomes `/a/`. If a slash
      // follows, the next segment brings its own, so nothing is added.
      if (!slash) url_.push_segment("");
    } else if (is_single_dot(buffer_) && !slash) {
      url_.push_segment("");
    } else if (!is_single_dot(buffer_)) {
      // Applies to the first segment of a file path, storing `C|` as `C:`. The bar is not in the
      // path set, so it reaches this point unescaped.
      if (url_.scheme == "file" && url_.path.empty() && is_drive_letter(buffer_)) buffer_[1] = ':';
      url_.push_segment(buffer_);
    }
    buffer_.clear();
    open_query_or_fragment(c);
  } else {
    encode_byte(buffer_, static_cast<char>(c), kPathSet);
  }
  return {};
}

Parser::Step Parser::opaque_path_state(int c) {
  const bool eof = c == -1;
  if (open_query_or_fragment(c)) return {};
  if (c == ' ') {
    const int next = p_ + 1 < n_ ? input_[p_ + 1] : -1;
    // Spaces in an opaque path stay raw except one directly before `?` or `#`: `a  ?q` gives `a
    // %20?q`. If the query were cut off later, a raw space would be left at the end, where run
    // would trim it.
    url_.path += next == '?' || next == '#' ? "%20" : " ";
  } else if (!eof) {
    encode_byte(url_.path, static_cast<char>(c), kC0);
  }
  return {};
}

Parser::Step Parser::query_state(int c) {
  const bool eof = c == -1;
  if (c == '#') {
    url_.fragment = std::string();
    state_ = State::Fragment;
  } else if (!eof) {
    // The states that switch here have set the query first, so the optional has a value; the same
    // holds for the fragment below. Special schemes also escape the single quote.
    encode_byte(*url_.query, static_cast<char>(c), url_.special() ? kSpecialQuerySet : kQuerySet);
  }
  return {};
}

Parser::Step Parser::fragment_state(int c) {
  const bool eof = c == -1;
  if (!eof) encode_byte(*url_.fragment, static_cast<char>(c), kFragmentSet);
  return {};
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) { return Parser::run(input, base); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password() const {
  if (host_start_ > username_end_ + 1 && href_[username_end_] == ':')
    return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
  return {};
}

std::string_view Url::host() const { return std::string_view(href_).substr(host_start_, host_end_ - host_start_); }

std::string_view Url::path() const {
  // The path ends at the query if there is one, else at the fragment, else at the end of href_.
  std::uint32_t end = query_start_ ? *query_start_ : fragment_start_ ? *fragment_start_ : href_.size();
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_start_) return std::nullopt;
  std::uint32_t end = fragment_start_ ? *fragment_start_ : static_cast<std::uint32_t>(href_.size());
  // Starts one past the `?`, so a present but empty query gives an empty view and an absent one
  // gives nullopt.
  return std::string_view(href_).substr(*query_start_ + 1, end - *query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_start_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_start_ + 1);
}

// Takes a path that is already encoded and writes it as it stands. The offsets before the path
// keep their values; those of the query and fragment move by the change in length, which is signed
// because the new path may be shorter.
void Url::replace_path(std::string_view new_path) {
  const std::string_view old = path();
  const auto old_size = static_cast<std::int64_t>(old.size());
  const auto delta = static_cast<std::int64_t>(new_path.size()) - old_size;
  // Ends the life of `old`, which views href_; its size was taken for delta beforehand.
  href_.replace(path_start_, old.size(), new_path);
  if (query_start_) *query_start_ = static_cast<std::uint32_t>(*query_start_ + delta);
  if (fragment_start_) *fragment_start_ = static_cast<std::uint32_t>(*fragment_start_ + delta);
}

void Url::append_path_segments(std::span<const std::string_view> segments) {
  if (opaque_path_) return;
  std::string p(path());
  // Segments go after the last `/`: a trailing empty segment is replaced.
  if (!p.empty() && p.back() == '/') p.pop_back();
  for (std::string_view s : segments) {
    // Anything dot_kind does not class as a name is left out; a `..` written into the path would
    // be resolved away when the URL is parsed again.
    if (dot_kind(s) != PathPart::Kind::Name) continue;
    p += '/';
    // This set escapes `/` and `%`, so each entry stays one literal segment: adding `a/b` to `/x/`
    // gives `/x/a%2Fb`.
    percent_encode_into(p, s, EncodeSet::PathSegment);
  }
  replace_path(p);
}

void Url::ensure_trailing_slash() {
  if (opaque_path_) return;
  std::string_view p = path();
  if (!p.empty() && p.back() == '/') return;
  std::string np(p);
  np += '/';
  replace_path(np);
}

namespace {

// Whether `scheme` (what comes before "://", blanks and controls the URL
// parser skips at the start ignored) is `http` or `https`, in any case.
bool is_http_scheme(std::string_view scheme) {
  while (!scheme.empty() && static_cast<unsigned char>(scheme.front()) <= ' ') scheme.remove_prefix(1);
  return eq_ignore_ascii_case(scheme, "http") || eq_ignore_ascii_case(scheme, "https");
}

// The offset in `text` of the `@` that ends the userinfo of the authority
// starting at `start`, or npos when it has none. The authority ends at the
// first `/`, `?` or `#` and its last `@` ends the userinfo. An HTTP(S) URL
// that does not parse may hold a password with a raw `/`, `?` or `#`, which
// ends that authority inside the password: there the last `@` of the whole
// text ends the userinfo.
std::size_t userinfo_end(std::string_view text, std::size_t start, bool http) {
  const auto last = text.rfind('@');
  if (last == std::string_view::npos || last < start) return std::string_view::npos;
  const auto end = std::min(text.find_first_of("/?#", start), text.size());
  if (last < end || (http && !Url::parse(text))) return last;
  const auto at = text.substr(start, end - start).rfind('@');
  return at == std::string_view::npos ? at : start + at;
}

// `text` up to its userinfo, the mask, and the rest after `at`.
std::string masked(std::string_view text, std::size_t start, std::size_t at) {
  std::string out(text.substr(0, start));
  out += "<redacted>@";
  out += text.substr(at + 1);
  return out;
}

}  // namespace

// Text without `://` is treated as an authority from its first character, so `git@host:path`
// becomes `<redacted>@host:path`. An `@` after the first `/`, as in `a/b@c`, is not touched.
std::string redact_url_userinfo(std::string_view text) {
  const auto sep = text.find("://");
  const std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
  const bool http = sep != std::string_view::npos && is_http_scheme(text.substr(0, sep));
  const auto at = userinfo_end(text, start, http);
  return at == std::string_view::npos ? std::string(text) : masked(text, start, at);
}

// Requires a `://`, unlike the function above, so `mailto:a@b` is returned unchanged.
std::string redact_iri_userinfo(std::string_view iri) {
  return iri.find("://") == std::string_view::npos ? std::string(iri) : redact_url_userinfo(iri);
}

namespace {
// Whether `c` ends a URL quoted in prose.
bool ends_quoted_url(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '\x7f' || c == '`' || c == '"' || c == '\'';
}

// Where the scheme ending at `sep` (the "://") starts in `text`.
std::size_t scheme_start(std::string_view text, std::size_t sep) {
  std::size_t from = sep;
  while (from > 0 && (is_ascii_alnum(text[from - 1]) || text[from - 1] == '+' || text[from - 1] == '-' ||
                      text[from - 1] == '.'))
    --from;
  return from;
}
}  // namespace

// Goes from one `://` to the next. Everything before done has been written to out, and end lies at
// least three characters past sep, so each round makes progress. Quotes, backticks, blanks and
// control characters end a URL.
std::string redact_urls_in_text(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  while (sep != std::string_view::npos) {
    // The authority ends where redact_url_userinfo ends it, or with the URL;
    // the rest of the URL is searched again, as it may quote another URL.
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_quoted_url(text[end]) && text[end] != '/' && text[end] != '?' &&
           text[end] != '#')
      ++end;
    out += text.substr(done, sep - done);
    // An HTTP(S) URL that does not parse is redacted whole (its password
    // may hold a raw `/`, `?` or `#`): up to the last `@` before its end.
    const std::size_t from = scheme_start(text, sep);
    std::size_t url_end = end;
    while (url_end < text.size() && !ends_quoted_url(text[url_end])) ++url_end;
    const std::string_view url = text.substr(from, url_end - from);
    const auto at = url.rfind('@');
    // Applies when an `@` lies beyond the apparent authority of an HTTP(S) URL. Parsing comes last
    // in the condition because it costs the most.
    if (at != std::string_view::npos && from + at >= end && is_http_scheme(text.substr(from, sep - from)) &&
        !Url::parse(url)) {
      out += "://<redacted>@";
      end = from + at + 1;
    } else {
      // The piece passed on starts with `://`, and its scheme has already been written. With an
      // empty scheme it does not count as HTTP, so no parse takes place and an `@` within the
      // authority decides.
      out += redact_url_userinfo(text.substr(sep, end - sep));
    }
    done = end;
    sep = text.find("://", end);
  }
  out += text.substr(done);
  return out;
}

// Without credentials the stored string is returned as it is, so an `@` elsewhere in the URL plays
// no part.
std::string display_url(const Url& url) { return url.has_credentials() ? redact_url_userinfo(url.href()) : url.href(); }

}  // namespace kestro::url

// The error sums of url.hpp, compiled here once.
template class kestro::ErrorSum<kestro::url::UrlError, kestro::url::UrlErrorVariants>;
