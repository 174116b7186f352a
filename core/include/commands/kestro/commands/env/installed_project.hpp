// Choosing one installed copy of a project in the local environment: the
// first listed for its IRI, or the first whose declared version satisfies a
// requirement. Used where the sources of an installed project are listed.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestro/env/env_error.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/project/local_src.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::commands {

struct InstalledChoiceVariants {
  // An entry of `env.toml` names no installed directory.
  struct Env { env::LocalDirectoryEnvReadError err; };
  // A candidate's records cannot be read.
  struct Project { project::LocalSrcError err; };
  struct NotInstalled { std::string iri; };
  struct NoMatch { std::string iri; std::string requirement; };
  using Sum = std::variant<Env, Project, NotInstalled, NoMatch>;
};
class InstalledChoiceError : public ErrorSum<InstalledChoiceError, InstalledChoiceVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const Env& v) { return {v.err}; }
  static ShownAs text_of(const Project& v) { return {v.err}; }
  static std::string text_of(const NotInstalled& v);
  static std::string text_of(const NoMatch& v);
};

// The installed copies of `iri` (identifiers compared byte for byte), one
// per installed version text in `env.toml` order; without `requirement`
// the first, with it the first whose `.project.json` declares a semantic
// version that satisfies it. Copies without `.project.json` are passed
// over, and so are those whose version is no semantic version (a debug line
// under `log_target`).
std::expected<project::LocalSrcProject, InstalledChoiceError> choose_installed_project(
    const env::LocalDirectoryEnv& env, const std::string& iri, const std::optional<semver::VersionReq>& requirement,
    std::string_view log_target);

}  // namespace kestro::commands

// Compiled once, in installed_project.cpp.
extern template class kestro::ErrorSum<kestro::commands::InstalledChoiceError, kestro::commands::InstalledChoiceVariants>;
