#include "kestro/utils/toml_error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kestro/utils/text.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::toml {

namespace {

// The most characters of the offending line quoted on either side of the
// fault: an ordinary line shows whole, a long one (a generated file, a file
// that is no TOML at all) only around the fault.
constexpr size_t kExcerptChars = 60;

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool continues_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The offset `n` characters after `at` in `text` (or its end).
size_t chars_after(std::string_view text, size_t at, size_t n) {
  for (; at < text.size() && n > 0; --n) {
    ++at;
    while (at < text.size() && continues_char(text[at])) ++at;
  }
  return at;
}

// The offset `n` characters before `at` in `text` (or its start).
size_t chars_before(std::string_view text, size_t at, size_t n) {
  for (; at > 0 && n > 0; --n) {
    --at;
    while (at > 0 && continues_char(text[at])) --at;
  }
  return at;
}

// The 1-based line and column (in characters) of the offset `begin` of
// `input`, and where that line starts.
struct Position {
  size_t line_start;
  size_t line;
  size_t column;
};

Position position_of(std::string_view input, size_t begin) {
  begin = std::min(begin, input.size());
  const size_t line_start = begin == 0 ? 0 : input.rfind('\n', begin - 1) + 1;
  const size_t line = static_cast<size_t>(std::count(input.begin(), input.begin() + begin, '\n')) + 1;
  return {line_start, line, count_chars(input.substr(line_start, begin - line_start)) + 1};
}

std::string first_line(size_t line, size_t column) {
  return fmt::format("TOML parse error at line {}, column {}\n", line, column);
}

}  // namespace

void Error::withhold_excerpt() {
  if (span_ && input_) {
    const Position at = position_of(*input_, span_->begin);
    withheld_at_.emplace(at.line, at.column);
  }
  input_.reset();
  withheld_ = true;
}

std::string Error::message() const {
  std::string out;
  const std::string& reason = shown_reason();
  if (withheld_at_) {
    out = first_line(withheld_at_->first, withheld_at_->second);
    out += reason;
    out += '\n';
    return out;
  }
  if (span_ && input_) {
    std::string_view input = *input_;
    const size_t begin = std::min(span_->begin, input.size());
    const auto [line_start, line_number, column] = position_of(input, begin);
    size_t line_end = input.find('\n', begin);
    if (line_end == std::string_view::npos) line_end = input.size();
    std::string_view line = input.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      line_end = line_start + line.size();
    }
    // The quoted line may hold a URL with a password (a source of a lock):
    // the whole line is redacted before a slice of it is taken, so that no
    // cut leaves part of a URL unrecognised. Where the fault falls in the
    // redacted line is where it falls in the redacted text before it (a URL
    // across the fault leaves it at the end of that text).
    const std::string redacted = url::redact_urls_in_text(utf8_lossy(line));
    const std::string redacted_before = url::redact_urls_in_text(utf8_lossy(line.substr(0, begin - line_start)));
    const size_t fault = std::min(redacted_before.size(), redacted.size());
    const size_t shown_begin = chars_before(redacted, fault, kExcerptChars);
    const size_t shown_end = chars_after(redacted, fault, kExcerptChars);
    const std::string lead = (shown_begin > 0 ? "..." : "") +
                             escape_controls(std::string_view(redacted).substr(shown_begin, fault - shown_begin));
    const std::string rest = escape_controls(std::string_view(redacted).substr(fault, shown_end - fault));
    const size_t span_bytes = std::min(span_->end, line_end) - std::min(begin, line_end);
    const size_t carets = std::max<size_t>(1, std::min(span_bytes, rest.size()));
    const std::string gutter(fmt::formatted_size("{}", line_number) + 1, ' ');
    out = first_line(line_number, column);
    out += gutter + "|\n";
    out += fmt::format("{} | {}{}{}\n", line_number, lead, rest, shown_end < redacted.size() ? "..." : "");
    out += gutter + "|" + std::string(count_chars(lead) + 1, ' ') + std::string(carets, '^') + "\n";
    out += reason_;
    out += '\n';
    return out;
  }
  out = reason;
  out += '\n';
  if (!keys_.empty()) {
    out += "in `";
    for (size_t i = keys_.size(); i-- > 0;) {
      out += keys_[i];
      if (i != 0) out += '.';
    }
    out += "`\n";
  }
  return out;
}

std::string Error::debug() const {
  std::string span = span_ ? fmt::format("{}..{}", span_->begin, span_->end) : "none";
  return fmt::format("TomlError {{ reason: {}, span: {} }}", debug_quote(shown_reason()), span);
}

}  // namespace kestro::toml
