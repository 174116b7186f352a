#include "kestro/env/install.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "kestro/env/install_location.hpp"
#include "kestro/env/maintenance.hpp"
#include "kestro/env/replace_dirs.hpp"
#include "kestro/model/usage_match.hpp"
#include "kestro/project/record_files.hpp"

namespace kestro::env {

using model::declared_usage_identifier;
using model::InterchangeProjectInfoRaw;
using project::EnvProjectChecksum;
using project::LocalSrcProject;
using project::read_local_src_project;

std::expected<void, FsIoError> create_env_lib_dir(const LocalDirectoryEnv& env) {
  auto tree = env_tree(env);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto made = (*tree)->create_dir("lib");
  if (made) return {};
  const auto* mkdir = made.error().get_if<FsIoError::MkDir>();
  if (mkdir != nullptr && mkdir->io.code() == EEXIST) return {};
  return made;
}

std::expected<OwnedTree, FsIoError> make_staging_tree(const OwnedTempDir& staging) {
  auto dir = staging.tree();
  if (!dir) return std::unexpected(FsIoError(FsIoError::MkDir{staging.path() / "tree", dir.error().io()}));
  if (auto made = dir->create_dir("tree"); !made) return std::unexpected(std::move(made.error()));
  // Opened from the directory just made in, not looked up again by path.
  return dir->subtree("tree");
}

std::expected<fs::path, FsIoError> make_staging_tree(const EnvStaging& staging) { return staging.make_dir("tree"); }

namespace {

// The batch's staging directory, made at the first call.
std::expected<const EnvStaging*, FsIoError> batch_staging(const LocalDirectoryEnv& env) {
  EnvBatchState& batch = *env.batch;
  if (!batch.staging) {
    auto tree = env_tree(env);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto made = EnvStaging::create(std::move(*tree));
    if (!made) return std::unexpected(std::move(made.error()));
    batch.staging.emplace(std::move(*made));
  }
  return &*batch.staging;
}

}  // namespace

std::expected<fs::path, FsIoError> make_batch_staging_tree(const LocalDirectoryEnv& env) {
  auto staging = batch_staging(env);
  if (!staging) return std::unexpected(std::move(staging.error()));
  return (*staging)->make_dir(fmt::format("tree-{}", env.batch->staged_trees++));
}

std::expected<fs::path, FsIoError> make_install_staging_tree(const LocalDirectoryEnv& env,
                                                             std::optional<EnvStaging>& own) {
  if (env.batch) return make_batch_staging_tree(env);
  auto environment = env_tree(env);
  if (!environment) return std::unexpected(std::move(environment.error()));
  auto made = EnvStaging::create(std::move(*environment));
  if (!made) return std::unexpected(std::move(made.error()));
  own.emplace(std::move(*made));
  return make_staging_tree(*own);
}

std::expected<std::shared_ptr<const OwnedTree>, FsIoError> batch_staging_place(const LocalDirectoryEnv& env) {
  auto staging = batch_staging(env);
  if (!staging) return std::unexpected(std::move(staging.error()));
  return (*staging)->tree();
}

std::vector<std::string> env_usage_identifiers(const InterchangeProjectInfoRaw& info) {
  std::vector<std::string> out;
  for (const auto& usage : info.usage)
    if (auto id = declared_usage_identifier(usage)) out.push_back(std::move(*id));
  return out;
}

std::expected<void, LocalDirectoryEnvWriteError> env_entry_for_project(EnvMetadata& metadata,
                                                                       std::vector<std::string> identifiers,
                                                                       const LocalSrcProject& project, bool editable,
                                                                       bool workspace,
                                                                       std::optional<EnvProjectChecksum> checksum) {
  auto records = read_local_src_project(project);
  if (!records)
    return std::unexpected(
        LocalDirectoryEnvWriteError::AddProject{AddProjectError::ProjectRead{std::move(records.error())}});
  if (!records->first)
    return std::unexpected(
        LocalDirectoryEnvWriteError::AddProject{AddProjectError::MissingInfo{project.project_path.string()}});
  EnvIndex index(metadata.projects);
  add_env_entry(metadata, std::move(identifiers), *records->first, project, editable, workspace, std::move(checksum),
                index);
  return {};
}

void add_env_entry(EnvMetadata& metadata, std::vector<std::string> identifiers, const InterchangeProjectInfoRaw& info,
                   const LocalSrcProject& project, bool editable, bool workspace,
                   std::optional<EnvProjectChecksum> checksum, EnvIndex& index) {
  if (!project.nominal_path) throw InternalError("BUG: no nominal path for project");
  EnvProject entry{info.publisher,
                   info.name,
                   info.version,
                   *project.nominal_path,
                   std::move(identifiers),
                   env_usage_identifiers(info),
                   editable,
                   workspace,
                   std::move(checksum)};
  // The first entry, in entry order, of the same version that shares an
  // identifier.
  std::optional<std::size_t> shared;
  for (const std::string& id : entry.identifiers)
    if (auto at = index.find(metadata.projects, id, entry.version); at && (!shared || *at < *shared)) shared = at;
  if (shared) {
    EnvProject& existing = metadata.projects[*shared];
    for (std::string& id : entry.identifiers)
      if (std::ranges::find(existing.identifiers, id) == existing.identifiers.end()) {
        index.identifier_added(*shared, id);
        existing.identifiers.push_back(std::move(id));
      }
    return;
  }
  metadata.projects.push_back(std::move(entry));
  index.appended(metadata.projects.back(), metadata.projects.size() - 1);
}

std::expected<void, LocalDirectoryEnvWriteError> check_replaceable(const EnvProject& entry, std::string_view iri) {
  std::string what;
  if (entry.workspace)
    what = "a workspace project";
  else if (entry.editable)
    what = "an editable project";
  else if (!env_entry_owns_tree(entry))
    what = fmt::format("stored at `{}`, which is not a directory of its own", entry.path);
  else
    return {};
  return std::unexpected(LocalDirectoryEnvWriteError::Protected{"replace", std::string(iri), entry.version, what});
}

namespace {

// Where a tree is to be placed at `relative`: refused when a directory on
// the way is a symbolic link (ThroughLink); a link at the place itself is
// removed (never followed), so that the tree takes its place.
std::expected<fs::path, LocalDirectoryEnvWriteError> placing_target(const LocalDirectoryEnv& env,
                                                                    std::string_view relative) {
  auto target = env_change_path(env, relative, "write");
  if (!target) return target;
  auto tree = env_tree(env);
  if (!tree) return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(tree.error())});
  if (auto st = (*tree)->status(relative); st && S_ISLNK(st->st_mode))
    if (auto removed = (*tree)->remove_file(relative); !removed)
      return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(removed.error())});
  return target;
}

// Moves the finished tree at `staging` to `relative` in the environment
// (replace_trees_transactionally): the target is reached through the
// environment's tree, the staging tree through the directory holding it.
std::expected<void, LocalDirectoryEnvWriteError> move_into_env(const LocalDirectoryEnv& env, const fs::path& staging,
                                                               std::string_view relative, const fs::path& target) {
  const auto failed = [&](IoError io) {
    return std::unexpected(LocalDirectoryEnvWriteError::TryMove{
        TryMoveError::RecoveredIO{FsIoError::Move{staging, target, std::move(io)}}});
  };
  auto tree = env_tree(env);
  if (!tree) return failed(tree.error().io());
  auto holder = OwnedTree::open_parent(staging);
  if (!holder) return failed(holder.error().io());
  const TreeMove moves[] = {{{&*holder, staging.filename()}, {tree->get(), fs::path(relative)}}};
  if (auto moved = replace_trees_transactionally(moves); !moved)
    return std::unexpected(LocalDirectoryEnvWriteError::TryMove{std::move(moved.error())});
  return {};
}

}  // namespace

std::expected<LocalSrcProject, LocalDirectoryEnvWriteError> replace_entry_tree(
    LocalDirectoryEnv& env, std::size_t at, const fs::path& staging, std::optional<EnvProjectChecksum> checksum,
    const InterchangeProjectInfoRaw& info) {
  // The tree may be gone with `lib` itself (an install repairs it then).
  if (is_under_env_lib(env.metadata.projects[at]))
    if (auto lib = create_env_lib_dir(env); !lib)
      return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(lib.error())});
  auto placed = placing_target(env, env.metadata.projects[at].path);
  if (!placed) return std::unexpected(std::move(placed.error()));
  const fs::path target = std::move(*placed);
  if (auto moved = move_into_env(env, staging, env.metadata.projects[at].path, target); !moved)
    return std::unexpected(std::move(moved.error()));
  EnvProject& entry = env.metadata.projects[at];
  entry.usages = env_usage_identifiers(info);
  entry.publisher = info.publisher;
  entry.name = info.name;
  entry.version = info.version;
  entry.checksum = std::move(checksum);
  return LocalSrcProject(target);
}

std::expected<LocalSrcProject, LocalDirectoryEnvWriteError> place_new_tree(LocalDirectoryEnv& env, const iri::Iri& iri,
                                                                           std::string_view version,
                                                                           const fs::path& staging,
                                                                           std::optional<EnvProjectChecksum> checksum,
                                                                           const InterchangeProjectInfoRaw& info,
                                                                           EnvIndex& index) {
  // A name at which something lies on disk that no record proves the
  // environment's own is passed over: the move would delete it. So is one
  // at or above a tree removed in this batch: the next write of `env.toml`
  // deletes that tree, and would take the new one with it.
  // The last name found with nothing there: the place needs no second look.
  std::string found_empty;
  const auto on_disk = [&](std::string_view name) {
    const fs::path at = env.environment_path / "lib" / name;
    struct ::stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) found_empty = name;
      return false;
    }
    if (!is_placed_tree(env, name)) return true;
    return env.batch && std::ranges::any_of(env.batch->unlisted, [&](const RemovedTree& removed) {
             return is_path_inside(removed.dir.lexically_normal(), at.lexically_normal());
           });
  };
  std::string relative = choose_env_project_path([&](std::string_view name) { return index.names_lib_tree(name); },
                                                 iri, version, on_disk);
  // `lib` is made once in a batch: its installs hold the environment.
  if (!env.batch || !env.batch->lib_made) {
    if (auto lib = create_env_lib_dir(env); !lib)
      return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(lib.error())});
    if (env.batch) env.batch->lib_made = true;
  }
  // Where nothing stood when the name was chosen, no link is there to go.
  auto placed = "lib/" + found_empty == relative ? env_change_path(env, relative, "write")
                                                  : placing_target(env, relative);
  if (!placed) return std::unexpected(std::move(placed.error()));
  const fs::path target = std::move(*placed);
  // Recorded first: from the moment the tree is there, it is provably the
  // environment's own, also while `env.toml` does not list it yet.
  if (auto recorded = record_placed_tree(env, target.filename().string()); !recorded)
    return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(recorded.error())});
  if (auto moved = move_into_env(env, staging, relative, target); !moved)
    return std::unexpected(std::move(moved.error()));
  LocalSrcProject installed(target, std::move(relative));
  add_env_entry(env.metadata, {iri.as_str()}, info, installed, false, false, std::move(checksum), index);
  return installed;
}

std::string EnvPutShapes::text_of(const IriParse& v) {
  return fmt::format("failed to parse `{}` as IRI: {}", v.iri, v.err.message());
}

std::string EnvInstallShapes::text_of(const AlreadyInstalled& v) {
  return fmt::format("project with IRI `{}` is already installed", v.iri);
}

std::string EnvInstallShapes::text_of(const AlreadyInstalledVersion& v) {
  return fmt::format("project with IRI `{}` already has version `{}` installed", v.iri, v.version);
}

std::string EnvInstallShapes::text_of(const AlreadyInstalledUnknownVersion& v) {
  return fmt::format("unknown version of project with IRI `{}` is already installed", v.iri);
}

}  // namespace kestro::env
