#include "kestro/auth/url_glob.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace kestro::auth {

struct Glob::Token {
  enum class Kind {
    Literal,
    AnyChar,              // ?
    ZeroOrMore,           // *
    RecursivePrefix,      // **/ at the start: nothing, "/", or anything ending in "/"
    RecursiveSuffix,      // /** at the end: "/" and anything after it
    RecursiveZeroOrMore,  // /**/ inside: "/", or "/" anything "/"
    Class,
    Alternates,
  };
  Kind kind = Kind::Literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<std::vector<Token>> alternates;
};

namespace {

using Token = Glob::Token;
using Kind = Token::Kind;

Token tok(Kind kind, char32_t ch = 0) {
  Token t;
  t.kind = kind;
  t.ch = ch;
  return t;
}

// The code point at `pos` and its length in bytes. A byte that starts no
// valid sequence stands for itself, outside the range of code points.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  auto invalid = std::pair<char32_t, std::size_t>{0x110000u + b, 1};
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || pos + len > s.size()) return invalid;
  char32_t c = b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    auto cb = static_cast<unsigned char>(s[pos + i]);
    if ((cb & 0xC0) != 0x80) return invalid;
    c = (c << 6) | (cb & 0x3F);
  }
  // An overlong form (C1 95 for `U`), a surrogate or a value past U+10FFFF
  // is no character: it must not stand for one.
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return invalid;
  return {c, len};
}

class Parser {
 public:
  explicit Parser(std::string_view glob) : glob_(glob) {}

  std::expected<std::vector<Token>, GlobError> parse() {
    while (pos_ < glob_.size()) {
      auto [c, len] = decode(glob_, pos_);
      pos_ += len;
      std::optional<GlobError> failure;
      switch (c) {
        case '?': push(tok(Kind::AnyChar)); break;
        case '*': parse_star(); break;
        case '[': failure = parse_class(); break;
        case '{':
          if (alternation_) failure = GlobError::NestedAlternates{std::string(glob_)};
          else alternation_.emplace(1);
          break;
        case '}':
          if (!alternation_) failure = GlobError::UnopenedAlternates{std::string(glob_)};
          else close_alternation();
          break;
        case ',':
          if (alternation_) alternation_->emplace_back();
          else push(tok(Kind::Literal, ','));
          break;
        case '\\':
          if (pos_ >= glob_.size()) {
            failure = GlobError::DanglingEscape{std::string(glob_)};
          } else {
            auto [e, elen] = decode(glob_, pos_);
            pos_ += elen;
            push(tok(Kind::Literal, e));
          }
          break;
        default: push(tok(Kind::Literal, c)); break;
      }
      if (failure) return std::unexpected(std::move(*failure));
      prev_ = c;
    }
    if (alternation_) return std::unexpected(GlobError::UnclosedAlternates{std::string(glob_)});
    return std::move(tokens_);
  }

 private:
  std::vector<Token>& current() { return alternation_ ? alternation_->back() : tokens_; }
  void push(Token t) { current().push_back(std::move(t)); }
  std::optional<char32_t> peek() const {
    if (pos_ >= glob_.size()) return std::nullopt;
    return decode(glob_, pos_).first;
  }
  void two_stars() {
    push(tok(Kind::ZeroOrMore));
    push(tok(Kind::ZeroOrMore));
  }

  void parse_star() {
    if (peek() != U'*') {
      push(tok(Kind::ZeroOrMore));
      return;
    }
    ++pos_;
    auto next = peek();
    if (current().empty()) {
      if (next && *next != '/') return two_stars();
      push(tok(Kind::RecursivePrefix));
      if (next) ++pos_;
      return;
    }
    if (prev_ != '/' && (!alternation_ || (prev_ != ',' && prev_ != '{'))) return two_stars();
    bool suffix;
    if (!next || (alternation_ && (*next == ',' || *next == '}'))) {
      suffix = true;
    } else if (*next == '/') {
      ++pos_;
      suffix = false;
    } else {
      return two_stars();
    }
    Token last = std::move(current().back());
    current().pop_back();
    if (last.kind == Kind::RecursivePrefix || last.kind == Kind::RecursiveSuffix)
      push(std::move(last));
    else
      push(tok(suffix ? Kind::RecursiveSuffix : Kind::RecursiveZeroOrMore));
  }

  std::optional<GlobError> parse_class() {
    Token t = tok(Kind::Class);
    if (auto n = peek(); n == U'!' || n == U'^') {
      t.negated = true;
      ++pos_;
    }
    bool first = true, in_range = false;
    for (;;) {
      if (pos_ >= glob_.size()) return GlobError::UnclosedClass{std::string(glob_)};
      auto [c, len] = decode(glob_, pos_);
      pos_ += len;
      if (c == ']' && !first) break;
      if (c == '-' && !first && !in_range) {
        in_range = true;
      } else if (in_range) {
        t.ranges.back().second = c;
        if (c < t.ranges.back().first) return GlobError::InvalidRange{std::string(glob_)};
        in_range = false;
      } else {
        t.ranges.push_back({c, c});
      }
      first = false;
    }
    if (in_range) t.ranges.push_back({'-', '-'});
    push(std::move(t));
    return std::nullopt;
  }

  void close_alternation() {
    Token t = tok(Kind::Alternates);
    for (auto& alt : *alternation_)
      if (!alt.empty()) t.alternates.push_back(std::move(alt));
    alternation_.reset();
    if (t.alternates.empty()) return;  // matches the empty text
    push(std::move(t));
  }

  std::string_view glob_;
  std::size_t pos_ = 0;
  char32_t prev_ = 0;
  std::vector<Token> tokens_;
  std::optional<std::vector<std::vector<Token>>> alternation_;
};

// One match of a pattern against a text, from the end of the pattern
// backwards: for each token, the row of text positions from which that
// token and all after it match the rest of the text, made from the row of
// what follows it. A row spans only the positions the tokens before it
// leave free and those after it leave room for, so a run of plain
// characters costs its length. The work is bounded by tokens times
// positions, whatever the stars, and nothing recurses: a pattern comes from
// outside and may be as long as it likes.
class Matcher {
 public:
  explicit Matcher(std::string_view text) : text_(text) {}

  bool matches(const std::vector<Token>& tokens) const {
    Row end{text_.size(), {1}};  // past the last token only the end of the text
    return row_of(tokens, std::move(end), 0, 0).at(0);
  }

 private:
  // Positions `lo` to `lo + bits.size() - 1`; every other position is false.
  struct Row {
    std::size_t lo = 0;
    std::vector<char> bits;
    bool at(std::size_t si) const { return si >= lo && si - lo < bits.size() && bits[si - lo] != 0; }
    std::size_t end() const { return lo + bits.size(); }
  };

  // The fewest bytes of text a token takes.
  static std::size_t least(const Token& t) {
    switch (t.kind) {
      case Kind::ZeroOrMore:
      case Kind::RecursivePrefix:
        return 0;
      case Kind::Alternates: {
        std::size_t fewest = SIZE_MAX;
        for (const auto& alternative : t.alternates) fewest = std::min(fewest, least(alternative));
        return fewest;
      }
      default:
        return 1;
    }
  }
  static std::size_t least(const std::vector<Token>& seq) {
    std::size_t sum = 0;
    for (const Token& t : seq) sum += least(t);  // alternatives do not nest: one level down at most
    return sum;
  }

  // The row of the start of `seq` when `after` is the row of what follows
  // it, the tokens before it take at least `before` bytes and those after
  // it at least `behind`.
  Row row_of(const std::vector<Token>& seq, Row after, std::size_t before, std::size_t behind) const {
    std::vector<std::size_t> from(seq.size() + 1, before);
    for (std::size_t ti = 0; ti < seq.size(); ++ti) from[ti + 1] = from[ti] + least(seq[ti]);
    for (std::size_t ti = seq.size(); ti-- > 0;) {
      after = row_of(seq[ti], after, from[ti], behind);
      behind += least(seq[ti]);
    }
    return after;
  }

  Row row_of(const Token& t, const Row& after, std::size_t lo, std::size_t behind) const {
    const std::string_view text = text_;
    const std::size_t size = text.size();
    const std::size_t need = behind + least(t);
    Row out{lo, {}};
    if (need > size || lo > size - need) return out;
    const std::size_t hi = size - need;  // the last position the row can hold
    out.bits.assign(hi - lo + 1, 0);
    auto set = [&](std::size_t si, bool v) {
      if (si >= lo && si <= hi) out.bits[si - lo] = v;
    };
    // Where a walk down from the end starts: past every true position of `after`.
    const std::size_t top = std::max(hi, after.end());
    switch (t.kind) {
      case Kind::Literal:
      case Kind::AnyChar:
      case Kind::Class:
        for (std::size_t si = lo; si <= hi && si < size; ++si) {
          auto [c, len] = decode(text, si);
          bool ok;
          if (t.kind == Kind::Literal) {
            ok = c == t.ch;
          } else {
            bool in = t.kind == Kind::AnyChar;
            for (const auto& [first, last] : t.ranges) in = in || (first <= c && c <= last);
            ok = c != '/' && in != t.negated;
          }
          set(si, ok && after.at(si + len));
        }
        break;
      case Kind::ZeroOrMore:
        // Nothing, or one character other than `/` and then again.
        for (std::size_t si = hi + 1; si-- > lo;)
          set(si, after.at(si) || (si < size && text[si] != '/' && out.at(si + decode(text, si).second)));
        break;
      case Kind::RecursivePrefix: {
        // Nothing, or anything up to and with a `/`.
        bool past_slash = false;
        for (std::size_t si = top + 1; si-- > lo;) {
          past_slash = past_slash || (si < size && text[si] == '/' && after.at(si + 1));
          set(si, after.at(si) || past_slash);
        }
        break;
      }
      case Kind::RecursiveSuffix: {
        // A `/` and anything after it.
        bool later = false;
        for (std::size_t si = top + 1; si-- > lo;) {
          set(si, si < size && text[si] == '/' && later);
          later = later || after.at(si);
        }
        break;
      }
      case Kind::RecursiveZeroOrMore: {
        // A `/`, or a `/`, anything and a `/`.
        bool past_slash = false;
        for (std::size_t si = top + 1; si-- > lo;) {
          past_slash = past_slash || (si < size && text[si] == '/' && after.at(si + 1));
          set(si, si < size && text[si] == '/' && past_slash);
        }
        break;
      }
      case Kind::Alternates:
        // Alternatives do not nest: each is a run of the tokens above.
        for (const auto& alternative : t.alternates) {
          const Row start = row_of(alternative, after, lo, behind);
          for (std::size_t si = lo; si <= hi; ++si)
            if (start.at(si)) set(si, true);
        }
        break;
    }
    return out;
  }

  std::string_view text_;
};

std::string failure_text(std::string_view glob, std::string_view reason) {
  return fmt::format("error parsing glob '{}': {}", glob, reason);
}

}  // namespace

std::string GlobError::text_of(const UnclosedClass& v) {
  return failure_text(v.glob, "unclosed character class; missing ']'");
}
std::string GlobError::text_of(const InvalidRange& v) {
  return failure_text(v.glob, "invalid character range");
}
std::string GlobError::text_of(const UnopenedAlternates& v) {
  return failure_text(v.glob, "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
}
std::string GlobError::text_of(const UnclosedAlternates& v) {
  return failure_text(v.glob, "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
}
std::string GlobError::text_of(const NestedAlternates& v) {
  return failure_text(v.glob, "nested alternate groups are not allowed");
}
std::string GlobError::text_of(const DanglingEscape& v) {
  return failure_text(v.glob, "dangling '\\'");
}

std::expected<Glob, GlobError> Glob::compile(std::string_view pattern) {
  auto tokens = Parser(pattern).parse();
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  Glob g;
  g.everything_ = tokens->size() == 1 && (*tokens)[0].kind == Kind::RecursivePrefix;
  // The leading literals, checked with one comparison before the matcher runs.
  std::size_t n = 0;
  while (n < tokens->size() && (*tokens)[n].kind == Kind::Literal) {
    char32_t c = (*tokens)[n].ch;
    if (c >= 0x80) break;
    g.literal_prefix_ += static_cast<char>(c);
    ++n;
  }
  tokens->erase(tokens->begin(), tokens->begin() + static_cast<std::ptrdiff_t>(n));
  g.tokens_ = std::make_shared<const std::vector<Token>>(std::move(*tokens));
  return g;
}

bool Glob::matches(std::string_view text) const {
  if (everything_) return true;
  if (!text.starts_with(literal_prefix_)) return false;
  text.remove_prefix(literal_prefix_.size());
  return Matcher(text).matches(*tokens_);
}

std::vector<std::size_t> GlobSet::matches(std::string_view text) const {
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < globs_.size(); ++i)
    if (globs_[i].matches(text)) hits.push_back(i);
  return hits;
}

}  // namespace kestro::auth

// The error sums of url_glob.hpp, compiled here once.
template class kestro::ErrorSum<kestro::auth::GlobError, kestro::auth::GlobErrorVariants>;
