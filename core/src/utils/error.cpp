/*
 * Builds the readable text of an error and its causes, as a list or on one line, and gathers their
 * hints. Both renderers step through `listed_cause` until it returns null, while hints come from
 * the whole chain, including causes that are not listed.
 */
#include "kestro/utils/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro {

const Error* listed_cause(const Error& error) {
  const Error* shown = &error;
  for (;;) {
    const Error* next = shown->cause();
    // A missing cause is treated as `InText`, which ends the walk with null. `HeadInText` skips
    // the next error and asks it the same question, so a deeper cause can still be listed.
    switch (next == nullptr ? Error::CauseShown::InText : shown->cause_shown()) {
      case Error::CauseShown::Listed:
        return next;
      case Error::CauseShown::InText:
        return nullptr;
      case Error::CauseShown::HeadInText:
        shown = next;
        break;
    }
  }
}

std::string render_error_chain(const Error& error) {
  std::string text = error.message();
  bool first = true;
  for (const Error* next = listed_cause(error); next != nullptr; next = listed_cause(*next)) {
    // An error without listed causes is returned as its bare message, with no newline at the end.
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

HintedText with_hint(HintedText text, std::string hint) {
  text.hints.push_back(std::move(hint));
  return text;
}

std::vector<std::string> chain_hints(const Error& error) {
  std::vector<std::string> hints;
  for (const Error* e = &error; e != nullptr; e = e->cause())
    for (std::string& hint : e->hints()) hints.push_back(std::move(hint));
  return hints;
}

HintedText with_chain_hints(HintedText text, const Error& error) {
  for (std::string& hint : chain_hints(error)) text.hints.push_back(std::move(hint));
  return text;
}

HintedText message_with_causes(const Error& error) {
  std::string text = error.message();
  for (const Error* cause = listed_cause(error); cause != nullptr; cause = listed_cause(*cause))
    text += ": " + cause->message();
  return {std::move(text), chain_hints(error)};
}

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

// `errno` is overwritten by later calls, so this must come straight after the failed one.
IoError IoError::last() { return from_errno(errno); }

bool IoError::is_not_found() const { return text_.empty() && code_ == ENOENT; }

std::string IoError::message() const {
  // Explicit text wins over the code, and code 0 without text gives an empty message.
  if (!text_.empty() || code_ == 0) return text_;
  return os_error_text(code_);
}

void internal_error(std::string_view what) {
  throw InternalError(std::string("internal error: ") + std::string(what));
}

}  // namespace kestro
