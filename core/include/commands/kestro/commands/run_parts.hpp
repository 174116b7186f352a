// What a front end builds a `Run` from before any command starts: the
// configuration files, the HTTP client and the credentials policy of the
// environment's `KESTRO_CRED_*` variables (and the secret store's logins).
// They are defined by the layers that own them and named here for the
// front ends, which see the commands layer and the utilities only.
#pragma once

#include "kestro/commands/namespace.hpp"

#include "kestro/auth/env_credentials.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/model/config.hpp"

namespace kestro::commands {

using auth::build_auth_policy;
using http::build_http_client;
using model::Config;
using model::ConfigLoadError;
using model::load_config_file;

}  // namespace kestro::commands
