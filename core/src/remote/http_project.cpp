// Dispatch of the HTTP resolver's candidates to the kind they hold.
#include "kestro/remote/http_project.hpp"

#include <memory>

#include "kestro/project/checksum.hpp"
#include "kestro/project/tagged_dispatch.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

namespace kestro::remote {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using project::CanonicalizationError;
using project::dispatch_canonical;
using project::dispatch_tagged;
using project::EnvProjectChecksum;
using project::ProjectContext;
using project::ProjectRecords;
using project::Source;
using project::SourceReaderPtr;

namespace {

// The project a kind holds: the source tree in place, the archive behind
// its pointer.
const RemoteSrcProject& held(const HttpProject::Src& k) { return k.project; }
// Only the two overloads of held() exist, so a new alternative in Kind fails to compile in
// on_project until it has one too.
const RemoteKparProject& held(const HttpProject::Kpar& k) { return *k.project; }

// Calls `op` on the project inside whichever kind is held. The call is compiled once for each
// project type, so `op` must accept both and give the same value type for both.
template <typename Op>
auto on_project(const HttpProject::Kind& kind, Op&& op) {
  return dispatch_tagged<HttpProjectError>(kind, [&](const auto& k) { return op(held(k)); });
}

}  // namespace

HttpProject::Result<ProjectRecords> HttpProject::get_project() const {
  return on_project(kind, [](const auto& p) { return p.get_project(); });
}

HttpProject::Result<SourceReaderPtr> HttpProject::read_source(std::string_view path) const {
  return on_project(kind, [&](const auto& p) { return p.read_source(path); });
}

HttpProject::Result<std::vector<Source>> HttpProject::sources(const ProjectContext& context) const {
  return on_project(kind, [&](const auto& p) { return p.sources(context); });
}

HttpProject::Result<std::optional<InterchangeProjectInfoRaw>> HttpProject::get_info() const {
  return on_project(kind, [](const auto& p) { return p.get_info(); });
}

HttpProject::Result<std::optional<InterchangeProjectMetadataRaw>> HttpProject::get_meta() const {
  return on_project(kind, [](const auto& p) { return p.get_meta(); });
}

// This goes through dispatch_canonical and not on_project because its failures are
// CanonicalizationError values around HttpProjectError, not plain HttpProjectError.
std::expected<std::optional<std::string>, CanonicalizationError<HttpProjectError>>
HttpProject::checksum_canonical_hex() const {
  // decltype(auto) keeps the reference that held() returns; with a plain deduced return type the
  // lambda would return a copy of the project.
  return dispatch_canonical<HttpProjectError>(kind, [](const auto& k) -> decltype(auto) { return held(k); });
}

HttpProject::Result<EnvProjectChecksum> HttpProject::checksum_hex() const {
  return on_project(kind, [](const auto& p) { return p.checksum_hex(); });
}

// Answers whether a source tree lacks its records. For an archive the answer is false whatever
// happens: the download is tried here, and a success is kept for later reads. A failure is only
// logged; it leaves nothing stored, so the next read tries again and returns its own error to the
// caller.
bool HttpProject::read_info_meta() const {
  if (const auto* src = std::get_if<Src>(&kind)) return src->project.records_missing();
  // std::get throws if `kind` holds anything but Kpar at this point, so a third kind would need
  // its own branch above; unlike on_project, this would not be caught when compiling.
  auto downloaded = std::get<Kpar>(kind).project->ensure_downloaded();
  // The level is tested first so that the text of the error chain is built only when it will be
  // logged.
  if (!downloaded && log::enabled(log::Level::Debug, log::targets::kKparDownload))
    log::debug(log::targets::kKparDownload, "error downloading/reading a kpar: {}",
               log::error_chain(downloaded.error()));
  return false;
}

}  // namespace kestro::remote

// The error sums of http_project.hpp, compiled here once.
template class kestro::ErrorSum<kestro::remote::HttpProjectError, kestro::remote::HttpProjectVariants>;

// The reading interface of http_project.hpp and its canonicalization error,
// compiled here once.
template class kestro::project::ReadProject<kestro::remote::HttpProjectError>;
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::remote::HttpProjectError>,
                              kestro::project::CanonicalizationVariants<kestro::remote::HttpProjectError>>;
