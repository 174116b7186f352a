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
