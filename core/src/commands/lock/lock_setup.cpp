// Setting up a lock run (the resolver stack, the in-memory projects and the
// entry of the project being locked) and the lock command over it.
#include "kestro/commands/lock/lock_setup.hpp"

#include <fmt/format.h>

#include "kestro/env/member_path.hpp"
#include "kestro/lock/lock.hpp"
#include "kestro/model/validation.hpp"
#include "kestro/project/stdlib.hpp"
#include "kestro/remote/kpar_download.hpp"
#include "kestro/remote/remote_git.hpp"
#include "kestro/remote/remote_src.hpp"
#include "kestro/solve/do_lock.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::commands {

using env::LocalDirectoryEnv;
using index::IndexLocation;
using index::IndexLocationError;
using index::collect_index_locations;
using index::kDefaultIndexUrl;
using model::Config;
using model::ConfigProject;
using model::InterchangeProjectUsage;
using model::OverrideSource;
using project::LocalKparProject;
using project::LocalSrcProject;
using project::Source;
using project::standard_library_projects;

namespace {

using resolve::SourceProject;
using InputError = LockCommandError<resolve::SourceProjectError>;

// The text a configured path gets in the lock: the sync takes relative lock
// paths against the workspace root, so a path written in a member is named
// as that root sees it; outside a workspace it keeps its text as written.
std::string lock_path_text(const std::string& text, const fs::path& project_dir,
                           const std::optional<fs::path>& workspace_root) {
  if (!workspace_root) return text;
  return env::member_path_from_root(text, project_dir, *workspace_root);
}

// The project of one configured source. Paths are joined to the project
// directory (an absolute one replaces it); local and editable paths keep
// their text as written for the lock, rebased onto the workspace root in a
// member below it.
std::expected<SourceProject, ConfigOverrideError> override_project(const OverrideSource& source,
                                                                   const fs::path& project_dir,
                                                                   const std::optional<fs::path>& workspace_root,
                                                                   const http::Client& client,
                                                                   const auth::AuthPolicy& policy) {
  using Kind = OverrideSource::Kind;
  // For the local kinds the same text is used twice: joined to the project directory to reach the
  // files, and rebased by lock_path_text as the path for the lock. Mixing the two up would put a
  // path in the lock that is relative to the wrong directory.
  const std::string& text = source.text;
  switch (source.kind) {
    case Kind::Editable: {
      // Computed once because both the project and the editable entry around it hold this text.
      std::string locked = lock_path_text(text, project_dir, workspace_root);
      return SourceProject(SourceProject::Editable{LocalSrcProject(project_dir / text, locked), locked, false});
    }
    case Kind::LocalSrc:
      return SourceProject(
          SourceProject::LocalSrc{LocalSrcProject(project_dir / text, lock_path_text(text, project_dir, workspace_root))});
    case Kind::LocalKpar:
      return SourceProject(
          SourceProject::LocalKpar{LocalKparProject(project_dir / text, lock_path_text(text, project_dir, workspace_root))});
    case Kind::RemoteKpar: {
      // The remote archive and git kinds are made by factories that can refuse the text, so a bad
      // address is reported while the overrides are built. The local kinds return no error from
      // here.
      auto project = remote::RemoteKparProject::create(text, client, policy);
      if (!project) return std::unexpected(ConfigOverrideError::RemoteKpar{std::move(project.error())});
      return SourceProject(SourceProject::RemoteKpar{std::move(*project)});
    }
    case Kind::RemoteSrc: {
      auto url = url::Url::parse(text);
      // The address is held as it may be shown: a password that keeps it
      // from parsing never reaches the message.
      if (!url)
        return std::unexpected(ConfigOverrideError::UrlParse{url::redact_url_userinfo(text), std::move(url.error())});
      return SourceProject(SourceProject::RemoteSrc{remote::RemoteSrcProject(std::move(*url), std::nullopt, client, policy)});
    }
    case Kind::RemoteGit: {
      auto project = remote::RemoteGitProject::create(text, client);
      if (!project) return std::unexpected(ConfigOverrideError::RemoteGit{std::move(project.error())});
      return SourceProject(SourceProject::RemoteGit{std::move(*project)});
    }
  }
  // Each case above returns, so control gets here only with a kind that no case names.
  internal_error("unknown override source kind");
}

}  // namespace

// Builds the map of projects held in memory. Provided projects that share an identifier are first
// gathered in a map of their own, so two of them under one identifier both stay. Their list then
// replaces the standard library's list for that identifier; adding them to the final map directly
// would mix the two.
solve::InMemoryMap in_memory_projects(bool include_std, std::vector<ProvidedProject> provided) {
  solve::InMemoryMap given;
  for (ProvidedProject& project : provided)
    given[project.iri].emplace_back(std::vector<Source>{}, std::move(project.info), std::move(project.meta));
  // With include_std set the map starts empty; the standard library's projects are put in memory
  // only when it is not set.
  solve::InMemoryMap map = include_std ? solve::InMemoryMap{} : standard_library_projects();
  for (auto& [identifier, projects] : given) map.insert_or_assign(identifier, std::move(projects));
  return map;
}

// Maps each configured identifier to the projects of its sources, in the order the sources are
// written. An entry with 2 identifiers and 3 sources builds 6 projects, 3 under each identifier.
// The first source or identifier that fails ends the whole run with its error, and no partial map
// is returned.
std::expected<solve::OverrideMap, LockRunError> override_projects(const Config& config, const fs::path& project_dir,
                                                             const http::Client& client, const auth::AuthPolicy& policy,
                                                             const std::optional<fs::path>& workspace_root) {
  solve::OverrideMap map;
  for (const ConfigProject& entry : config.project) {
    for (const std::string& identifier : entry.identifiers) {
      // Every identifier gets projects of its own; its sources are built
      // before the identifier itself is checked.
      std::vector<solve::OverrideHandle> projects;
      projects.reserve(entry.sources.size());
      for (const OverrideSource& source : entry.sources) {
        auto project = override_project(source, project_dir, workspace_root, client, policy);
        if (!project) return std::unexpected(LockRunError::Source{std::move(project.error())});
        // Held through a shared pointer to const, so copies of the handle refer to one project
        // that none of them can change.
        projects.push_back(std::make_shared<const SourceProject>(std::move(*project)));
      }
      auto parsed = iri::Iri::parse(identifier);
      if (!parsed) return std::unexpected(LockRunError::Identifier{std::move(parsed.error())});
      // When two entries name the same identifier, the later one replaces the earlier one's
      // projects; the lists are not joined.
      map.insert_or_assign(identifier, std::move(projects));
    }
  }
  return map;
}

// Finds the identifiers the workspace gives to the project at this root; the first member whose
// path matches wins. No value means the project is not a member, while an empty list means it is a
// member without identifiers, so callers should not treat the two as one.
std::optional<std::vector<std::string>> find_workspace_member(const env::LoadedWorkspace& workspace,
                                                              const fs::path& project_root) {
  for (const auto& member : workspace.info.projects) {
    // Member paths are joined to the workspace root before comparing, so project_root has to be
    // given in a form that same_member_path can match with that.
    if (!env::same_member_path((workspace.root / member.path).string(), project_root.string())) continue;
    std::vector<std::string> identifiers;
    identifiers.reserve(member.iris.size());
    for (const auto& iri : member.iris) identifiers.push_back(iri.as_str());
    return identifiers;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> workspace_identifiers(const Place& place) {
  // Without a workspace or without a project there is no membership to look up, and the answer is
  // the same as for a project that is not a member.
  if (!place.workspace || !place.project) return std::nullopt;
  return find_workspace_member(*place.workspace, place.project->project_path);
}

// Reads the project being locked, checks it, and adds its entry to the lock and its usages to the
// list to be resolved. Both outputs are touched only after the last check, so on an error they are
// as the caller passed them.
std::expected<void, InputError> read_input_project(const std::optional<std::vector<std::string>>& identifiers,
                                                   const SourceProject& project, const project::ProjectContext& roots,
                                                   lock::Lock& lock, std::vector<InterchangeProjectUsage>& usages) {
  using solve::LockError;
  using solve::ProjectRecordKind;
  auto info = project.get_info();
  if (!info) return std::unexpected(InputError::InputProjectError{std::move(info.error())});
  // Two layers are tested: the outer result tells whether reading failed, the inner one whether
  // the project has an info record at all. The metadata below is tested the same way.
  if (!*info) {
    // The name is not known yet, so the message uses the first identifier, or a fixed placeholder
    // if there is none. Once the info is read, the label becomes the name and version, as in
    // `demo` 1.2.0.
    std::string label = identifiers && !identifiers->empty() ? fmt::format("`{}`", identifiers->front())
                                                             : std::string("<unknown input project>");
    return std::unexpected(InputError::LockError{LockError::IncompleteProject{std::move(label), ProjectRecordKind::Info}});
  }
  std::string label = fmt::format("`{}` {}", (*info)->name, (*info)->version);
  auto valid = validate_project_info(**info);
  if (!valid)
    return std::unexpected(InputError::LockError{LockError::InvalidProject{std::move(label), std::move(valid.error())}});
  auto meta = project.get_meta();
  if (!meta) return std::unexpected(InputError::InputProjectError{std::move(meta.error())});
  if (!*meta)
    return std::unexpected(InputError::LockError{LockError::IncompleteProject{std::move(label), ProjectRecordKind::Meta}});
  auto sources = project.sources(roots);
  if (!sources) return std::unexpected(InputError::InputProjectError{std::move(sources.error())});
  // The entry has to be made before the usages are moved out of the validated info below; in the
  // other order lock_entry would see usages already emptied by the move.
  lock::Project entry = solve::lock_entry(**info, *valid, **meta, std::string(), std::move(*sources));
  // A project outside a workspace has no identifiers to pass, and its entry gets an empty list.
  entry.identifiers = identifiers.value_or(std::vector<std::string>{});
  lock.project.push_back(std::move(entry));
  // Appended, so usages already in the caller's list stay in front.
  usages.insert(usages.end(), std::make_move_iterator(valid->usage.begin()), std::make_move_iterator(valid->usage.end()));
  return {};
}

std::expected<std::optional<std::vector<IndexLocation>>, IndexLocationError> resolution_index_locations(
    const ResolutionOptions& options, const Config& config) {
  // no_index is tested first and so overrides indexes named in the options or the configuration.
  // The missing value says that no index is to be used, which is not the same as a list that
  // happens to be empty.
  if (options.no_index) return std::nullopt;
  return collect_index_locations(config.index, options.index, {std::string(kDefaultIndexUrl)}, options.default_index);
}

// Puts together what the solver looks projects up in: the configured overrides, the in-memory
// projects, and a combined resolver over the local environment and the indexes. Errors in the
// index locations are reported before errors in the overrides.
std::expected<solve::LockResolver, LockRunError> build_lock_resolver(const ResolutionOptions& options,
                                                                     const Config& config, const fs::path& project_dir,
                                                                     solve::InMemoryMap in_memory, http::Client client,
                                                                     auth::AuthPolicy policy,
                                                                     const std::optional<LocalDirectoryEnv>& environment,
                                                                     const std::optional<fs::path>& workspace_root) {
  auto locations = resolution_index_locations(options, config);
  if (!locations) return std::unexpected(LockRunError::IndexLocation{std::move(locations.error())});
  // Has to run before the client and the policy are moved into the combined resolver at the end,
  // since the override projects are built from both.
  auto overrides = override_projects(config, project_dir, client, policy, workspace_root);
  if (!overrides) return std::unexpected(std::move(overrides.error()));
  std::optional<resolve::LocalResolver<LocalDirectoryEnv>> local;
  // With no environment the local resolver stays unset, and the combined resolver is built without
  // one.
  if (environment) local.emplace(*environment);
  return solve::lock_resolver(
      std::move(*overrides), std::move(in_memory),
      resolve::build_combined_resolver(std::move(local), std::move(client), std::move(*locations), std::move(policy)));
}

// Prepares all that a lock run needs from the request, which it consumes: the resolver, the
// in-memory projects, the roots, and a lock and usage list already filled from the project being
// locked. The resolver comes first, so a bad index or override is reported before the project's
// own records are read.
std::expected<LockSetup, LockRunError> lock_setup(LockRequest request) {
  Run& run = request.run;
  solve::InMemoryMap in_memory = in_memory_projects(run.resolution.include_std, std::move(request.provided));

  const project::ProjectContext roots = run.place.roots();
  // The in-memory map is passed as a copy because the setup takes the original below; the client
  // and the policy are not needed again and are moved.
  auto resolver = build_lock_resolver(run.resolution, run.config, request.project_dir, in_memory,
                                      std::move(run.client), std::move(run.policy), run.place.environment,
                                      roots.workspace_root);
  if (!resolver) return std::unexpected(std::move(resolver.error()));

  auto input = editable_input(request.project_dir);
  if (!input)
    return std::unexpected(LockRunError::Project{InputError::LockError{solve::LockError::Io{std::move(input.error())}}});

  // The setup is made before the project is read so that read_input_project can fill its lock and
  // usages in place. If reading fails, the half-filled setup is dropped and only the error is
  // returned.
  LockSetup setup{lock::Lock::create(), {}, std::move(*resolver), std::move(in_memory), roots};
  auto read = read_input_project(request.identifiers, *input, setup.roots, setup.lock, setup.usages);
  if (!read) return std::unexpected(LockRunError::Project{std::move(read.error())});
  return setup;
}

// Makes the editable project for the directory being locked. Its files are reached through the
// canonical path, which fails if the directory cannot be resolved, while its editable path is "."
// so that the machine's absolute path is not used there.
std::expected<resolve::SourceProject, FsIoError> editable_input(const fs::path& project_root) {
  auto canonical = canonicalize_utf8_path(project_root);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return SourceProject(SourceProject::Editable{LocalSrcProject(std::move(*canonical)), ".", false});
}

// Prints the address exactly as stored, so whoever creates this error has to redact it first, as
// override_project does. The parser's own error is not part of this text.
std::string ConfigOverrideError::text_of(const UrlParse& v) {
  return fmt::format("failed to parse project url `{}`", v.url);
}

}  // namespace kestro::commands

// The error sums of config_override_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::ConfigOverrideError, kestro::commands::ConfigOverrideVariants>;

// The error sums of lock_setup.hpp, compiled here once.
template class kestro::ErrorSum<kestro::commands::LockRunError, kestro::commands::LockSetupVariants>;

// The errors of the lock command's error over its input project, compiled here once.
template class kestro::ErrorSum<kestro::commands::LockCommandError<kestro::resolve::SourceProjectError>, kestro::commands::LockCommandVariants<kestro::resolve::SourceProjectError>>;
