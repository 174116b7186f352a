// The error of the local index commands: the failing command's own error,
// rendered whole with its chain, then an optional note.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <optional>
#include <string>
#include <variant>

#include "kestro/commands/index/add_error.hpp"
#include "kestro/commands/index/edit_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::commands {

struct IndexVariants {
  // One command's error and the note shown after it.
  template <typename E>
  struct Failed {
    E err;
    std::optional<std::string> suggestion;
  };
  using Init = Failed<IndexInitError>;
  using Add = Failed<IndexAddError>;
  using Yank = Failed<IndexYankError>;
  using Remove = Failed<IndexRemoveError>;
  using Sum = std::variant<Init, Add, Yank, Remove>;
};

// The text holds the whole chain of the command's error, so no cause is
// listed after it.
class IndexError : public ErrorSum<IndexError, IndexVariants> {
 public:
  using ErrorSum::ErrorSum;
  template <typename E>
  static ChainInText text_of(const Failed<E>& v) {
    return {"", note_after(v.suggestion)};
  }
  template <typename E>
  static const Error* text_cause_of(const Failed<E>& v) {
    return &v.err;
  }
  template <typename E>
  static std::string debug_of(const Failed<E>& v) {
    return debug_with_note(v.err, v.suggestion);
  }

 private:
  static std::string note_after(const std::optional<std::string>& suggestion);
  static std::string debug_with_note(const Error& err, const std::optional<std::string>& suggestion);
};

}  // namespace kestro::commands

// Compiled once, in index_error.cpp.
extern template class kestro::ErrorSum<kestro::commands::IndexError, kestro::commands::IndexVariants>;
