// Why `info` could not open or describe a project named by a path, apart
// from the opening itself (info_path.hpp) so that the info command's error
// needs no project kind.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/commands/command_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::commands {

// Why a project named by a path could not be opened or described. Each is
// shown as it is, with its causes.
struct InfoPathVariants {
  struct Metadata { FsIoError err; };
  struct Locate { ProjectLocatorError err; };
  using Sum = std::variant<Metadata, Locate>;
};
class InfoPathError : public ErrorSum<InfoPathError, InfoPathVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const Metadata& v) { return {v.err}; }
  static ShownAs text_of(const Locate& v) { return {v.err}; }
};

}  // namespace kestro::commands

// Compiled once, in info_path.cpp.
extern template class kestro::ErrorSum<kestro::commands::InfoPathError, kestro::commands::InfoPathVariants>;
