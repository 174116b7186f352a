/*
 * Decides from the text of a known_hosts file whether a server's SSH key is the recorded one, a
 * changed one, a revoked one or not recorded at all. The host and port are first put into the form
 * such a file uses, then each line is split into names, key type and key and held against them.
 * Names may be plain, glob patterns, exclusions or salted hashes. Lines that cannot be parsed are
 * skipped, and the caller supplies the text, so nothing here reads a file or keeps state between
 * calls.
 */
#include "kestro/remote/known_hosts.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "kestro/utils/ascii.hpp"

namespace kestro::remote {

namespace {

// Carriage return counts as blank so that a line ending in CRLF does not leave one stuck to its
// last field.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated field of `rest`, taken off it.
std::string_view next_field(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && is_blank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  // With nothing left this is empty, and stays empty on further calls, so a line that is too short
  // yields empty fields which later checks reject.
  const std::string_view field = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return field;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data.
  std::size_t size = static_cast<std::size_t>(n);
  // For "QQ==" the decoder reports 3 bytes; the two padding signs bring that down to the single
  // real one.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

// The type a key's wire form begins with (a 32-bit length, then the name).
std::optional<std::string_view> key_type_of(std::string_view key) {
  if (key.size() < 4) return std::nullopt;
  // The length is big-endian: bytes 0, 0, 0, 11 mean that an 11-character name such as
  // "ssh-ed25519" follows. The casts keep bytes above 127 from turning negative.
  const std::size_t length = (std::size_t{static_cast<unsigned char>(key[0])} << 24) |
                             (std::size_t{static_cast<unsigned char>(key[1])} << 16) |
                             (std::size_t{static_cast<unsigned char>(key[2])} << 8) |
                             std::size_t{static_cast<unsigned char>(key[3])};
  // Comparing against what is left after the prefix avoids adding to a length read from the data;
  // the size test above keeps the subtraction from wrapping.
  if (length == 0 || length > key.size() - 4) return std::nullopt;
  return key.substr(4, length);
}

// Whether `name` matches the glob `pattern` (`*` any run, `?` one
// character), ASCII case ignored; by iteration with one point to come back
// to, as the last `*` seen is the only one that ever needs another try.
bool glob_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::size_t> star;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || to_ascii_lower(pattern[p]) == to_ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // A `*` is first taken to match nothing; its place and the current position in the name are
      // kept for another try.
      star = p++;
      star_n = n;
    } else if (star) {
      // On a mismatch the last `*` takes one character more. With `*.ab` and "x.a.ab", the try at
      // index 1 fails after ".a", and the one at index 3 matches to the end.
      p = *star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether the hashed name `|1|salt|hash` is `name`.
bool hashed_name_matches(std::string_view field, std::string_view name) {
  // The caller has already seen the `|1|` prefix, so three characters are there to remove.
  field.remove_prefix(3);
  const std::size_t bar = field.find('|');
  if (bar == std::string_view::npos) return false;
  const auto salt = decode_base64(field.substr(0, bar));
  const auto hash = decode_base64(field.substr(bar + 1));
  // HMAC-SHA1 gives 20 bytes, so a hash of another length cannot match.
  if (!salt || !hash || hash->size() != 20) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  // The salt is the key and the name the message. Bytes are hashed as they stand, so `name` must
  // already have the form known_host_name gives it, with lower case and any port.
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()), reinterpret_cast<const unsigned char*>(name.data()),
            name.size(), digest, &digest_size))
    return false;
  return digest_size == 20 && std::string_view(reinterpret_cast<const char*>(digest), 20) == *hash;
}

// Whether the names field of a line names `name`: some pattern matches it
// and no excluding one does.
bool names_match(std::string_view field, std::string_view name) {
  // A hashed field stands for one name, so it is not split at commas and knows no patterns or
  // exclusions.
  if (field.starts_with("|1|")) return hashed_name_matches(field, name);
  bool matched = false;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    std::string_view pattern = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view{} : field.substr(comma + 1);
    const bool excluding = pattern.starts_with('!');
    if (excluding) pattern.remove_prefix(1);
    if (pattern.empty() || !glob_matches(pattern, name)) continue;
    // An exclusion settles the line at once, while an ordinary match has to read on. For "db.lan",
    // the field `*.lan,!db.lan` matches first and is then refused.
    if (excluding) return false;
    matched = true;
  }
  return matched;
}

}  // namespace

std::string known_host_name(std::string_view host, std::uint16_t port) {
  std::string bare(host);
  // An IPv6 address is written without the brackets of a URL.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  for (char& c : bare) c = to_ascii_lower(c);
  // Only ports other than 22 are written out: "Host" on 22 gives "host", and on 2222 gives
  // "[host]:2222".
  return port == 22 ? bare : fmt::format("[{}]:{}", bare, port);
}

KnownHostVerdict check_known_host(std::string_view text, std::string_view host, std::uint16_t port,
                                  std::string_view key) {
  const std::string name = known_host_name(host, port);
  const auto type = key_type_of(key);
  if (!type) return {};
  // Neither result is returned as soon as it is found, because a later @revoked line for the same
  // key must override both.
  std::optional<KnownHostVerdict> known;
  std::optional<KnownHostVerdict> changed;
  std::size_t number = 0;
  while (!text.empty()) {
    // Counted from 1 and before any line is skipped, so the number in a verdict fits the file as
    // an editor shows it.
    ++number;
    const std::size_t newline = text.find('\n');
    std::string_view rest = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    std::string_view field = next_field(rest);
    if (field.empty() || field.starts_with('#')) continue;
    bool revoked = false;
    if (field.starts_with('@')) {
      if (field == "@cert-authority") continue;
      if (field != "@revoked") continue;
      revoked = true;
      field = next_field(rest);
    }
    const std::string_view names = field;
    const std::string_view line_type = next_field(rest);
    const auto line_key = decode_base64(next_field(rest));
    // A line is dropped if its key does not decode or if the type written beside it differs from
    // the one inside the key.
    if (!line_key || key_type_of(*line_key) != line_type) continue;
    if (revoked) {
      // A revoked key is refused on whatever host it appears: the line's names are not consulted.
      if (*line_key == key) return {KnownHostVerdict::Kind::Revoked, number};
      continue;
    }
    // A key of another type for the same host is no sign of change. If only an ssh-ed25519 key is
    // recorded and the server shows an ssh-rsa one, the default verdict is returned.
    if (line_type != *type || !names_match(names, name)) continue;
    if (*line_key == key) {
      if (!known) known = KnownHostVerdict{KnownHostVerdict::Kind::Known, number};
    } else if (!changed) {
      changed = KnownHostVerdict{KnownHostVerdict::Kind::Changed, number};
    }
  }
  if (known) return *known;
  if (changed) return *changed;
  return {};
}

}  // namespace kestro::remote
