#include "kestro/utils/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro {

std::string render_error_chain(const Error& error) {
  std::string text = error.message();
  bool first = true;
  for (const Error* next = error.cause(); next != nullptr; next = next->cause()) {
    if (first) {
      text += '\n';
      first = false;
    }
    text += "  caused by: ";
    text += next->message();
    text += '\n';
  }
  return text;
}

std::string with_hint(std::string text, std::string_view hint) {
  text += '\n';
  text += kHintLead;
  text += hint;
  return text;
}

HintedText split_hints(std::string_view message) {
  HintedText out;
  std::size_t start = 0;
  while (start <= message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    if (start > 0 && line.starts_with(kHintLead)) {
      out.hints.emplace_back(line);
    } else {
      if (start > 0) out.text += '\n';
      out.text += line;
    }
    start = end + 1;
  }
  return out;
}

std::string message_with_causes(const Error& error) {
  HintedText joined = split_hints(error.message());
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    HintedText part = split_hints(cause->message());
    joined.text += ": " + part.text;
    for (std::string& hint : part.hints) joined.hints.push_back(std::move(hint));
  }
  for (const std::string& hint : joined.hints) joined.text += "\n" + hint;
  return joined.text;
}

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

IoError IoError::last() { return from_errno(errno); }

bool IoError::is_not_found() const { return text_.empty() && code_ == ENOENT; }

std::string IoError::message() const {
  if (!text_.empty() || code_ == 0) return text_;
  return os_error_text(code_);
}

void internal_error(std::string_view what) {
  throw InternalError(std::string("internal error: ") + std::string(what));
}

}  // namespace kestro
