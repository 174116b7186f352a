// How computing a project's canonical checksum fails. Apart from the
// computation (checksum.hpp): the reading interface and every kind's header
// name this error, and a source that only holds a project should not weigh
// the computation, its pipeline and its formatting.
#pragma once

#include "kestro/project/namespace.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::project {

template <typename E>
struct CanonicalizationVariants {
  // Reading a listed file's content after it was opened failed.
  struct FileRead {
    std::string path;
    IoError io;
  };
  // A read operation of the project failed.
  struct ProjectRead {
    E err;
  };
  using Sum = std::variant<FileRead, ProjectRead>;
};

// The texts of a failed read of a listed file, the same for every kind,
// compiled once in checksum.cpp: "failed to read from file\n  `{path}`:\n
// {io}" and its debug form.
std::string canonical_file_read_text(const std::string& path, const IoError& io);
std::string canonical_file_read_debug(const std::string& path, const IoError& io);

// Computing the canonical checksum failed: a read operation of the project
// (shown exactly as the project's own error, cause included), or reading a
// listed file's content after it was opened ("failed to read from file ...",
// no cause).
template <typename E>
class CanonicalizationError : public ErrorSum<CanonicalizationError<E>, CanonicalizationVariants<E>> {
  using Base = ErrorSum<CanonicalizationError<E>, CanonicalizationVariants<E>>;

 public:
  using typename CanonicalizationVariants<E>::FileRead;
  using typename CanonicalizationVariants<E>::ProjectRead;
  using Base::Base;

  static CanonicalizationError file_read(std::string path, IoError io) {
    return FileRead{std::move(path), std::move(io)};
  }
  static CanonicalizationError project_read(E err) { return ProjectRead{std::move(err)}; }

  bool is_project_read() const { return this->template holds<ProjectRead>(); }
  // FileRead: the listed path and the I/O error.
  const std::string& path() const { return this->template get_if<FileRead>()->path; }
  const IoError& io() const { return this->template get_if<FileRead>()->io; }
  // ProjectRead: the project's error.
  const E& project_error() const { return this->template get_if<ProjectRead>()->err; }

  // The same failure with the project's error turned into another kind's by
  // `wrap` (a file-read failure stays as it is).
  template <typename Wrap>
  auto map_project_error(Wrap&& wrap) const -> CanonicalizationError<std::invoke_result_t<Wrap, const E&>> {
    using Mapped = CanonicalizationError<std::invoke_result_t<Wrap, const E&>>;
    if (!is_project_read()) return Mapped::file_read(path(), io());
    return Mapped::project_read(wrap(project_error()));
  }

  static ShownAs text_of(const ProjectRead& v) { return {v.err}; }
  static std::string text_of(const FileRead& v) { return canonical_file_read_text(v.path, v.io); }
  static std::string debug_of(const ProjectRead& v) { return "ProjectRead(" + v.err.debug() + ")"; }
  static std::string debug_of(const FileRead& v) { return canonical_file_read_debug(v.path, v.io); }
};

}  // namespace kestro::project
