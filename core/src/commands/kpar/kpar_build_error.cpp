/*
 * Gives the archive build error its wording: each overload of text_of takes the value of one kind
 * of failure and formats that value's fields into a message. The explicit instantiation at the end
 * emits the shared error sum's code for this error type in this translation unit.
 */
#include "kestro/commands/kpar/kpar_build_error.hpp"

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro::commands {

std::string KParBuildError::text_of(const Validation& v) { return fmt::format("project's `.{}.json` is invalid", v.name); }
// fmt::runtime turns off the compile-time check of the format string, so a placeholder in
// kUnknownFormat that does not fit the single path argument throws when the message is built, not
// when the code is compiled.
std::string KParBuildError::text_of(const UnknownFormat& v) { return fmt::format(fmt::runtime(kUnknownFormat), v.path); }
std::string KParBuildError::text_of(const MissingInfoMeta&) {
  return "missing project info file `.project.json` and metadata file `.meta.json`";
}
std::string KParBuildError::text_of(const Serialize& v) {
  return fmt::format("project serialization error: {}: {}", v.what, v.json_error);
}
std::string KParBuildError::text_of(const PathUsage& v) {
  return fmt::format(
      "project includes a path usage `{}`,\nwhich is unlikely to be available on other computers at the same path",
      v.usage);
}
// The project path is shown second although it is the last field.
std::string KParBuildError::text_of(const WorkspaceMetamodelConflict& v) {
  return fmt::format(
      "workspace sets metamodel `{}`, but project `{}` sets a different metamodel `{}` in `.meta.json`;\nremove the "
      "metamodel from the project's `.meta.json` or from `.workspace.json`",
      v.workspace_metamodel, v.project_path, v.project_metamodel);
}
std::string KParBuildError::text_of(const MissingIndexSymbol& v) {
  // Both values pass through escape_controls first, unlike the fields in the other messages, which
  // are printed as they are.
  return fmt::format("file `{}` is missing symbol `{}` found in index", escape_controls(v.path),
                     escape_controls(v.symbol));
}

}  // namespace kestro::commands

// The error sums of kpar_build_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::KParBuildError, kestro::commands::KParBuildVariants>;
