// The HTTP resolver's answer and its candidate sequence.
#include "kestro/resolve/http_resolver.hpp"

#include <fmt/format.h>

#include "kestro/resolve/http_candidates.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::resolve {

using auth::AuthPolicy;
using model::ResourceUsageG;
using remote::HttpProject;
using remote::HttpProjectError;
using remote::RemoteKparProject;
using remote::RemoteSrcProject;

namespace {

// The projects at the candidate URLs, in their order, each made only when
// pulled: a source tree, then an archive (downloaded on first use).
class HttpProjectCandidates : public ItemSequence<HttpProject> {
 public:
  // The sequence keeps its own client and policy because it is pulled after resolve has returned.
  HttpProjectCandidates(url::Url url, http::Client client, AuthPolicy auth_policy, bool allow_slash_rewrite)
      : urls_(std::move(url), allow_slash_rewrite), client_(std::move(client)), auth_policy_(std::move(auth_policy)) {}

  // The client and policy are passed on without being moved, since the next call needs them again.
  std::optional<HttpProject> next() override {
    auto candidate = urls_.next_candidate();
    if (!candidate) return std::nullopt;
    if (candidate->kind == HttpCandidateUrl::Kind::SourceTree)
      return HttpProject(
          HttpProject::Src{RemoteSrcProject(std::move(candidate->url), std::nullopt, client_, auth_policy_)});
    // The text of a URL already parsed always parses again.
    auto kpar = RemoteKparProject::create(candidate->url.href(), client_, auth_policy_);
    // A failure here counts as a broken internal assumption, not as a candidate to pass over.
    if (!kpar) internal_error("internal IO error");
    return HttpProject(HttpProject::Kpar{std::make_unique<const RemoteKparProject>(std::move(*kpar))});
  }

 private:
  HttpCandidates urls_;
  http::Client client_;
  AuthPolicy auth_policy_;
};

}  // namespace

// Each path returns an outcome and none an error, which build_remote_chain relies on when it does
// not look at the error case.
std::expected<ResolutionOutcome<HttpProject>, HttpProjectError> HttpResolver::resolve(const UsageInContext& usage) {
  using HttpOutcome = ResolutionOutcome<HttpProject>;
  const auto* resource = std::get_if<ResourceUsageG<iri::Iri, semver::VersionReq>>(&usage.usage);
  if (!resource) return HttpOutcome{HttpOutcome::UnsupportedUsageType{"not a url/resource usage"}};
  // Lowercased first, so HTTPS is accepted like https.
  const std::string scheme = ascii_lowercase(resource->resource.scheme());
  if (scheme != "http" && scheme != "https")
    return HttpOutcome{HttpOutcome::UnsupportedUsageType{"not an http(s) URL"}};
  auto url = url::Url::parse(resource->resource.as_str());
  // A URL that does not parse is an outcome, not an error: build_remote_chain logs it and still
  // asks the git resolver.
  if (!url)
    return HttpOutcome{HttpOutcome::Unresolvable{fmt::format("invalid http(s) URL: {}", url.error().message())}};
  // No project is created yet; that happens as the sequence is pulled, so an archive after a
  // usable source tree may never be made.
  return HttpOutcome{HttpOutcome::Resolved{
      std::make_unique<HttpProjectCandidates>(std::move(*url), client_, auth_policy_, allow_slash_rewrite_)}};
}

// Takes over the candidate and gives it the common type that CombinedResolver's candidates share.
CombinedProject wrap_http_candidate(HttpProject candidate) {
  return CombinedProject(CombinedProject::RemoteProject{remote_candidate(std::move(candidate))});
}

}  // namespace kestro::resolve
