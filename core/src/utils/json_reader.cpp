/*
 * Reads JSON straight from a text through a cursor, `pos_`: callers ask for the value they expect
 * and get it, or an error with a line and column. The read methods look at the next significant
 * byte, then hand over to the parse methods, which consume the token. Arrays and objects are
 * walked by a begin call, repeated next calls and an end call, with a depth count against deep
 * nesting. On top of these stand a tree builder, a skipper that builds nothing, and a record
 * reader that takes fields by position or by name. Strings without escapes are returned as views
 * into the input; others share one buffer.
 */
#include "kestro/utils/json_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/ascii.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::json {

namespace {

// Which of these is reported depends on what was under way when the input ended; after a comma it
// is the value message, in lists and objects alike.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

// The most characters of a string value an error quotes: a document's
// values may be of any length, an error's line is not.
constexpr std::size_t kQuotedChars = 80;

bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

std::string JsonError::message() const {
  if (!has_position()) return text_;
  return fmt::format("{} at line {} column {}", text_, line_, column_);
}

Value Number::to_value() const {
  switch (kind) {
    case Kind::U64: return Value(u);
    case Kind::I64: return Value(i);
    case Kind::F64: return Value(f);
  }
  return Value();
}

// Worded like describe_value, so a mismatch reads the same whether the number was parsed on its
// own or held in a Value.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64: return fmt::format("integer `{}`", n.u);
    case Number::Kind::I64: return fmt::format("integer `{}`", n.i);
    case Number::Kind::F64: return fmt::format("floating point `{}`", format_float(n.f));
  }
  return {};
}

// Scalars are described with their contents, containers by their kind alone, which keeps the text
// short whatever the value holds.
std::string describe_value(const Value& v) {
  struct Visitor {
    std::string operator()(const Null&) const { return "null"; }
    std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
    std::string operator()(std::uint64_t u) const { return fmt::format("integer `{}`", u); }
    std::string operator()(std::int64_t i) const { return fmt::format("integer `{}`", i); }
    std::string operator()(double f) const { return fmt::format("floating point `{}`", format_float(f)); }
    std::string operator()(const std::string& s) const { return "string " + debug_quote_excerpt(s, kQuotedChars); }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Visitor{}, v.v);
}

std::string struct_with_elements(std::string_view record, size_t count) {
  return fmt::format("{} with {} element{}", record, count, count == 1 ? "" : "s");
}

// `index` is a number of bytes consumed, so the column is that of the last consumed byte, counted
// from 1 and in bytes rather than characters. Right after a newline the result is the next line,
// column 0. The input is scanned from its start on each call.
std::pair<size_t, size_t> Reader::position_of(size_t index) const {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t k = 0; k < index; ++k) {
    if (in_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return {line, index - line_start};
}

// Blames the byte just consumed. Code that uses it therefore advances the cursor over the
// offending byte first.
JsonError Reader::error(std::string text) const {
  auto [line, col] = position_of(pos_);
  return JsonError(std::move(text), line, col);
}

// Blames the byte ahead, which has been looked at but not consumed, hence the extra one. At the
// end of the input there is no such byte, and the position stays at the last one.
JsonError Reader::peek_error(std::string text) const {
  auto [line, col] = position_of(std::min(pos_ + 1, in_.size()));
  return JsonError(std::move(text), line, col);
}

// Errors made without a position get the cursor's present one; an error that already has a
// position keeps it, so the innermost place wins.
JsonError Reader::fix(JsonError e) const {
  if (e.has_position()) return e;
  return error(e.text());
}

std::optional<unsigned char> Reader::skip_ws() {
  while (pos_ < in_.size()) {
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (!is_ws(c)) return c;
    ++pos_;
  }
  return std::nullopt;
}

Result<void> Reader::end() {
  if (peek_ws()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// The first letter has been consumed by the caller. Each byte is taken before it is compared, so
// the error's column is that of the first wrong letter.
Result<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= in_.size()) return std::unexpected(error(kEofValue));
    char c = in_[pos_++];
    if (c != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

// The caller must have seen `n`, `t` or `f` at the cursor: anything but `n` and `t` is taken for
// the start of `false`.
Result<Value> Reader::parse_literal() {
  char first = in_[pos_++];
  Result<void> rest = first == 'n' ? parse_ident("ull") : first == 't' ? parse_ident("rue") : parse_ident("alse");
  if (!rest) return std::unexpected(rest.error());
  if (first == 'n') return Value(Null{});
  return Value(first == 't');
}

// Consumes a scalar in order to quote it, so a malformed one is reported by its own syntax error
// instead. Asking for a boolean at `12` gives "invalid type: integer `12`, expected a boolean" at
// column 2, after the number. An array or object is named from its bracket alone and left unread.
JsonError Reader::invalid_type(std::string_view expected) {
  auto c = peek_ws();
  auto found = [&](std::string what) {
    return fix(JsonError(fmt::format("invalid type: {}, expected {}", what, expected)));
  };
  if (!c) return peek_error(kEofValue);
  switch (*c) {
    case 'n':
    case 't':
    case 'f': {
      auto literal = parse_literal();
      if (!literal) return literal.error();
      return found(describe_value(*literal));
    }
    case '-': {
      eat();
      auto n = parse_number_body(false);
      if (!n) return n.error();
      return found(describe_number(*n));
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return s.error();
      return found("string " + debug_quote_excerpt(*s, kQuotedChars));
    }
    case '[': return found("sequence");
    case '{': return found("map");
    default:
      if (is_ascii_digit(*c)) {
        auto n = parse_number_body(true);
        if (!n) return n.error();
        return found(describe_number(*n));
      }
      return peek_error("expected value");
  }
}

// Leaves the cursor on the quote, backslash or control character that ends the run, so on success
// the caller can take that byte without a bounds check. The result tells whether the run held a
// byte of 0x80 or above. Running out of input is an error, as a string must be closed.
Result<bool> Reader::skip_plain_run() {
  // Eight bytes at a time: a byte equal to a quote or a backslash, or below
  // 0x20, sets the high bit of its lane in `stop`. A lane above a true hit
  // may be set too (the borrow of the hit runs into it), never one below, so
  // the lowest lane set is where the run ends.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const char* data = in_.data();
  const size_t size = in_.size();
  std::uint64_t seen = 0;
  while (pos_ + 8 <= size) {
    std::uint64_t w;
    std::memcpy(&w, data + pos_, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    // Masking with the complement drops lanes whose byte is 0x80 or above in the control character
    // test, so UTF-8 bytes do not end the run.
    const std::uint64_t stop =
        (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w)) & kHigh;
    if (stop != 0) {
      // The lowest lane is the first byte of the text only on a little-endian machine.
      const int lane = std::countr_zero(stop) / 8;
      // Only the bytes before the stop count, since those after it may belong to another token.
      // With the stop in lane 3 the mask is 0xFFFFFF; the largest shift is 56, so it stays
      // defined.
      seen |= w & ((std::uint64_t{1} << (lane * 8)) - 1);
      pos_ += static_cast<size_t>(lane);
      return (seen & kHigh) != 0;
    }
    seen |= w;
    pos_ += 8;
  }
  while (pos_ < size) {
    unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"' || c == '\\' || c < 0x20) return (seen & kHigh) != 0;
    seen |= c;
    ++pos_;
  }
  return std::unexpected(error(kEofString));
}

Result<std::string> Reader::parse_string_body() {
  auto view = parse_string_view();
  if (!view) return std::unexpected(view.error());
  return std::string(*view);
}

// Starts just after the opening quote. Without escapes the result points into the input; with one
// it points into `unescaped_`, which the next escaped string overwrites, so it has to be used or
// copied before reading on.
Result<std::string_view> Reader::parse_string_view() {
  std::string* out = nullptr;  // set at the first escape
  size_t run_start = pos_;
  for (;;) {
    // Take the longest run without escapes or control characters at once;
    // only a run holding a byte beyond ASCII needs its UTF-8 checked.
    auto non_ascii = skip_plain_run();
    if (!non_ascii) return std::unexpected(non_ascii.error());
    std::string_view run = in_.substr(run_start, pos_ - run_start);
    // Each run can be judged alone: it is bounded by ASCII bytes, which cannot stand inside a
    // UTF-8 sequence.
    if (*non_ascii && !is_valid_utf8(run)) return std::unexpected(error("invalid unicode code point"));
    unsigned char c = static_cast<unsigned char>(in_[pos_++]);
    if (c == '"') {
      // An escaped string counts as not ASCII here even when its decoded text is, so true is a
      // guarantee and false only means unknown.
      last_string_ascii_ = out == nullptr && !*non_ascii;
      if (out == nullptr) return run;
      out->append(run);
      return std::string_view(*out);
    }
    if (out == nullptr) {
      out = &unescaped_;
      out->clear();
    }
    out->append(run);
    if (c != '\\') return std::unexpected(error(kControlInString));
    if (pos_ >= in_.size()) return std::unexpected(error(kEofString));
    char e = in_[pos_++];
    switch (e) {
      case '"': *out += '"'; break;
      case '\\': *out += '\\'; break;
      case '/': *out += '/'; break;
      case 'b': *out += '\b'; break;
      case 'f': *out += '\f'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'u': {
        auto first = parse_hex4();
        if (!first) return std::unexpected(first.error());
        uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= in_.size() || in_[pos_] != '\\') {
            // Steps over the unexpected byte, if there is one, so that the error's column points
            // at it.
            if (pos_ < in_.size()) ++pos_;
            return std::unexpected(error("unexpected end of hex escape"));
          }
          ++pos_;
          if (pos_ >= in_.size() || in_[pos_] != 'u') {
            if (pos_ < in_.size()) ++pos_;
            return std::unexpected(error("unexpected end of hex escape"));
          }
          ++pos_;
          auto second = parse_hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(*out, cp);
        break;
      }
      default: return std::unexpected(error("invalid escape"));
    }
    run_start = pos_;
  }
}

Result<uint32_t> Reader::parse_hex4() {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= in_.size()) return std::unexpected(error(kEofString));
    int h = hex_digit_value(in_[pos_++]);
    if (h < 0) return std::unexpected(error("invalid escape"));
    v = v * 16 + static_cast<uint32_t>(h);
  }
  return v;
}

Result<void> Reader::skip_string_body() {
  // A string that is passed over only has to be well-formed JSON: its bytes
  // and the code points of its escapes (lone surrogates included) are not
  // judged, since nothing is made of them.
  for (;;) {
    if (auto e = skip_plain_run(); !e) return std::unexpected(e.error());
    unsigned char c = static_cast<unsigned char>(in_[pos_++]);
    if (c == '"') return {};
    if (c != '\\') return std::unexpected(error(kControlInString));
    if (pos_ >= in_.size()) return std::unexpected(error(kEofString));
    switch (in_[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u':
        if (auto h = parse_hex4(); !h) return std::unexpected(h.error());
        break;
      default: return std::unexpected(error("invalid escape"));
    }
  }
}

// For a negative number the caller has already consumed the minus, and `start` steps back to
// include it. Integers are accumulated on the way; a fraction, an exponent or an overflow turns
// the number into a float. With `syntax_only` a float's value is not computed, so its range is not
// judged.
Result<Number> Reader::parse_number_body(bool positive, bool syntax_only) {
  size_t start = positive ? pos_ : pos_ - 1;
  auto peek = [&]() -> int { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; };
  auto is_digit = [](int c) { return c >= 0 && is_ascii_digit(static_cast<char>(c)); };
  if (pos_ >= in_.size()) return std::unexpected(error(kEofValue));  // a lone `-`
  int c0 = static_cast<unsigned char>(in_[pos_++]);
  std::uint64_t significand = 0;
  bool overflow = false;
  if (c0 == '0') {
    // A zero must stand alone before the fraction or exponent: `0.5` passes, `01` does not.
    if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
  } else if (c0 >= '1' && c0 <= '9') {
    significand = static_cast<std::uint64_t>(c0 - '0');
    // Nineteen digits fit in 64 bits: the first eighteen after the lead
    // need no overflow check.
    const size_t unchecked_end = std::min(in_.size(), pos_ + 18);
    while (pos_ < unchecked_end && is_ascii_digit(in_[pos_]))
      significand = significand * 10 + static_cast<std::uint64_t>(in_[pos_++] - '0');
    while (is_digit(peek())) {
      std::uint64_t d = static_cast<std::uint64_t>(peek() - '0');
      // Tests before multiplying, since the product would wrap. After 1844674407370955161 a digit
      // 5 still gives the largest 64-bit value, while a 6 overflows. Once that happens the
      // remaining digits are only stepped over.
      if (!overflow && (significand > (UINT64_MAX - d) / 10)) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      ++pos_;
    }
  } else {
    return std::unexpected(error("invalid number"));
  }
  bool is_float = overflow;
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return std::unexpected(peek() < 0 ? peek_error(kEofValue) : peek_error("invalid number"));
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!is_digit(peek())) return std::unexpected(peek() < 0 ? peek_error(kEofValue) : peek_error("invalid number"));
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  Number n{};
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::U64;
      n.u = significand;
    } else if (significand == 0 || significand > static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // -0 and values below i64's range become floats.
      n.kind = Number::Kind::F64;
      // Negating after the conversion keeps the sign of zero: `-0` becomes -0.0, which no integer
      // could express.
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = Number::Kind::I64;
      // Subtracting in unsigned arithmetic avoids signed overflow for the lowest value: 2^63 maps
      // to -9223372036854775808, whose positive counterpart does not fit in an int64.
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
  }
  if (syntax_only) return Number{Number::Kind::F64};
  // Converts from the text, sign included, because the accumulated significand lacks the fraction,
  // the exponent and any digits past an overflow.
  auto f = parse_decimal_double(in_.substr(start, pos_ - start));
  if (!f) return std::unexpected(error("number out of range"));
  n.kind = Number::Kind::F64;
  n.f = *f;
  return n;
}

Result<std::string> Reader::read_string(std::string_view expected) {
  auto view = read_string_view(expected);
  if (!view) return std::unexpected(view.error());
  return std::string(*view);
}

// Pointers into different objects are compared through std::less_equal,
// which orders every pointer.
bool Reader::in_input(std::string_view text) const {
  // Tells a view into the input, which lives as long as that text, from one into the reader's own
  // buffer, which does not. An empty view at the very end of the input counts as inside.
  return std::less_equal<>()(in_.data(), text.data()) &&
         std::less_equal<>()(text.data() + text.size(), in_.data() + in_.size());
}

Result<std::string_view> Reader::read_string_view(std::string_view expected) {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofValue));
  if (*c != '"') return std::unexpected(invalid_type(expected));
  eat();
  return parse_string_view();
}

// Consumes nothing when the value is not null, and says false at the end of the input too, leaving
// that error to the read that follows. An `n` that does not spell `null` is an error.
Result<bool> Reader::read_null() {
  auto c = peek_ws();
  if (!c || *c != 'n') return false;
  auto literal = parse_literal();
  if (!literal) return std::unexpected(literal.error());
  return true;
}

Result<std::optional<std::string>> Reader::read_optional_string() {
  auto null = read_null();
  if (!null) return std::unexpected(null.error());
  if (*null) return std::optional<std::string>();
  auto s = read_string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<bool> Reader::read_bool() {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofValue));
  if (*c != 't' && *c != 'f') return std::unexpected(invalid_type("a boolean"));
  auto literal = parse_literal();
  if (!literal) return std::unexpected(literal.error());
  return std::get<bool>(literal->v);
}

Result<std::optional<bool>> Reader::read_optional_bool() {
  auto null = read_null();
  if (!null) return std::unexpected(null.error());
  if (*null) return std::optional<bool>();
  auto b = read_bool();
  if (!b) return std::unexpected(b.error());
  return std::optional<bool>(*b);
}

Result<Number> Reader::read_number(std::string_view expected) {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofValue));
  if (*c == '-' || is_ascii_digit(*c)) return parse_number_at();
  return std::unexpected(invalid_type(expected));
}

// The cursor must stand on a minus or a digit; the byte is read without a bounds check.
Result<Number> Reader::parse_number_at() {
  if (in_[pos_] != '-') return parse_number_body(true);
  eat();
  return parse_number_body(false);
}

// Fails when the count would reach zero, so a count of 3 admits two nested levels. The level is
// given back on failure: only a successful call needs a matching leave().
Result<void> Reader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return std::unexpected(peek_error("recursion limit exceeded"));
  }
  return {};
}

Result<void> Reader::begin_seq(std::string_view expected) {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofValue));
  if (*c != '[') return std::unexpected(invalid_type(expected));
  // The depth is checked before the bracket is consumed, so the error points at the bracket that
  // goes too deep. end_seq does not give the level back; that is the caller's part, as in
  // read_record.
  if (auto e = enter(); !e) return e;
  eat();
  return {};
}

// True leaves the cursor before an element; false leaves it on the closing bracket, which is
// end_seq's to consume, so asking again gives false again. `first` must start true and be passed
// on unchanged between calls. For `[,1]` the first call says true, and the element's reader meets
// the comma.
Result<bool> Reader::seq_next(bool& first) {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofList));
  if (*c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
  eat();
  auto d = peek_ws();
  if (!d) return std::unexpected(peek_error(kEofValue));
  if (*d == ']') return std::unexpected(peek_error("trailing comma"));
  return true;
}

Result<void> Reader::end_seq() {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofList));
  if (*c == ']') {
    eat();
    return {};
  }
  // Reached when the caller wants no further elements but the list goes on: `[1,2]` read as one
  // element ends in "trailing characters", `[1,]` in "trailing comma".
  if (*c == ',') {
    eat();
    auto d = peek_ws();
    if (d && *d == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

Result<void> Reader::begin_map(std::string_view expected) {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofValue));
  if (*c != '{') return std::unexpected(invalid_type(expected));
  if (auto e = enter(); !e) return e;
  eat();
  return {};
}

// An empty optional means the closing brace, which stays unread for end_map; an empty key is a
// present view of length zero. The view may lie in the shared unescape buffer, so the key must be
// looked at before its value is read.
Result<std::optional<std::string_view>> Reader::map_next_key_view(bool& first) {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofObject));
  if (*c == '}') return std::optional<std::string_view>();
  if (first) {
    first = false;
  } else {
    if (*c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    eat();
    c = peek_ws();
    if (!c) return std::unexpected(peek_error(kEofValue));
  }
  // Only reached with a brace after a comma, as one without it has returned above.
  if (*c == '}') return std::unexpected(peek_error("trailing comma"));
  if (*c != '"') return std::unexpected(peek_error("key must be a string"));
  eat();
  auto key = parse_string_view();
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string_view>(*key);
}

Result<void> Reader::map_colon() {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofObject));
  if (*c != ':') return std::unexpected(peek_error("expected `:`"));
  eat();
  return {};
}

Result<void> Reader::end_map() {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(kEofObject));
  if (*c == '}') {
    eat();
    return {};
  }
  if (*c == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

namespace {

// Builds the neutral tree from the events of `read_value_into`.
class TreeBuilder {
 public:
  explicit TreeBuilder(size_t outer_members) : outer_members_(outer_members) {}

  bool null() { return put(Value(Null{})); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number(const Number& n) { return put(n.to_value()); }
  bool string(std::string_view s, bool) { return put(Value(std::string(s))); }
  bool begin_array() { return open(Value(Array{})); }
  bool begin_object() {
    Object object;
    if (open_.empty()) object.members().reserve(outer_members_);
    return open(Value(std::move(object)));
  }
  bool key(std::string_view k, bool) {
    open_.back().key.assign(k);
    return true;
  }
  bool end() {
    // The container has to be moved out before its frame is popped, and popped before put(), so
    // that put() finds the parent on top.
    Value done = std::move(open_.back().container);
    open_.pop_back();
    return put(std::move(done));
  }
  Value take() { return std::move(done_); }

 private:
  struct Frame {
    Value container;
    std::string key;  // objects: the key of the member under way
  };

  bool open(Value container) {
    open_.push_back(Frame{std::move(container), {}});
    return true;
  }
  bool put(Value v) {
    if (open_.empty()) {
      done_ = std::move(v);
      return true;
    }
    Frame& top = open_.back();
    if (auto* array = std::get_if<Array>(&top.container.v)) array->push_back(std::move(v));
    else std::get<Object>(top.container.v).push_back(std::move(top.key), std::move(v));
    return true;
  }

  std::vector<Frame> open_;
  Value done_;
  size_t outer_members_;  // room for the members of an outermost object
};

}  // namespace

Result<Value> Reader::read_value(size_t outer_members) {
  TreeBuilder builder(outer_members);
  auto read = read_value_into(builder);
  if (!read) return std::unexpected(read.error());
  return builder.take();
}

// In `[1,{"a":2}]` the stack grows to `[{` and shrinks back as each bracket closes, and the call
// returns once a value ends with it empty. It does not draw on the depth count of enter(); nesting
// costs one char of the stack per level.
Result<void> Reader::skip_value() {
  // An explicit stack of open brackets: hostile nesting cannot exhaust the
  // call stack here.
  std::vector<char> open;
  bool at_value = true;  // expecting a value (else a separator or a close)
  for (;;) {
    auto c = peek_ws();
    if (at_value) {
      if (!c) return std::unexpected(peek_error(kEofValue));
      switch (*c) {
        case 'n':
        case 't':
        case 'f':
          if (auto literal = parse_literal(); !literal) return std::unexpected(literal.error());
          break;
        case '"':
          eat();
          if (auto e = skip_string_body(); !e) return e;
          break;
        case '[': {
          eat();
          // An empty array is finished here, as a closing bracket is no value and would be refused
          // at the top of the loop.
          auto d = peek_ws();
          if (d && *d == ']') {
            eat();
            break;
          }
          open.push_back('[');
          continue;
        }
        case '{': {
          eat();
          auto d = peek_ws();
          if (d && *d == '}') {
            eat();
            break;
          }
          open.push_back('{');
          if (!d) return std::unexpected(peek_error(kEofObject));
          // The first key and its colon are consumed here, so the next turn meets the member's
          // value with `at_value` still true. Later keys are handled after their comma below.
          if (*d != '"') return std::unexpected(peek_error("key must be a string"));
          eat();
          if (auto e = skip_string_body(); !e) return e;
          if (auto e = map_colon(); !e) return e;
          continue;
        }
        default:
          if (*c == '-' || is_ascii_digit(*c)) {
            // Any well-formed number, also one beyond the range of a double.
            if (*c == '-') eat();
            // `c` is a copy made before the minus was consumed, so it still tells the sign.
            auto n = parse_number_body(*c != '-', true);
            if (!n) return std::unexpected(n.error());
            break;
          }
          return std::unexpected(peek_error("expected value"));
      }
      at_value = false;
    }
    if (open.empty()) return {};
    // After a value inside a container: a separator or the closing bracket.
    c = peek_ws();
    char kind = open.back();
    if (!c) return std::unexpected(peek_error(kind == '[' ? kEofList : kEofObject));
    if ((kind == '[' && *c == ']') || (kind == '{' && *c == '}')) {
      eat();
      open.pop_back();
      // The closed container is itself a finished value, so `at_value` stays false and the next
      // turn looks for what follows it in its parent.
      continue;
    }
    if (*c != ',') return std::unexpected(peek_error(kind == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
    eat();
    auto d = peek_ws();
    if (!d) return std::unexpected(peek_error(kEofValue));
    if ((kind == '[' && *d == ']') || (kind == '{' && *d == '}')) return std::unexpected(peek_error("trailing comma"));
    if (kind == '{') {
      if (*d != '"') return std::unexpected(peek_error("key must be a string"));
      eat();
      if (auto e = skip_string_body(); !e) return e;
      if (auto e = map_colon(); !e) return e;
    }
    at_value = true;
  }
}

// Works on a copy of the reader, so the caller's cursor does not move. All values are scanned
// through, and repeated keys count each time. Zero stands for an empty object as well as for
// anything that is no well-formed one.
size_t count_members(const Reader& r) {
  Reader probe = r;
  size_t count = 0;
  if (!probe.begin_map("a map")) return 0;
  bool first = true;
  for (;;) {
    auto key = probe.map_next_key_view(first);
    if (!key) return 0;
    if (!*key) return count;
    if (!probe.map_colon() || !probe.skip_value()) return 0;
    ++count;
  }
}

Result<std::vector<std::string>> read_string_list(Reader& r) {
  std::vector<std::string> out;
  auto res = read_seq(r, "a sequence", [&](Reader& rd) -> Result<void> {
    auto s = rd.read_string();
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
    return {};
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

// Takes the record as an array, with fields in their listed order, or as an object, with fields in
// any order. `read_field` gets the field's index and must consume exactly its value.
Result<void> read_record(Reader& r, std::string_view record, std::span<const Field> fields, FieldReader read_field) {
  // `seen` below has one bit per field in 64 bits, and a shift beyond that would be undefined.
  if (fields.size() > kMaxRecordFields) internal_error("a record with more fields than the reader tracks");
  auto c = r.peek_ws();
  if (!c) return std::unexpected(r.peek_error(kEofValue));
  if (*c == '[') {
    if (auto e = r.enter(); !e) return e;
    r.eat();
    auto visit = [&]() -> Result<void> {
      bool first = true;
      for (size_t i = 0; i < fields.size(); ++i) {
        auto more = r.seq_next(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
          // The closing bracket stays unread, so later turns land here too and each missing field
          // must have a default. Otherwise `i` is the number of elements found: `[1]` for three
          // fields gives "invalid length 1".
          if (fields[i].positional_default) continue;
          return std::unexpected(JsonError(
              fmt::format("invalid length {}, expected {}", i, struct_with_elements(record, fields.size()))));
        }
        if (auto e = read_field(i, r); !e) return e;
      }
      return {};
    };
    auto ret = visit();
    // Runs after a failed visit as well, so that the level is always left and the cursor may pass
    // the bracket before fix() takes a position from it. The visit's own error takes precedence.
    auto end = r.end_seq();
    r.leave();
    if (!ret) return std::unexpected(r.fix(ret.error()));
    return end;
  }
  if (*c == '{') {
    if (auto e = r.enter(); !e) return e;
    r.eat();
    auto visit = [&]() -> Result<void> {
      std::uint64_t seen = 0;  // bit i: field i was read
      bool first = true;
      for (;;) {
        auto key = r.map_next_key_view(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        size_t idx = fields.size();
        for (size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].name == **key) {
            idx = i;
            break;
          }
        }
        // Only known fields are checked for duplicates; an unknown key may repeat, since its value
        // is skipped each time.
        if (idx < fields.size() && (seen >> idx & 1) != 0)
          return std::unexpected(JsonError(fmt::format("duplicate field `{}`", fields[idx].name)));
        if (auto e = r.map_colon(); !e) return e;
        if (idx == fields.size()) {
          if (auto e = r.skip_value(); !e) return e;
          continue;
        }
        seen |= std::uint64_t{1} << idx;
        if (auto e = read_field(idx, r); !e) return e;
      }
      // Reports the first absent required field in listed order. For an absent optional one
      // `read_field` is not called, so its target keeps what it held.
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && (seen >> i & 1) == 0)
          return std::unexpected(JsonError(fmt::format("missing field `{}`", fields[i].name)));
      return {};
    };
    auto ret = visit();
    auto end = r.end_map();
    r.leave();
    if (!ret) return std::unexpected(r.fix(ret.error()));
    return end;
  }
  return std::unexpected(r.invalid_type(record));
}

}  // namespace kestro::json
