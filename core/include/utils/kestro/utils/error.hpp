// Error values of the package manager: every failure is a value with a fixed
// display text and at most one cause; render_error_chain turns a whole chain
// into one text. Broken preconditions are programming errors and throw
// InternalError, which entry layers turn into an exception of their own.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestro {

class Error {
 public:
  virtual ~Error() = default;
  // The display text: lower case, no trailing full stop or line feed.
  virtual std::string message() const = 0;
  // The next error of the chain, or nullptr. Borrowed from this error.
  virtual const Error* cause() const { return nullptr; }
  // How a renderer shows the cause: on a line of its own, or not, as
  // `message()` already shows it. The walk for hints goes through every
  // cause however it is shown.
  enum class CauseShown {
    Listed,      // on a "  caused by: " line of its own
    HeadInText,  // its text is part of this one's; its causes are listed
    InText,      // this text shows all of it that is shown; nothing is listed
  };
  virtual CauseShown cause_shown() const { return CauseShown::Listed; }
  // Diagnostic form: the variant's name and fields.
  virtual std::string debug() const { return message(); }
  // The advice of this error alone, the steps that mend the failure, in
  // order: a field beside the text, never part of `message()`, so that no
  // text (a file's, a server's, another program's) can pass for one.
  virtual std::vector<std::string> hints() const { return {}; }
};

// An error of a type the holder does not name: the cause of a plain
// MessageError, and fields of error sums whose type lives in a layer above.
using ErrorPtr = std::shared_ptr<const Error>;

// The next cause a renderer lists after `error` on a line of its own,
// passing over causes whose text `error`'s already shows.
const Error* listed_cause(const Error& error);

// The head text, then, when there are listed causes, a line feed and one
// "  caused by: {cause}\n" line per cause, nearest first. The one renderer
// of a chain into a single text: the command line's report and the Python
// bindings' exception texts are built from it or walk as it does.
std::string render_error_chain(const Error& error);

// How a hint is shown: the command line writes each hint of a chain after
// its last cause, this lead (painted) before it; the Python bindings hand
// each on as a note led by it, the exception's text staying the failure's
// fixed wording.
inline constexpr std::string_view kHintLead = "hint: ";

// A display text with the hints that go with it: what a variant's text
// returns when it has advice (an error sum takes the text for `message()`
// and the hints for `hints()`), and a chain's text with its hints where a
// caller hands both on. Made from a plain text, it has no hint.
struct HintedText {
  HintedText(std::string shown = {}, std::vector<std::string> advice = {})
      : text(std::move(shown)), hints(std::move(advice)) {}
  HintedText(const char* shown) : text(shown) {}
  std::string text;
  std::vector<std::string> hints;
};

// A variant's text that sets the whole rendered chain of the error it wraps
// (`render_error_chain`) between words of its own, as in "no lockfile at
// `{}`; run `lock` first ({})": the error sum renders the kept cause when
// its text is asked for, so the cause stays an object until then.
struct ChainInText {
  std::string before;
  std::string after = {};
  std::vector<std::string> hints = {};
};

// The one way to give a failure advice: `text` with `hint` after its other
// hints.
HintedText with_hint(HintedText text, std::string hint);

// `text` with the hints of `error`'s whole chain after its own.
HintedText with_chain_hints(HintedText text, const Error& error);

// The hints of the whole chain: the error's own, then each cause's, nearest
// first, causes shown within a text included.
std::vector<std::string> chain_hints(const Error& error);

// The error's text followed by each of its listed causes, each after ": ",
// on one line, with the hints of the whole chain.
HintedText message_with_causes(const Error& error);

// A plain error: a text and an optional cause. Used by facilities whose
// errors are only a message (parsers, readers) and by wrappers that add a
// message in front of another error.
class MessageError : public Error {
 public:
  // Built from a plain text (a string or a literal) through `HintedText`.
  explicit MessageError(HintedText text, ErrorPtr cause = nullptr)
      : text_(std::move(text.text)), hints_(std::move(text.hints)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  const Error* cause() const override { return cause_.get(); }
  std::vector<std::string> hints() const override { return hints_; }

 private:
  std::string text_;
  std::vector<std::string> hints_;
  ErrorPtr cause_;
};

template <typename E, typename... Args>
ErrorPtr make_error(Args&&... args) {
  return std::make_shared<const E>(std::forward<Args>(args)...);
}

// `error` as a shared cause, its type kept.
template <typename E>
ErrorPtr shared_error(E&& error) {
  return std::make_shared<const std::remove_cvref_t<E>>(std::forward<E>(error));
}

// An operating-system I/O error (an errno value) or an I/O failure that the
// system describes with its own text (for example invalid UTF-8 content).
class IoError : public Error {
 public:
  static IoError from_errno(int code) { return IoError(code, {}); }
  static IoError custom(std::string text) { return IoError(0, std::move(text)); }
  // The current errno.
  static IoError last();

  int code() const { return code_; }
  bool is_not_found() const;
  std::string message() const override;

 private:
  IoError(int code, std::string text) : code_(code), text_(std::move(text)) {}
  int code_;
  std::string text_;
};

// "No such file or directory (os error 2)": the one rendering of an errno
// value inside messages.
std::string os_error_text(int code);

// A broken precondition between components. Never a user-facing failure.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void internal_error(std::string_view what);

}  // namespace kestro
