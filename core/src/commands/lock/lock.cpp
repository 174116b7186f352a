// The lock command and the lock file it writes.
#include "kestro/commands/lock/lock.hpp"
#include "kestro/commands/lock/lock_input.hpp"
#include "kestro/commands/lock/lock_setup.hpp"

#include <fmt/format.h>

#include "kestro/lock/lock_order.hpp"
#include "kestro/lock/lock_read.hpp"
#include "kestro/solve/do_lock.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "kestro/utils/root_names.hpp"

namespace kestro::commands {

using model::InterchangeProjectUsage;

HintedText LockRunError::text_of(const InsideEnvironment& v) {
  return with_hint(fmt::format("the lock source `{}` of `{}` lies inside the environment `{}`, a copy that only this "
                               "checkout has: no other machine could sync the lock",
                               v.path, v.project, kEnvDirName),
                   fmt::format("lock with the index the project came from (`kestro lock` without `--no-index`), or "
                               "add the dependency by a path outside `{}`",
                               kEnvDirName));
}

namespace {

// The local path of a lock source, none for the other kinds.
const std::string* local_source_path(const project::Source& source) {
  if (const auto* s = std::get_if<project::LocalSrcSource>(&source)) return &s->src_path;
  if (const auto* s = std::get_if<project::LocalKparSource>(&source)) return &s->kpar_path;
  if (const auto* s = std::get_if<project::EditableSource>(&source)) return &s->editable;
  return nullptr;
}

// A lock whose local source lies inside the environment directory is
// refused before anything is written: that tree is what `sync` installed,
// replaced or pruned by the next sync and absent from every other checkout,
// so the lock would hold only here. Paths are relative to the directory
// holding the environment (the project, or the workspace root), written
// with `/`.
std::expected<void, LockRunError> outside_environment(const lock::Lock& lock) {
  for (const lock::Project& p : lock.project)
    for (const project::Source& source : p.sources) {
      const std::string* path = local_source_path(source);
      if (!path) continue;
      const fs::path normal = fs::path(*path).lexically_normal();
      if (normal.empty() || normal.begin()->string() != kEnvDirName) continue;
      std::string name = p.identifiers.empty() ? p.name : p.identifiers.front();
      return std::unexpected(LockRunError::InsideEnvironment{std::move(name), *path});
    }
  return {};
}

// The text of `lock`, refused when a source in it (a path with a backslash,
// an absolute one) is one the lock's reader would refuse: a lock written is
// one the next sync reads.
std::expected<std::string, LockRunError> lock_text(const lock::Lock& lock) {
  if (auto readable = lock::validate_lock_sources(lock); !readable)
    return std::unexpected(LockRunError::UnreadableSource{std::move(readable.error())});
  if (auto outside = outside_environment(lock); !outside) return std::unexpected(std::move(outside.error()));
  auto text = lock::serialize_lock(lock);
  if (!text) return std::unexpected(LockRunError::Serialize{std::move(text.error())});
  return std::move(*text);
}

// Whichever step of the atomic write failed, the error says the lock file
// could not be written. It is written in the project's directory held
// open: a link standing at the file is replaced, never followed.
std::expected<void, LockRunError> write_lock_text(const fs::path& project_root, const std::string& text) {
  const fs::path path = project_root / kLockFileName;
  auto written = [&]() -> std::expected<void, FsIoError> {
    auto dir = OwnedTree::open_user_root(project_root);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return dir->write_atomic(kLockFileName, text, ExistingFile::Replace, Durability::Stable);
  }();
  if (!written) return std::unexpected(LockRunError::WriteLockFile{FsIoError::WriteFile{path, written.error().io()}});
  return {};
}

}  // namespace

std::expected<lock::Lock, LockProjectsError> lock_input_projects(std::optional<LockInput> input,
                                                                 solve::LockResolver resolver,
                                                                 const solve::InMemoryMap& memory,
                                                                 const project::ProjectContext& roots) {
  lock::Lock lock = lock::Lock::create();
  std::vector<InterchangeProjectUsage> usages;
  if (input) {
    auto read = read_input_project(input->identifiers, input->project, roots, lock, usages);
    if (!read) return std::unexpected(std::move(read.error()));
  }
  auto locked = solve::do_lock(std::move(lock), std::move(usages), std::move(resolver), memory, roots);
  if (!locked) return std::unexpected(LockProjectsError::LockError{std::move(locked.error())});
  return std::move(locked->lock);
}

std::expected<std::string, LockRunError> write_lock_file(const fs::path& project_root, const lock::Lock& lock) {
  auto text = lock_text(lock);
  if (!text) return text;
  if (auto written = write_lock_text(project_root, *text); !written) return std::unexpected(std::move(written.error()));
  return text;
}

std::expected<LockCommandOutcome, LockRunError> command_lock(LockRequest request) {
  const fs::path project_dir = request.project_dir;
  const bool write = request.write;
  auto setup = lock_setup(std::move(request));
  if (!setup) return std::unexpected(std::move(setup.error()));
  auto locked = solve::do_lock(std::move(setup->lock), std::move(setup->usages), std::move(setup->resolver),
                               setup->in_memory, setup->roots);
  if (!locked) return std::unexpected(LockRunError::Project{LockProjectsError::LockError{std::move(locked.error())}});
  LockCommandOutcome outcome{lock::canonicalize_lock(std::move(locked->lock)), {}};
  auto text = lock_text(outcome.lock);
  if (!text) return std::unexpected(std::move(text.error()));
  if (write)
    if (auto written = write_lock_text(project_dir, *text); !written) return std::unexpected(std::move(written.error()));
  outcome.text = std::move(*text);
  return outcome;
}

LockRequest current_lock_request(Run run, fs::path project_dir) {
  std::optional<std::vector<std::string>> identifiers = workspace_identifiers(run.place);
  return LockRequest{std::move(run), std::move(project_dir), std::move(identifiers), {}, true};
}

}  // namespace kestro::commands
