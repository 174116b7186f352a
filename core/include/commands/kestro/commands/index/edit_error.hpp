// Errors of the local index commands that edit an index in place: `index
// yank` and `index remove`.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/model/identifiers.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/json_error.hpp"

namespace kestro::commands {

// The variants `index yank` and `index remove` share, with their texts (in
// yank_remove.cpp).
struct IndexEditVariants {
  struct IndexRootNotFound { std::string index_root; };
  // Keeps the root for the text and the file-system error apart, since `cause_of` hands out
  // `source` as the cause listed after that text.
  struct NotAnIndex { std::string index_root; FsIoError source; };
  struct ProjectNotFound { std::string iri; };
  struct Io { FsIoError err; };
  struct InvalidJsonFile { std::string path; json::JsonError source; };
  struct InvalidIri { model::IndexIriError err; };
  // Declared here with its text although only the yank `Sum` lists it; a form that is not in a
  // command's `Sum` cannot be held by that command's error.
  struct VersionRemoved { std::string iri; std::string version; };
  struct VersionNotFound { std::string iri; std::string version; };

  // These overloads are the only texts for both commands, as neither error class below declares
  // its own, so a wording changed here changes for yank and remove alike.
  static std::string text_of(const IndexRootNotFound& v);
  static std::string text_of(const NotAnIndex& v);
  static std::string text_of(const ProjectNotFound& v);
  static std::string text_of(const Io& v) { return v.err.message(); }
  // The text is already this error's message, so it is given as the error behind the text, not
  // through `cause_of`, which would repeat it as a separate cause.
  static const Error* text_cause_of(const Io& v) { return &v.err; }
  static std::string text_of(const InvalidJsonFile& v);
  static ShownAs text_of(const InvalidIri& v) { return {v.err}; }
  static std::string text_of(const VersionRemoved& v);
  static std::string text_of(const VersionNotFound& v);
  static const Error* cause_of(const NotAnIndex& v) { return &v.source; }
  static const Error* cause_of(const InvalidJsonFile& v) { return &v.source; }
};

// A form added to the base must also be listed in this `Sum` before yank can report it.
struct IndexYankVariants : IndexEditVariants {
  using Sum = std::variant<IndexRootNotFound, NotAnIndex, ProjectNotFound, Io, InvalidJsonFile, InvalidIri,
                           VersionRemoved, VersionNotFound>;
};
class IndexYankError : public ErrorSum<IndexYankError, IndexYankVariants> {
 public:
  using ErrorSum::ErrorSum;
};

// Removing never meets a removed version: no `VersionRemoved`.
struct IndexRemoveVariants : IndexEditVariants {
  using Sum = std::variant<IndexRootNotFound, NotAnIndex, ProjectNotFound, Io, InvalidJsonFile, InvalidIri,
                           VersionNotFound>;
};
// A type distinct from the yank error, so that `IndexVariants` can hold `Failed` of each as
// separate alternatives.
class IndexRemoveError : public ErrorSum<IndexRemoveError, IndexRemoveVariants> {
 public:
  using ErrorSum::ErrorSum;
};

}  // namespace kestro::commands

// Compiled once, in yank_remove.cpp.
extern template class kestro::ErrorSum<kestro::commands::IndexRemoveError, kestro::commands::IndexRemoveVariants>;
extern template class kestro::ErrorSum<kestro::commands::IndexYankError, kestro::commands::IndexYankVariants>;
