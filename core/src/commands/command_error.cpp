/*
 * Words the ways in which locating a project can fail, with one `text_of` overload for each, and
 * instantiates two error sums explicitly. The instantiations stand after the namespace closes
 * because `ErrorSum` belongs to `kestro`, and a template cannot be explicitly instantiated from a
 * namespace nested inside its own.
 */
#include "kestro/commands/command_error.hpp"

#include <fmt/format.h>

#include "kestro/utils/error.hpp"

namespace kestro::commands {

std::string ProjectLocatorError::text_of(const InvalidDirectory& v) { return "invalid directory: " + v.dir; }
std::string ProjectLocatorError::text_of(const NoResolve& v) {
  return fmt::format("unable to find project with IRI `{}`", v.iri);
}
std::string ProjectLocatorError::text_of(const InvalidProject& v) {
  return fmt::format("invalid project with IRI `{}`", v.iri);
}
std::string ProjectLocatorError::text_of(const InvalidIri& v) {
  return fmt::format("invalid IRI `{}`: {}", v.iri, v.parse_error);
}
std::string ProjectLocatorError::text_of(const MissingProject& v) {
  return fmt::format("unable to find interchange project `{}`", v.what);
}
std::string ProjectLocatorError::text_of(const MissingProjectVersion& v) {
  return fmt::format("unable to find interchange project `{}` version {}", v.iri, v.version);
}
// The one overload here that returns `HintedText`: the advice is passed to `with_hint` apart from
// the message instead of being written into it.
HintedText ProjectLocatorError::text_of(const MissingProjectCurrentDir&) {
  return with_hint("unable to find interchange project in current directory",
                   "run `kestro init` to make a project here, or run the command in a project's directory");
}
// The message spans two lines. With `versions` as `1.0.0-beta.1`, the second reads "only
// pre-releases (1.0.0-beta.1); pass the version to use one of them".
std::string ProjectLocatorError::text_of(const OnlyPrereleaseVersions& v) {
  return fmt::format(
      "interchange project `{}` has no released version,\nonly pre-releases ({}); pass the version to use one of them",
      v.iri, v.versions);
}
std::string ProjectLocatorError::text_of(const MissingPublisherForUsage& v) {
  return fmt::format("project `{}` does not have a publisher,\nwhich is required to add it as a path usage", v.project);
}

}  // namespace kestro::commands

// The error sums of command_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::ProjectLocatorError, kestro::commands::ProjectLocatorVariants>;

// The errors of reading a local path project's information, compiled here once.
template class kestro::ErrorSum<kestro::commands::InfoError<kestro::project::LocalPathProjectError>, kestro::commands::InfoVariants<kestro::project::LocalPathProjectError>>;
