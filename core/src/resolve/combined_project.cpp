// Dispatch of the combined resolver's project kinds.
#include "kestro/resolve/combined_project.hpp"

#include <type_traits>

#include "kestro/project/checksum.hpp"
#include "kestro/project/tagged_dispatch.hpp"

namespace kestro::resolve {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::InterchangeProjectUsageRaw;
using project::EnvProjectChecksum;
using project::InMemoryProject;
using project::LocalSrcProject;
using project::ProjectContext;
using project::ProjectRecords;
using project::Source;
using project::SourceReaderPtr;
using project::dispatch_tagged;
using remote::IndexEntryProject;

namespace {

// The project each kind is read from: for the cached kinds, the local copy.
template <typename Op>
auto on_read(const CombinedProject::Kind& kind, Op&& op) {
  // held_project gives op the project itself, whatever form k.project holds it in. The lambda is
  // compiled for every kind, so a new kind needs a held_project overload that fits and each method
  // called through here. Errors come back as CombinedProjectError, which lets the getters below
  // return the result unchanged.
  return dispatch_tagged<CombinedProjectError>(kind, [&](const auto& k) { return op(held_project(k.project)); });
}

// The path is given as stored, with no normalising or making absolute, so two spellings of one
// directory give two different texts.
std::string root_text(const LocalSrcProject& project) { return project.project_path.string(); }

}  // namespace

CombinedProject::Result<ProjectRecords> CombinedProject::get_project() const {
  return on_read(kind, [](const auto& p) { return p.get_project(); });
}

// Capturing the path by reference is sound because the lambda has run by the time this method
// returns.
CombinedProject::Result<SourceReaderPtr> CombinedProject::read_source(std::string_view path) const {
  return on_read(kind, [&](const auto& p) { return p.read_source(path); });
}

// An empty optional is a success without info, distinct from a failed read, so callers must test
// both layers.
CombinedProject::Result<std::optional<InterchangeProjectInfoRaw>> CombinedProject::get_info() const {
  return on_read(kind, [](const auto& p) { return p.get_info(); });
}

CombinedProject::Result<std::optional<InterchangeProjectMetadataRaw>> CombinedProject::get_meta() const {
  return on_read(kind, [](const auto& p) { return p.get_meta(); });
}

// This visits the kind directly because a plain bool has no error for on_read to wrap.
bool CombinedProject::is_known_unusable() const {
  return std::visit([](const auto& k) { return held_project(k.project).is_known_unusable(); }, kind);
}

CombinedProject::Result<std::optional<std::string>> CombinedProject::version() const {
  return on_read(kind, [](const auto& p) { return p.version(); });
}

// Three results need telling apart: an error, no usage at all, and a usage list that may itself be
// empty.
CombinedProject::Result<std::optional<std::vector<InterchangeProjectUsageRaw>>> CombinedProject::usage() const {
  return on_read(kind, [](const auto& p) { return p.usage(); });
}

// For a cached kind this is the checksum of the installed copy, the one that was matched with the
// candidate.
CombinedProject::Result<EnvProjectChecksum> CombinedProject::checksum_hex() const {
  return on_read(kind, [](const auto& p) { return p.checksum_hex(); });
}

// Unlike the other getters, this one does not always answer from the project that is read. A kind
// with an origin_error_tag answers from its origin, so a cached candidate of that sort reports
// where it came from and not its installed copy.
CombinedProject::Result<std::vector<Source>> CombinedProject::sources(const ProjectContext& context) const {
  return std::visit(
      [&](const auto& k) -> Result<std::vector<Source>> {
        using K = std::remove_cvref_t<decltype(k)>;
        // The choice is made per kind at compile time, so a kind without the tag need not have an
        // origin() at all. K must be stripped of const and reference first, because a nested type
        // cannot be named through a reference.
        if constexpr (requires { typename K::origin_error_tag; }) {
          auto origin = k.origin().sources(context);
          // The origin's error is wrapped in the kind's own tag, so the failure keeps which origin
          // it came from.
          if (!origin)
            return std::unexpected(CombinedProjectError(typename K::origin_error_tag{std::move(origin.error())}));
          return std::move(*origin);
        } else {
          // This visits the same kind a second time and lands on the same alternative; going
          // through on_read reuses its error wrapping.
          return on_read(kind, [&](const auto& p) { return p.sources(context); });
        }
      },
      kind);
}

// Only editable and local source projects give a root here; every other kind gives nothing, which
// is an answer and not a failure.
std::optional<std::string> local_project_root(const SourceProject& project) {
  if (const auto* editable = std::get_if<SourceProject::Editable>(&project.kind)) return root_text(editable->project);
  if (const auto* src = std::get_if<SourceProject::LocalSrc>(&project.kind)) return root_text(src->project);
  return std::nullopt;
}

std::optional<std::string> local_project_root(const LocalSrcProject& project) { return root_text(project); }

// A project in memory has no directory, yet the overload is needed so that generic code can ask
// any project type the same question.
std::optional<std::string> local_project_root(const InMemoryProject&) { return std::nullopt; }

// Only file and dangling local projects can have a root. A cached remote or index project gives
// nothing, although it holds a local copy. A file project whose src() is null falls through to the
// end as well.
std::optional<std::string> local_project_root(const CombinedProject& project) {
  if (const auto* file = std::get_if<CombinedProject::FileProject>(&project.kind))
    if (const auto* src = file->project.src()) return root_text(*src);
  if (const auto* dangling = std::get_if<CombinedProject::DanglingLocalProject>(&project.kind))
    return root_text(dangling->project);
  return std::nullopt;
}

// Copies of the handle share one project, freed with the last of them, and the const element type
// keeps holders from changing it.
IndexEntryHandle index_candidate(IndexEntryProject project) {
  return std::make_shared<const IndexEntryProject>(std::move(project));
}

}  // namespace kestro::resolve

// The error sums of composite_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::resolve::CombinedProjectError, kestro::resolve::CombinedProjectVariants>;
// The priority errors of composite_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::PriorityVariants<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>>;
// The order of the arguments is part of the type: in-memory before combined is a different error
// from the reverse, and needs its own instantiation.
template class kestro::ErrorSum<kestro::resolve::PriorityError<kestro::project::InMemoryProjectError, kestro::resolve::CombinedProjectError>, kestro::resolve::PriorityVariants<kestro::project::InMemoryProjectError, kestro::resolve::CombinedProjectError>>;
// Three sources nest to the left: source and in-memory projects form the inner pair, and that pair
// is then set before the combined one. Nesting to the right would name another type, which this
// line would not cover.
template class kestro::ErrorSum<kestro::resolve::PriorityError<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::CombinedProjectError>, kestro::resolve::PriorityVariants<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::CombinedProjectError>>;

// The reading interface of combined_project.hpp and its canonicalization error,
// compiled here once.
template class kestro::project::ReadProject<kestro::resolve::CombinedProjectError>;
// Each error type that ReadProject is instantiated with has a matching CanonicalizationError sum
// here, so the two lines of a pair are to be added or removed together.
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::resolve::CombinedProjectError>,
                              kestro::project::CanonicalizationVariants<kestro::resolve::CombinedProjectError>>;
template class kestro::project::ReadProject<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>>;
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>>,
                              kestro::project::CanonicalizationVariants<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>>>;
// This pair serves the in-memory and combined order, with the same argument order as its ErrorSum
// above.
template class kestro::project::ReadProject<kestro::resolve::PriorityError<kestro::project::InMemoryProjectError, kestro::resolve::CombinedProjectError>>;
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::resolve::PriorityError<kestro::project::InMemoryProjectError, kestro::resolve::CombinedProjectError>>,
                              kestro::project::CanonicalizationVariants<kestro::resolve::PriorityError<kestro::project::InMemoryProjectError, kestro::resolve::CombinedProjectError>>>;
// This is the three-source nesting again, and it must match the type spelled above exactly. An
// explicit instantiation definition may appear only once in the whole program, so none of these
// lines may be repeated in another source.
template class kestro::project::ReadProject<kestro::resolve::PriorityError<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::CombinedProjectError>>;
template class kestro::ErrorSum<kestro::project::CanonicalizationError<kestro::resolve::PriorityError<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::CombinedProjectError>>,
                              kestro::project::CanonicalizationVariants<kestro::resolve::PriorityError<kestro::resolve::PriorityError<kestro::resolve::SourceProjectError, kestro::project::InMemoryProjectError>, kestro::resolve::CombinedProjectError>>>;
