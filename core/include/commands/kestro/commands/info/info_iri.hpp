// The info command for a project named by an IRI: the records of the
// candidate `resolve_project_info` picks, the configured overrides asked before the
// combined resolver over the environment and the indexes.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <vector>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/info/info_candidates.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/http/client.hpp"
#include "kestro/index/index_location.hpp"
#include "kestro/solve/chains.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::commands {

// Which front end asks, and so what answers the IRI.
enum class InfoIriStyle {
  // The command line: the configured overrides first, then the combined
  // resolver over the environment and the indexes.
  CommandLine,
  // Python: the combined resolver over the indexes the call names alone;
  // neither an environment nor overrides are consulted.
  Python,
};

// The indexes are none with `--no-index`; the handles are the run's own.
struct InfoIriRequest {
  iri::Iri iri;
  std::optional<std::vector<index::IndexLocation>> locations;
  solve::OverrideMap overrides;
  std::optional<env::LocalDirectoryEnv> env;
  const http::Client& client;
  const auth::AuthPolicy& policy;
  InfoIriStyle style = InfoIriStyle::CommandLine;
};

std::expected<InfoResult, resolve::ResolutionError> command_info_iri(const InfoIriRequest& request);

// The versions the candidates of the request's IRI declare, asked as
// `command_info_iri` asks.
std::expected<VersionsResult, resolve::ResolutionError> do_versions_iri(const InfoIriRequest& request);

}  // namespace kestro::commands
