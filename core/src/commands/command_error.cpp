#include "kestro/commands/command_error.hpp"

namespace kestro::commands {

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
