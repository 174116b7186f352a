#include "kestro/env/maintenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "kestro/env/replace_dirs.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/interrupt.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/path_parts.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::env {
namespace {

// Takes the entries at `positions` (ascending) out of the environment, last
// first, each place taken by the entry last at that moment; writes
// `env.toml`, then empties and removes the trees the environment owns. The
// metadata is restored when the write fails. In a batch, the write may wait
// (write_env_metadata_soon), and the trees with it: the write that lists
// the entries no more removes them.
std::expected<void, LocalDirectoryEnvWriteError> remove_entries(LocalDirectoryEnv& env, std::string_view iri,
                                                                const std::vector<std::size_t>& positions) {
  std::vector<EnvProject>& projects = env.metadata.projects;
  for (std::size_t at : positions)
    if (projects[at].workspace)
      return std::unexpected(LocalDirectoryEnvWriteError::Protected{"remove", std::string(iri), projects[at].version,
                                                                    "a workspace project"});
  std::vector<RemovedTree> doomed;
  for (std::size_t at : positions) {
    const EnvProject& e = projects[at];
    if (e.editable) continue;
    if (!env_entry_owns_tree(e)) {
      log::warn(log::targets::kLocalDirectory,
                "not removing files of project `{}` ({}): its path `{}` holds the env itself", iri, e.version, e.path);
      continue;
    }
    // Checked for every tree before anything changes: a tree reached
    // through a link refuses the whole request.
    auto dir = env_change_path(env, e.path, "remove");
    if (!dir) return std::unexpected(std::move(dir.error()));
    doomed.push_back({std::move(*dir), std::string(iri), e.version});
  }
  // A tree stays provably the environment's own once `env.toml` no longer
  // lists it: a process killed while emptying it leaves a part that the next
  // sweep removes.
  for (std::size_t at : positions) {
    const EnvProject& e = projects[at];
    std::vector<std::string_view> names;
    for (const PathPart& part : PathParts(e.path))
      if (part.kind == PathPart::Kind::Name) names.push_back(part.text);
    if (e.editable || names.size() != 2 || names[0] != "lib") continue;
    if (auto recorded = record_placed_tree(env, names[1]); !recorded)
      return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(recorded.error())});
  }
  // Only the entries that go are kept aside, with where they were: the
  // metadata is put back from them when the write fails.
  std::vector<std::pair<std::size_t, EnvProject>> taken;
  const EnvLookup lookup(env);
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    lookup->removing(projects, *it);
    taken.emplace_back(*it, std::move(projects[*it]));
    if (*it + 1 != projects.size()) projects[*it] = std::move(projects.back());
    projects.pop_back();
  }
  // Queued before the write, which removes what is queued when it succeeds.
  const std::size_t queued = env.batch ? env.batch->unlisted.size() : 0;
  if (env.batch) env.batch->unlisted.insert(env.batch->unlisted.end(), doomed.begin(), doomed.end());
  if (auto written = env.batch ? write_env_metadata_soon(env) : write_env_metadata(env); !written) {
    if (env.batch) env.batch->unlisted.resize(queued);
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
      auto& [at, entry] = *it;
      if (at == projects.size()) {
        projects.push_back(std::move(entry));
      } else {
        projects.push_back(std::move(projects[at]));
        projects[at] = std::move(entry);
      }
    }
    env.entries_changed();
    return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(written.error())});
  }
  if (!env.batch) remove_env_trees(env, doomed);
  return {};
}

}  // namespace

void remove_env_trees(const LocalDirectoryEnv& env, const std::vector<RemovedTree>& trees) {
  auto tree = env_tree(env);
  if (!tree) {
    log::warn(log::targets::kLocalDirectory, "{}", tree.error().message());
    return;
  }
  const auto stop = [] { return interrupted(); };
  for (const RemovedTree& d : trees) {
    // Between trees, and inside a large one: a tree left whole or in part
    // is recorded as placed, and the next sweep removes it.
    if (interrupted()) return;
    log::debug(log::targets::kLocalDirectory, "removing project `{}` ({}) from env at `{}`", d.iri, d.version,
               env.environment_path.string());
    const fs::path relative = d.dir.lexically_relative(env.environment_path);
    // A link standing where the tree should be goes as a link: what it leads
    // to lies outside the environment and is never emptied.
    auto st = (*tree)->status(relative);
    if (st && S_ISLNK(st->st_mode)) {
      if (auto removed = (*tree)->remove_file(relative); !removed)
        log::warn(log::targets::kLocalDirectory, "failed to remove file/symlink `{}`: {}", d.dir.string(),
                  removed.error().io().message());
      continue;
    }
    log::debug(log::targets::kLocalDirectoryUtils, "clearing contents of dir `{}`", d.dir.string());
    if (!(*tree)->clear_contents(relative, warn_remove_failure, stop)) return;
    if (auto removed = (*tree)->remove_dir(relative); !removed)
      log::warn(log::targets::kLocalDirectory, "failed to remove empty dir `{}`: {}", d.dir.string(),
                removed.error().io().message());
  }
}

namespace {

// The path resolved where it exists, else spelled plainly.
fs::path resolved_or_normal(const fs::path& path) {
  auto resolved = real_path(path);
  return resolved ? std::move(*resolved) : path.lexically_normal();
}

// Removes `relative` below the environment, whatever it is (a link there
// goes as a link).
void remove_leftover(const OwnedTree& tree, const fs::path& relative) {
  log::debug(log::targets::kLocalDirectory, "removing leftover `{}`", tree.at(relative).string());
  if (auto removed = tree.remove_all(relative, [] { return interrupted(); }); !removed)
    log::warn(log::targets::kLocalDirectory, "failed to remove leftover `{}`: {}", tree.at(relative).string(),
              removed.error().io().message());
}

// The names in the directory `relative` below the environment, or none
// when it cannot be read.
std::vector<std::string> dir_entries(const OwnedTree& tree, const fs::path& relative) {
  auto names = tree.list(relative);
  return names ? std::move(*names) : std::vector<std::string>{};
}

// Far more names than any environment places between two syncs.
constexpr std::uint64_t kMaxPlacedTreesSize = std::uint64_t{64} << 20;

fs::path placed_trees_path(const LocalDirectoryEnv& env) { return env.environment_path / kPlacedTreesFile; }

// Whether `name` can be the name of a tree directly under `lib/`.
bool is_tree_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The names the record holds, each once, in order; none when there is no
// record or it cannot be read (a link there is no record of the
// environment's).
std::vector<std::string> read_placed_trees(const LocalDirectoryEnv& env) {
  std::vector<std::string> out;
  auto tree = env_tree(env);
  if (!tree) return out;
  auto fd = (*tree)->open_file(kPlacedTreesFile, O_RDONLY | O_NONBLOCK);
  if (!fd) return out;
  struct ::stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  auto text = read_fd(fd->get(), kMaxPlacedTreesSize);
  if (!text) return out;
  std::unordered_set<std::string_view> seen;
  std::string_view rest = *text;
  // A line is a name only once its line break is written: a write cut
  // short leaves a part of a name, which names nothing placed.
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (is_tree_name(name) && seen.insert(name).second) out.emplace_back(name);
  }
  return out;
}

// What the entries stand for, to tell whether the tree `lib/<name>` is one
// of theirs: built once per sweep, then one lookup per name.
class ListedTrees {
 public:
  explicit ListedTrees(const LocalDirectoryEnv& env) {
    for (const EnvProject& e : env.metadata.projects) {
      if (e.editable) {
        editable_.push_back(resolved_or_normal(env_entry_project(env.environment_path, e).project_path));
        continue;
      }
      std::vector<std::string> names;
      bool plain = true;
      for (const PathPart& part : PathParts(e.path)) {
        if (part.kind == PathPart::Kind::Name) names.emplace_back(part.text);
        else if (part.kind == PathPart::Kind::Parent || part.kind == PathPart::Kind::Root) plain = false;
      }
      // A path no reader lets through (`..`, absolute): nothing is known
      // of where it leads, so it may hold any tree.
      if (!plain) names.clear();
      if (names.size() == 2 && names[0] == "lib") lib_names_.insert(std::move(names[1]));
      else other_.push_back(std::move(names));
    }
  }

  // Whether an entry's tree is `dir` (= lib/`name`), lies in it or holds
  // it; an editable project only when it lies in it (the project that
  // holds the environment holds every tree of it).
  bool stand_for(std::string_view name, const fs::path& dir) const {
    if (lib_names_.contains(std::string(name))) return true;
    const std::string_view tree[] = {"lib", name};
    for (const std::vector<std::string>& names : other_) {
      const std::size_t common = std::min<std::size_t>(names.size(), 2);
      if (std::equal(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(common), tree)) return true;
    }
    return std::ranges::any_of(editable_, [&](const fs::path& p) { return is_path_inside(p, dir); });
  }

 private:
  std::unordered_set<std::string> lib_names_;
  std::vector<std::vector<std::string>> other_;
  std::vector<fs::path> editable_;
};

void forget_placed_trees(const OwnedTree& tree) {
  auto removed = tree.remove_file(kPlacedTreesFile);
  if (!removed && removed.error().io().code() != ENOENT)
    log::warn(log::targets::kLocalDirectory, "failed to remove file/symlink `{}`: {}",
              tree.at(kPlacedTreesFile).string(), removed.error().io().message());
}

}  // namespace

std::expected<void, FsIoError> record_placed_tree(const LocalDirectoryEnv& env, std::string_view name) {
  const fs::path path = placed_trees_path(env);
  const auto failed = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::WriteFile{path, std::move(io)})); };
  auto tree = env_tree(env);
  if (!tree) return failed(tree.error().io());
  auto fd = (*tree)->open_file(kPlacedTreesFile, O_WRONLY | O_APPEND | O_CREAT, 0666);
  // A link found there is no record of the environment's: it goes, and
  // nothing is written where it leads.
  if (!fd && fd.error().io().code() == ELOOP) {
    if (auto removed = (*tree)->remove_file(kPlacedTreesFile); !removed) return failed(removed.error().io());
    fd = (*tree)->open_file(kPlacedTreesFile, O_WRONLY | O_APPEND | O_CREAT, 0666);
  }
  if (!fd) return failed(fd.error().io());
  // The leading line break ends a line that a killed writer left cut short.
  if (!write_all(fd->get(), fmt::format("\n{}\n", name)) || !fd->close()) return failed(IoError::last());
  return {};
}

bool is_placed_tree(const LocalDirectoryEnv& env, std::string_view name) {
  const std::vector<std::string> placed = read_placed_trees(env);
  return std::ranges::find(placed, name) != placed.end();
}

void settle_placed_trees(const LocalDirectoryEnv& env) {
  auto opened = env_tree(env);
  if (!opened) {
    log::warn(log::targets::kLocalDirectory, "{}", opened.error().message());
    return;
  }
  const OwnedTree& tree = **opened;
  const fs::path lib = env.environment_path / "lib";
  const auto lib_status = tree.status("lib");
  if (!lib_status) {
    // No `lib`: no tree is left anywhere.
    forget_placed_trees(tree);
    return;
  }
  if (!S_ISDIR(lib_status->st_mode)) return;  // a link too: its target lies outside
  const std::vector<std::string> placed = read_placed_trees(env);
  if (placed.empty()) {
    forget_placed_trees(tree);
    return;
  }
  const ListedTrees listed(env);
  std::string kept;
  for (const std::string& name : placed) {
    const fs::path relative = fs::path("lib") / name;
    if (!tree.status(relative) || listed.stand_for(name, lib / name)) continue;
    remove_leftover(tree, relative);
    if (tree.status(relative)) kept += fmt::format("{}\n", name);
  }
  if (kept.empty()) {
    forget_placed_trees(tree);
  } else if (auto written = tree.write_atomic(kPlacedTreesFile, kept, ExistingFile::Replace, Durability::Unflushed);
             !written) {
    log::warn(log::targets::kLocalDirectory, "{}", written.error().message());
  }
}

void remove_env_leftovers(const LocalDirectoryEnv& env) {
  auto opened = env_tree(env);
  if (!opened) {
    log::warn(log::targets::kLocalDirectory, "{}", opened.error().message());
    return;
  }
  const OwnedTree& tree = **opened;
  const std::string metadata_name = env.metadata_path().filename().string();
  for (const std::string& name : dir_entries(tree, "."))
    if (is_atomic_write_temp(name, metadata_name) || is_staging_name(name)) remove_leftover(tree, name);
  const auto lib = tree.status("lib");
  if (lib && S_ISLNK(lib->st_mode))
    log::warn(log::targets::kLocalDirectory, "not looking for leftovers in `{}`: it is a symbolic link",
              tree.at("lib").string());
  else if (lib && S_ISDIR(lib->st_mode))
    for (const std::string& name : dir_entries(tree, "lib"))
      if (is_holder_name(name)) remove_leftover(tree, fs::path("lib") / name);
  settle_placed_trees(env);
}

std::expected<void, LocalDirectoryEnvWriteError> LocalDirectoryEnv::remove_project_version(std::string_view iri,
                                                                                           std::string_view version) {
  const EnvLookup lookup(*this);
  auto at = lookup->find(entries(), iri, version);
  if (!at) return std::unexpected(LocalDirectoryEnvWriteError::ProjectNotFound{std::string(iri)});
  return remove_entries(*this, iri, {*at});
}

std::expected<void, LocalDirectoryEnvWriteError> LocalDirectoryEnv::remove_project(std::string_view iri) {
  const EnvLookup lookup(*this);
  const auto listing = lookup->listing(iri);
  if (listing.empty()) return std::unexpected(LocalDirectoryEnvWriteError::ProjectNotFound{std::string(iri)});
  return remove_entries(*this, iri, std::vector<std::size_t>(listing.begin(), listing.end()));
}

namespace {

std::unexpected<EnvCreateError> create_write_error(FsIoError e) {
  return std::unexpected(EnvCreateError(EnvCreateError::Write{LocalDirectoryEnvWriteError::Io{std::move(e)}}));
}

// Writes an empty `env.toml` into the environment directory `tree`, after
// "Creating env"; the environment read back from it. A `env.toml` already
// there is AlreadyExists naming `path`.
std::expected<LocalDirectoryEnv, EnvCreateError> init_env_dir(std::shared_ptr<const OwnedTree> tree,
                                                              const fs::path& path) {
  auto canonical = canonicalize_utf8_path(path);
  if (!canonical) return create_write_error(std::move(canonical.error()));
  warn_legacy_env_dir(*canonical);
  LocalDirectoryEnv env{std::move(*canonical), EnvMetadata{}, {}, {}, std::move(tree)};
  if (auto written = env.tree->write_atomic(kEnvMetadataFile, env.metadata_text.render(env.metadata),
                                            ExistingFile::Keep, Durability::Unflushed);
      !written) {
    const auto* create = written.error().get_if<FsIoError::CreateFile>();
    if (create != nullptr && create->io.code() == EEXIST)
      return std::unexpected(EnvCreateError::AlreadyExists{path.string()});
    return create_write_error(std::move(written.error()));
  }
  return env;
}

}  // namespace

std::expected<LocalDirectoryEnv, EnvCreateError> do_env_local_dir(const fs::path& path) {
  struct ::stat st {};
  if (stat_path(path, st)) return std::unexpected(EnvCreateError::AlreadyExists{path.string()});
  log_status(log::targets::kEnvCommand, "Creating", "env");
  bool created = false;
  auto tree = OwnedTree::open_or_create(path, &created);
  if (!tree) return create_write_error(std::move(tree.error()));
  auto shared = std::make_shared<const OwnedTree>(std::move(*tree));
  auto env = init_env_dir(shared, path);
  // A creation that fails takes its directory along (the failed write has
  // removed its temporary, so it is empty): an empty directory left at the
  // path would make every later command refuse to overwrite it.
  if (!env && created) (void)OwnedTree::remove_root(path);
  return env;
}

std::expected<LocalDirectoryEnv, EnvCreateError> create_env_in(std::shared_ptr<const OwnedTree> held) {
  log_status(log::targets::kEnvCommand, "Creating", "env");
  const fs::path path = held->path();
  return init_env_dir(std::move(held), path);
}

std::string env_list_text(const LocalDirectoryEnv& env) {
  std::string out;
  for (const std::string& iri : env.uris()) {
    const std::vector<std::string> versions = env.versions(iri);
    const std::string shown = url::redact_iri_userinfo(iri);
    if (versions.empty()) out += fmt::format("`{}` \n", shown);
    for (const std::string& v : versions) out += fmt::format("`{}` {}\n", shown, v);
  }
  return out;
}

std::expected<void, LocalDirectoryEnvWriteError> do_env_uninstall(std::string_view iri,
                                                                  const std::optional<std::string>& version,
                                                                  LocalDirectoryEnv& env) {
  log_status(log::targets::kEnvUninstallCommand, "Uninstalling", fmt::format("`{}`", iri));
  return version ? env.remove_project_version(iri, *version) : env.remove_project(iri);
}

std::string EnvCreateError::text_of(const AlreadyExists& v) { return fmt::format("refusing to overwrite `{}`", v.path); }

}  // namespace kestro::env

// The error sums of install_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::env::EnvCreateError, kestro::env::EnvCreateVariants>;
