// Putting one project version into the environment directory: the project
// is copied completely into a fresh staging directory outside the
// environment, the finished tree is moved into place transactionally, and
// `env.toml` is rewritten last. The environment never holds a half-copied
// tree, and an entry never points at a tree that is not complete.
#pragma once

#include "kestro/env/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestro/env/clone.hpp"
#include "kestro/env/env_batch.hpp"
#include "kestro/env/install_error.hpp"
#include "kestro/env/local_directory.hpp"
#include "kestro/utils/iri.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/temp_dir.hpp"

namespace kestro::env {

// Makes sure `lib/` exists in the environment directory (that one level;
// anything already at the path counts as success). MkDir otherwise.
std::expected<void, FsIoError> create_env_lib_dir(const LocalDirectoryEnv& env);

// The directory inside `staging` that an installed tree is built in. The
// staging directory is the owner's alone; this one is made with 0777 less
// the umask, as every directory of the tree is, since it becomes the
// installed tree's top directory. Held open: its path is the tree's path().
// MkDir on failure (OpenFile when the new directory cannot be opened).
std::expected<OwnedTree, FsIoError> make_staging_tree(const OwnedTempDir& staging);
// The same in a staging directory of the environment.
std::expected<fs::path, FsIoError> make_staging_tree(const EnvStaging& staging);

// The same, a new directory for each tree in the one staging directory of
// the environment's batch (made at the first call).
std::expected<fs::path, FsIoError> make_batch_staging_tree(const LocalDirectoryEnv& env);

// A new tree to copy one project into before it is placed: in the batch's
// staging directory when the environment has a batch, else in a staging
// directory of its own made into `own`, which takes it along when it goes.
std::expected<fs::path, FsIoError> make_install_staging_tree(const LocalDirectoryEnv& env,
                                                             std::optional<EnvStaging>& own);

// The one staging directory of the environment's batch (made at the first
// call, as by make_batch_staging_tree) as an owned tree: the place for the
// batch's other scratch work (downloads), which goes with the directory.
std::expected<std::shared_ptr<const OwnedTree>, FsIoError> batch_staging_place(const LocalDirectoryEnv& env);

// The IRIs an entry records for a project's usages, in usage order: a
// resource usage's IRI, a path usage's default identifier when its publisher
// and name are both non-empty, nothing for any other usage.
std::vector<std::string> env_usage_identifiers(const model::InterchangeProjectInfoRaw& info);

// Adds the entry of a project just installed at its `nominal_path` (relative
// to the environment) to `metadata`: publisher, name and version as its
// `.project.json` has them, `identifiers` as given, usages by
// env_usage_identifiers. When an entry of the same version already shares
// an identifier, only the missing identifiers are appended to it. AddProject
// when the records cannot be read or there is no `.project.json`; the
// metadata is then unchanged.
std::expected<void, LocalDirectoryEnvWriteError> env_entry_for_project(
    EnvMetadata& metadata, std::vector<std::string> identifiers, const project::LocalSrcProject& project, bool editable,
    bool workspace, std::optional<project::EnvProjectChecksum> checksum);

// The entry step of env_entry_for_project, from a `.project.json` already
// read (`info`) for `project`, which gives the entry its path. The entry
// sharing an identifier is found through `index` (the index of `metadata`'s
// entries), which is kept up to date.
void add_env_entry(EnvMetadata& metadata, std::vector<std::string> identifiers,
                   const model::InterchangeProjectInfoRaw& info, const project::LocalSrcProject& project, bool editable,
                   bool workspace, std::optional<project::EnvProjectChecksum> checksum, EnvIndex& index);

// Refuses to replace an editable or workspace entry, whose trees belong to
// the user, and an entry whose path names the environment directory or
// `lib` (Protected).
std::expected<void, LocalDirectoryEnvWriteError> check_replaceable(const EnvProject& entry, std::string_view iri);

// The finished tree at `staging`, whose `.project.json` is `info` (as the
// copy wrote it), replaces the tree of entry `at`, which is then refreshed
// from `info` (path and identifiers kept). The installed project has no
// nominal path. env.toml is not written.
std::expected<project::LocalSrcProject, LocalDirectoryEnvWriteError> replace_entry_tree(
    LocalDirectoryEnv& env, std::size_t at, const fs::path& staging,
    std::optional<project::EnvProjectChecksum> checksum, const model::InterchangeProjectInfoRaw& info);

// The finished tree at `staging`, whose `.project.json` is `info`, is moved
// to a new directory under `lib/` and gains an entry with `iri` as its
// identifier. `index` is the index of the environment's entries
// (EnvLookup), kept up to date. env.toml is not written.
std::expected<project::LocalSrcProject, LocalDirectoryEnvWriteError> place_new_tree(
    LocalDirectoryEnv& env, const iri::Iri& iri, std::string_view version, const fs::path& staging,
    std::optional<project::EnvProjectChecksum> checksum, const model::InterchangeProjectInfoRaw& info,
    EnvIndex& index);

// A project copied into a private staging tree ahead of its turn, by work
// that reads nothing of the environment: the copy's outcome, the tree it
// was made in (kept by whoever made it) and the records the copy logged.
template <typename E>
struct StagedTree {
  fs::path tree;
  std::expected<project::ProjectRecords, InstallationError<E>> copied;
  std::vector<log::Record> records;
};

// Copies `source` into the staging tree `tree`, held open for the whole
// copy (the tree is private until placed), as put_project copies it.
template <typename P>
std::expected<project::ProjectRecords, InstallationError<typename P::error_type>> copy_into_staging_tree(
    const P& source, const fs::path& tree) {
  project::LocalSrcProject target(tree);
  if (auto held = OwnedTree::open(tree)) target.held_root = std::make_shared<const OwnedTree>(std::move(*held));
  return clone_project_into(source, target, project::RecordWrite::IntoPrivateTree);
}

// Copies `source` into a new staging tree (make_install_staging_tree) ahead
// of its install, what the copy logs kept: the copy that put_project places
// when handed it as `staged`, once the caller has judged it. Fails only
// when the tree cannot be made.
template <typename S>
std::expected<StagedTree<typename S::error_type>, FsIoError> stage_project(const LocalDirectoryEnv& env,
                                                                           const S& source,
                                                                           std::optional<EnvStaging>& own) {
  auto tree = make_install_staging_tree(env, own);
  if (!tree) return std::unexpected(std::move(tree.error()));
  log::ScopedCapture capture;
  auto copied = copy_into_staging_tree(source, *tree);
  return StagedTree<typename S::error_type>{std::move(*tree), std::move(copied), capture.take()};
}

// Installs `version` of `source` under `iri`: the entry of that exact IRI and
// version is replaced in place, otherwise a new one is added (the IRI is then
// parsed, after the copy). env.toml is written last. The installed project is
// rooted at its tree in the environment. With `staged`, the copy made ahead
// stands in for the copy: its records are replayed where the copy would
// have logged them, and its outcome is taken as the copy's.
template <typename P>
std::expected<project::LocalSrcProject, EnvPutError<typename P::error_type>> put_project(
    LocalDirectoryEnv& env, std::string iri, std::string version, std::optional<project::EnvProjectChecksum> checksum,
    const P& source, StagedTree<typename P::error_type>* staged = nullptr) {
  using Err = EnvPutError<typename P::error_type>;
  const auto write_error = [](LocalDirectoryEnvWriteError e) {
    return std::unexpected(Err(typename Err::Write{std::move(e)}));
  };
  std::optional<EnvStaging> staging;
  fs::path tree;
  if (staged) {
    tree = staged->tree;
  } else {
    auto made_tree = make_install_staging_tree(env, staging);
    if (!made_tree) return write_error(LocalDirectoryEnvWriteError::Io{std::move(made_tree.error())});
    tree = std::move(*made_tree);
  }
  const EnvLookup lookup(env);
  const std::optional<std::size_t> existing = lookup->find(env.entries(), iri, version);
  if (existing)
    if (auto ok = check_replaceable(env.metadata.projects[*existing], iri); !ok)
      return write_error(std::move(ok.error()));
  // The staging tree is moved into the environment whole: its records need
  // no rename of their own, and the entry is made from the record written.
  auto copied = [&] {
    if (!staged) return copy_into_staging_tree(source, tree);
    log::replay(std::move(staged->records));
    return std::move(staged->copied);
  }();
  if (!copied) return std::unexpected(Err(typename Err::Callback{std::move(copied.error())}));
  const model::InterchangeProjectInfoRaw& info = *copied->first;
  std::expected<project::LocalSrcProject, LocalDirectoryEnvWriteError> installed;
  if (existing) {
    installed = replace_entry_tree(env, *existing, tree, std::move(checksum), info);
  } else {
    auto parsed = iri::Iri::parse(iri);
    if (!parsed) return std::unexpected(Err(typename Err::IriParse{std::move(iri), std::move(parsed.error())}));
    installed = place_new_tree(env, *parsed, version, tree, std::move(checksum), info, *lookup);
  }
  if (!installed) return write_error(std::move(installed.error()));
  // A new tree that `env.toml` does not list yet is recorded as placed: a
  // process killed before the entry is written leaves a tree the next sweep
  // removes, so the write may wait (write_env_metadata_soon). A replaced
  // tree is listed already, with the entry of the tree it replaced: that
  // entry is written at once.
  auto written = existing ? write_env_metadata(env) : write_env_metadata_soon(env);
  if (!written) return write_error(LocalDirectoryEnvWriteError::Io{std::move(written.error())});
  return std::move(*installed);
}

// Installs one project version the way the `env install` command does:
// unless both options are on, an IRI the environment already lists first
// (LocalDirectoryEnv::lists_first) is refused: in the same version without
// `allow_overwrite`, in other versions only without `allow_multiple`. Then
// the "Installing" status line and put_project.
template <typename P>
std::expected<void, EnvInstallError<typename P::error_type>> install_project(
    std::string_view iri, std::string_view version, const P& project,
    std::optional<project::EnvProjectChecksum> checksum, LocalDirectoryEnv& env, bool allow_overwrite,
    bool allow_multiple, StagedTree<typename P::error_type>* staged = nullptr) {
  using Err = EnvInstallError<typename P::error_type>;
  if (!(allow_overwrite && allow_multiple)) {
    if (env.lists_first(iri)) {
      if (!allow_overwrite && !allow_multiple)
        return std::unexpected(Err(typename Err::AlreadyInstalled{std::string(iri)}));
      const std::vector<std::string> versions = env.versions(iri);
      if (std::ranges::find(versions, version) != versions.end()) {
        if (!allow_overwrite)
          return std::unexpected(Err(typename Err::AlreadyInstalledVersion{std::string(iri), std::string(version)}));
      } else if (!allow_multiple) {
        return std::unexpected(Err(typename Err::AlreadyInstalledUnknownVersion{std::string(iri)}));
      }
    }
  }
  log_status(log::targets::kEnvInstallCommand, "Installing", fmt::format("`{}` {}", iri, version));
  auto put = put_project(env, std::string(iri), std::string(version), std::move(checksum), project, staged);
  if (!put) return std::unexpected(Err(typename Err::Installation{std::move(put.error())}));
  return {};
}

}  // namespace kestro::env
