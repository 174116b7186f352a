// The publish command: find the archive (given, or the
// project's default under "output"), check it, discover the index's publish
// API, choose the bearer token (trusted publishing in CI or a configured
// credential), upload, and report "Published". Failures the user can act on
// (no credential, an expired login, a refused token) get hints naming the
// `kestro auth` command to run.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "kestro/auth/url_glob.hpp"
#include "kestro/commands/command_error.hpp"
#include "kestro/commands/kpar/kpar_build_error.hpp"
#include "kestro/commands/publish/publish_error.hpp"
#include "kestro/commands/publish/trusted_publishing_mode.hpp"
#include "kestro/index/index_location_value.hpp"
#include "kestro/remote/fetch_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"

namespace kestro::auth {
class AuthPolicy;
}  // namespace kestro::auth
namespace kestro::http {
class Client;
}  // namespace kestro::http

namespace kestro::commands {

// What one `publish` run works on: the command's arguments and where the
// run's start-up found the current project and workspace.
struct PublishRequest {
  std::optional<std::string> path;  // the archive; none: the project's default
  index::IndexLocation index;
  TrustedPublishingMode trusted_publishing = TrustedPublishingMode::Auto;
  std::optional<std::filesystem::path> project_root;
  std::optional<std::filesystem::path> workspace_root;
};

struct PublishCommandVariants {
  // No path given, outside any project but inside a workspace.
  struct WorkspaceWithoutPath {};
  // No path given, outside any project and workspace.
  struct NoProject { ProjectLocatorError err; };
  // The project's records could not give the default archive name.
  struct DefaultPath { KParBuildError err; };
  // Looking the archive up failed for another reason than its absence.
  struct CheckPath { FsIoError err; };
  struct KparNotFound { std::string path; };
  struct Discovery { remote::DiscoveryError err; };
  // `index`: the index's display text.
  struct NoPublishEndpoint { std::string index; };
  struct BearerPatterns { auth::GlobError err; };
  // The archive checks, credential choice and upload without advice.
  struct Publish { PublishError err; };
  // An error the user can act on, its advice lines appended to its text and
  // its hints kept; its causes are not kept.
  struct Advised { std::string text; std::vector<std::string> hints; };
  using Sum = std::variant<WorkspaceWithoutPath, NoProject, DefaultPath, CheckPath, KparNotFound, Discovery,
                           NoPublishEndpoint, BearerPatterns, Publish, Advised>;
};

class PublishCommandError : public ErrorSum<PublishCommandError, PublishCommandVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const WorkspaceWithoutPath&);
  static ShownAs text_of(const NoProject& v) { return {v.err}; }
  static ShownAs text_of(const DefaultPath& v) { return {v.err}; }
  static ShownAs text_of(const CheckPath& v) { return {v.err}; }
  static std::string text_of(const KparNotFound& v);
  static ShownAs text_of(const Discovery& v) { return {v.err}; }
  static std::string text_of(const NoPublishEndpoint& v);
  static ShownAs text_of(const BearerPatterns& v) { return {v.err}; }
  static ShownAs text_of(const Publish& v) { return {v.err}; }
  static HintedText text_of(const Advised& v) { return {v.text, v.hints}; }
  static std::string debug_of(const NoProject& v) { return v.err.debug(); }
  static std::string debug_of(const DefaultPath& v) { return v.err.debug(); }
  static std::string debug_of(const CheckPath& v) { return v.err.debug(); }
  static std::string debug_of(const Discovery& v) { return v.err.debug(); }
  static std::string debug_of(const BearerPatterns& v) { return v.err.debug(); }
  static std::string debug_of(const Publish& v) { return v.err.debug(); }
};

// The advice lines of a credential or upload failure, joined by line
// breaks: empty when the error gets none. `index` is the index's display
// text.
std::string publish_error_advice(const PublishError& error, std::string_view index);

// One publish run on the run's policy and client. Nothing is sent before the archive has passed
// its checks; no file is written.
std::expected<void, PublishCommandError> command_publish(const PublishRequest& request,
                                                     const auth::AuthPolicy& policy,
                                                     const http::Client& client);

}  // namespace kestro::commands

// Compiled once, in publish.cpp.
extern template class kestro::ErrorSum<kestro::commands::PublishCommandError, kestro::commands::PublishCommandVariants>;
