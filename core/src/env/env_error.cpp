#include "kestro/env/env_error.hpp"

#include <fmt/format.h>

namespace kestro::env {

std::string EnvMetadataError::text_of(const Toml&) { return "failed to parse env metadata file"; }
std::string EnvMetadataError::text_of(const UnsupportedVersion& v) {
  return fmt::format("env metadata version `{}` is not supported", v.version);
}
std::string EnvMetadataError::text_of(const NonNormalizedProjectPath& v) {
  return fmt::format("non-editable project has path `{}` that contains references to parent or current directory",
                     v.path);
}
std::string EnvMetadataError::text_of(const AbsoluteProjectPath& v) {
  return fmt::format("non-editable project has path `{}` that is absolute", v.path);
}

std::string EnvMetadataLoadError::text_of(const Parse& v) {
  return fmt::format("failed to parse environment metadata loaded from `{}`", v.path);
}

// "prioject" is the message as users know it.
std::string LocalDirectoryEnvReadError::text_of(const ProjectNotFound& v) {
  return fmt::format("prioject {} is not present in environment", v.project);
}

std::string TryMoveError::text_of(const RecoveredIO& v) { return "recovered from failure: " + v.err.message(); }
std::string TryMoveError::text_of(const CatastrophicIO& v) {
  std::string text = "failed and may have left the directory in inconsistent state:\n" + v.err.message();
  if (!v.kept.empty()) text += fmt::format("\nthe moved directories are kept in `{}`", v.kept.string());
  return text;
}

std::string AddProjectError::text_of(const MissingInfo& v) {
  return fmt::format("missing project info at `{}`", v.path);
}

std::string LocalDirectoryEnvWriteVariants::text_of(const Path& v) { return "path error: " + v.err.message(); }
std::string LocalDirectoryEnvWriteVariants::text_of(const AlreadyExists& v) { return "already exists: " + v.what; }
std::string LocalDirectoryEnvWriteVariants::text_of(const ProjectNotFound& v) {
  return fmt::format("project `{}` not found in env", v.project);
}
std::string LocalDirectoryEnvWriteVariants::text_of(const Protected& v) {
  return fmt::format("refusing to {} project `{}` ({}) in env: it is {}", v.action, v.iri, v.version, v.what);
}

std::string LocalDirectoryEnvWriteVariants::text_of(const ThroughLink& v) {
  return fmt::format("refusing to {} `{}`: `{}` is a symbolic link", v.action, v.path.string(), v.link.string());
}

std::string WorkspaceDeserializationError::text_of(const Json& v) {
  return fmt::format("workspace deserialization error: {}: {}", v.context, v.err.message());
}

std::string WorkspaceValidationError::text_of(const InvalidIri& v) {
  return fmt::format("failed to parse `{}` as IRI: {}", v.iri, v.err.message());
}

std::string WorkspaceError::text_of(const Deserialize& v) {
  return "failed to deserialize `.workspace.json`: " + v.err.message();
}
std::string WorkspaceError::text_of(const Validation& v) {
  return fmt::format("invalid workspace configuration in `{}`: {}", v.path, v.err.message());
}

}  // namespace kestro::env

// The error sums of env_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::env::EnvMetadataError, kestro::env::EnvMetadataVariants>;
template class kestro::ErrorSum<kestro::env::EnvMetadataLoadError, kestro::env::EnvMetadataLoadVariants>;
template class kestro::ErrorSum<kestro::env::NullEnvironmentError, kestro::env::NullEnvironmentVariants>;
template class kestro::ErrorSum<kestro::env::LocalDirectoryEnvReadError, kestro::env::LocalDirectoryEnvReadVariants>;
template class kestro::ErrorSum<kestro::env::TryMoveError, kestro::env::TryMoveVariants>;
template class kestro::ErrorSum<kestro::env::AddProjectError, kestro::env::AddProjectVariants>;
template class kestro::ErrorSum<kestro::env::LocalDirectoryEnvWriteError, kestro::env::LocalDirectoryEnvWriteVariants>;
template class kestro::ErrorSum<kestro::env::WorkspaceValidationError, kestro::env::WorkspaceValidationVariants>;
template class kestro::ErrorSum<kestro::env::WorkspaceError, kestro::env::WorkspaceVariants>;
