/*
 * Runs the publish command: it finds the archive, checks it locally, asks the index for its upload
 * endpoint, picks a credential and uploads. The local steps come first, so a missing or invalid
 * archive is reported before any request is sent. Each step returns early with its error wrapped
 * in `PublishCommandError`. Failures of the credential choice and of the upload also pass through
 * `with_advice`, which adds the `kestro auth` commands that may help.
 */
#include "kestro/commands/publish/publish.hpp"

#include <utility>

#include <fmt/format.h>

#include "kestro/auth/bearer_choice.hpp"
#include "kestro/commands/kpar/kpar_path.hpp"
#include "kestro/commands/publish/check.hpp"
#include "kestro/commands/publish/credential.hpp"
#include "kestro/commands/publish/trusted_publishing.hpp"
#include "kestro/commands/publish/upload.hpp"
#include "kestro/remote/discovery.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using project::LocalSrcProject;

namespace {

std::string fresh_token_hint(std::string_view key) {
  return fmt::format("re-run `kestro auth login {}` to store a fresh token", key);
}

// The archive to publish: the given path, or the current project's default.
std::expected<std::filesystem::path, PublishCommandError> archive_path(const PublishRequest& request) {
  if (request.path) return std::filesystem::path(*request.path);
  if (!request.project_root) {
    // Without a project, being inside a workspace gets its own error, because the workspace alone
    // does not tell which project's archive is meant.
    if (request.workspace_root)
      return std::unexpected(PublishCommandError(PublishCommandError::WorkspaceWithoutPath{}));
    return std::unexpected(PublishCommandError(
        PublishCommandError::NoProject{ProjectLocatorError(ProjectLocatorError::MissingProjectCurrentDir{})}));
  }
  auto path = default_kpar_path(LocalSrcProject(*request.project_root), request.workspace_root,
                                          *request.project_root);
  if (!path) return std::unexpected(PublishCommandError(PublishCommandError::DefaultPath{std::move(path.error())}));
  return std::move(*path);
}

// Succeeds when something exists at `path` (links followed); only its
// absence is "not found", any other failure of the lookup is its own error.
std::expected<void, PublishCommandError> require_existing(const std::filesystem::path& path) {
  auto st = stat_file(path);
  if (st) return {};
  if (st.error().is_not_found())
    return std::unexpected(PublishCommandError(PublishCommandError::KparNotFound{display_path(path)}));
  return std::unexpected(
      PublishCommandError(PublishCommandError::CheckPath{FsIoError::Metadata{path, std::move(st.error())}}));
}

// The credential of the upload: a CI token where trusted publishing applies,
// else a configured bearer token.
std::expected<PublishCredential, PublishError> choose_credential(const PublishRequest& request,
                                                                 const auth::BearerHintMap& environment,
                                                                 const auth::AuthPolicy& policy,
                                                                 const url::Url& api_root, const http::Client& client) {
  if (request.trusted_publishing != TrustedPublishingMode::Never) {
    // The result has two layers: an error ends the command, while an empty provider means that
    // trusted publishing does not apply and the configured bearer tokens are tried. Once a
    // provider is chosen, a failure to get its token is returned as it is, with no fallback to
    // those tokens.
    auto provider = choose_trusted_publishing_provider(detect_trusted_publishing_provider(),
                                                                 request.trusted_publishing);
    if (!provider) return std::unexpected(std::move(provider.error()));
    if (*provider) return acquire_trusted_publishing_token(**provider, api_root, client);
  }
  return publish_bearer_credential(environment, policy, upload_url(api_root).href());
}

// A credential or upload failure as the command reports it: with its advice
// lines after its text, or unchanged when it gets none.
PublishCommandError with_advice(PublishError error, std::string_view index) {
  std::string advice = publish_error_advice(error, index);
  if (advice.empty()) return PublishCommandError(PublishCommandError::Publish{std::move(error)});
  // Only the text and the hints of the error go into `Advised`, not the error itself, so whatever
  // a caller needs from it must be copied here.
  return PublishCommandError(
      PublishCommandError::Advised{fmt::format("{}\n{}", error.message(), advice), error.hints()});
}

}  // namespace

std::string PublishCommandError::text_of(const WorkspaceWithoutPath&) {
  return "`kestro publish` without [PATH] is not supported from a workspace; run the command from a project "
         "directory or pass an explicit .kpar path";
}

std::string PublishCommandError::text_of(const KparNotFound& v) {
  return fmt::format("KPAR file not found at `{}`, run `kestro build` first", v.path);
}

// Reached when discovery itself succeeded but gave no `api_root`, so the text sends the user to
// the index's administrator and not to the network or the credentials.
std::string PublishCommandError::text_of(const NoPublishEndpoint& v) {
  return fmt::format(
      "index `{}` does not advertise a publish endpoint,\nso publishing to it is not supported; ask the index "
      "administrator\nwhether publishing is available (an index accepts uploads only\nif its "
      "kestro-index-config.json sets `api_root`)",
      v.index);
}

std::string publish_error_advice(const PublishError& error, std::string_view index) {
  // Begins with "or" because it continues the text of `NoPublishBearer`, which ends by telling the
  // user which variables to set.
  if (error.holds<PublishError::NoPublishBearer>())
    return fmt::format("or run `kestro auth login {}` to store one", index);
  if (const auto* expired = error.get_if<PublishError::StoredCredentialExpired>()) return fresh_token_hint(expired->key);
  std::uint16_t status = 0;
  const PublishCredentialSource::Stored* stored = nullptr;
  // Only `AuthorizationRejected` carries the source of the credential. For `AuthenticationFailed`,
  // `stored` therefore stays null and the status alone decides on the advice.
  if (const auto* rejected = error.get_if<PublishError::AuthorizationRejected>()) {
    status = rejected->status;
    stored = std::get_if<PublishCredentialSource::Stored>(&rejected->source.kind);
  } else if (const auto* failed = error.get_if<PublishError::AuthenticationFailed>()) {
    status = failed->status;
  } else {
    return {};
  }
  std::string hints;
  if (stored) hints = fresh_token_hint(stored->url_pattern);
  // The two hints are independent. A stored credential refused with 403 gets both, one per line;
  // with 401 it gets only the login hint. An environment credential gets only this hint on 403,
  // and on 401 nothing, so `with_advice` leaves that error unchanged.
  if (status == 403) {
    if (!hints.empty()) hints += '\n';
    hints += "run `kestro auth status` to see which subject the credential\nauthenticates as";
  }
  return hints;
}

std::expected<void, PublishCommandError> command_publish(const PublishRequest& request,
                                                     const auth::AuthPolicy& policy,
                                                     const http::Client& client) {
  auto path = archive_path(request);
  if (!path) return std::unexpected(std::move(path.error()));
  // Checked before the archive is opened, so that a file that was never built gets the advice to
  // run `kestro build` and not a general read error.
  if (auto found = require_existing(*path); !found) return found;
  auto kpar = check_kpar_for_publish(path->native());
  if (!kpar) return std::unexpected(PublishCommandError(PublishCommandError::Publish{std::move(kpar.error())}));

  const std::string index_text = index::display_index_location(request.index);
  auto endpoints = remote::discover_index_endpoints(client, policy, request.index);
  if (!endpoints)
    return std::unexpected(PublishCommandError(PublishCommandError::Discovery{std::move(endpoints.error())}));
  if (!endpoints->api_root)
    return std::unexpected(PublishCommandError(PublishCommandError::NoPublishEndpoint{index_text}));
  // A reference into `endpoints`, which must stay alive and unchanged until the upload is done.
  const url::Url& api_root = *endpoints->api_root;
  // Must precede `choose_credential`, which derives the upload URL from this root and may send a
  // token request based on it.
  if (auto valid = validate_api_root(api_root); !valid)
    return std::unexpected(PublishCommandError(PublishCommandError::Publish{std::move(valid.error())}));

  // Built before the credential is chosen, so a bad URL pattern in the configured credentials
  // stops the command even where a CI token would have been used.
  auto environment = auth::bearer_hint_map(policy.configured());
  if (!environment)
    return std::unexpected(PublishCommandError(PublishCommandError::BearerPatterns{std::move(environment.error())}));
  auto credential = choose_credential(request, *environment, policy, api_root, client);
  // `index_text` doubles as the argument of the suggested `kestro auth login` command, not just as
  // a label in messages.
  if (!credential) return std::unexpected(with_advice(std::move(credential.error()), index_text));
  auto uploaded = publish_upload(*kpar, request.index, api_root, *credential, client);
  if (!uploaded) return std::unexpected(with_advice(std::move(uploaded.error()), index_text));

  log_status(log::targets::kCliPublish, "Published",
             uploaded->created ? "new project successfully" : "new release successfully");
  return {};
}

}  // namespace kestro::commands

// The error sums of publish.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::PublishCommandError, kestro::commands::PublishCommandVariants>;
