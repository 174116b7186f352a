// What a login's probes tell their caller and what they are made with: the
// verdicts, the events a front end reports, the outcome, and the probe
// client's factory. Apart from the probing (login_probe.hpp), which reaches
// the store, the discovery and the index locations, so that the account
// commands' requests name these alone.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/auth/auth_command_error.hpp"
#include "kestro/auth/whoami.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/utils/error.hpp"

namespace kestro::remote {

// The verdicts of one login, in probe order.
struct ProbeResults {
  std::optional<auth::WhoamiBody> whoami;
  std::vector<auth::ProbeSurface> accepted;
  std::vector<auth::ProbeRejection> rejected;
  // The read surface's challenge schemes, kept only when it rejected.
  std::vector<std::string> challenge_schemes;
};

struct LoginProbeEvent {
  // The store held a login under the same key; raised just before writing.
  struct ReplacingExisting { std::string key; };
  // Why, as an error (our own words where no error was met), rendered with
  // its causes where the event is reported.
  struct IndexConfigUnreadable { ErrorPtr err; };
  struct Redirected { auth::ProbeSurface surface; std::string location; };
  struct CouldNotProbe { auth::ProbeSurface surface; ErrorPtr err; };
  struct RateLimited { auth::ProbeSurface surface; };
  // A surface rejected the token but another accepted it.
  struct RejectedButStored {
    auth::ProbeSurface surface;
    std::uint16_t status;
    std::vector<std::string> challenge_schemes;
  };
  using Kind = std::variant<ReplacingExisting, IndexConfigUnreadable, Redirected, CouldNotProbe, RateLimited,
                            RejectedButStored>;
  Kind kind;
};
using LoginProbeSink = std::function<void(const LoginProbeEvent&)>;

struct LoginOutcome {
  struct Stored {
    std::string key;
    std::vector<std::string> globs;
    std::vector<auth::ProbeSurface> validated;
  };
  // No secret-store backend: nothing was stored. `reason` is the backend's
  // own message.
  struct NotStored {
    std::string key;
    std::vector<std::string> globs;
    std::string reason;
  };
  std::variant<Stored, NotStored> kind;
};

// The probe client could not be made; the text is the reason alone.
using ProbeClientError = http::ClientSetupError;

// The probe client: the common defaults, redirects never followed, 30 s for
// each request as a whole.
using ProbeClientFactory = std::function<std::expected<http::Client, ProbeClientError>()>;
using http::build_probe_http_client;

}  // namespace kestro::remote
