// One command's run as its front end sets it up, built once per command and
// handed to the command's entry: the place it works in, how usages resolve,
// the configuration, and the HTTP client and credentials its fetches use.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kestro/auth/policy.hpp"
#include "kestro/commands/place.hpp"
#include "kestro/commands/resolution_options.hpp"
#include "kestro/http/client_handle.hpp"
#include "kestro/model/config.hpp"

namespace kestro::commands {

// Where the run's configuration came from: the file named explicitly, and
// whether the user's and the project's files were skipped. A command that
// records a project source writes it where this names (config_edit_target).
struct ConfigOrigin {
  std::optional<std::string> config_file;
  bool no_config = false;
};

struct Run {
  Place place;
  ResolutionOptions resolution;
  model::Config config;
  ConfigOrigin config_origin;
  http::Client client;
  // Built from the environment's credentials on the command line for every
  // command but `auth`, whose run leaves it empty (it reads none).
  auth::AuthPolicy policy;
};

}  // namespace kestro::commands
