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
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    if (env.batch) env.batch->index.removing(projects, *it);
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
    if (env.batch) env.batch->index = EnvIndex(projects);
    return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(written.error())});
  }
  if (!env.batch) remove_env_trees(env.environment_path, doomed);
  return {};
}

}  // namespace

void remove_env_trees(const fs::path& environment, const std::vector<RemovedTree>& trees) {
  for (const RemovedTree& d : trees) {
    log::debug(log::targets::kLocalDirectory, "removing project `{}` ({}) from env at `{}`", d.iri, d.version,
               environment.string());
    // A link standing where the tree should be goes as a link: what it leads
    // to lies outside the environment and is never emptied.
    struct ::stat st {};
    if (::lstat(d.dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (::unlink(d.dir.c_str()) != 0)
        log::warn(log::targets::kLocalDirectory, "failed to remove file/symlink `{}`: {}", d.dir.string(),
                  IoError::last().message());
      continue;
    }
    clear_dir_contents(d.dir);
    if (::rmdir(d.dir.c_str()) != 0)
      log::warn(log::targets::kLocalDirectory, "failed to remove empty dir `{}`: {}", d.dir.string(),
                IoError::last().message());
  }
}

namespace {

// The path resolved where it exists, else spelled plainly.
fs::path resolved_or_normal(const fs::path& path) {
  auto resolved = real_path(path);
  return resolved ? std::move(*resolved) : path.lexically_normal();
}

void remove_leftover(const fs::path& path) {
  log::debug(log::targets::kLocalDirectory, "removing leftover `{}`", path.string());
  std::error_code ec;
  fs::remove_all(path, ec);  // a link there goes as a link
  if (ec)
    log::warn(log::targets::kLocalDirectory, "failed to remove leftover `{}`: {}", path.string(),
              IoError::from_errno(ec.value()).message());
}

// The names in `dir`, or none when it cannot be read.
std::vector<fs::path> dir_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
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
  auto fd = open_fd(placed_trees_path(env), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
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

void forget_placed_trees(const LocalDirectoryEnv& env) {
  const fs::path path = placed_trees_path(env);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    log::warn(log::targets::kLocalDirectory, "failed to remove file/symlink `{}`: {}", path.string(),
              IoError::last().message());
}

}  // namespace

std::expected<void, FsIoError> record_placed_tree(const LocalDirectoryEnv& env, std::string_view name) {
  const fs::path path = placed_trees_path(env);
  const auto failed = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::WriteFile{path, std::move(io)})); };
  auto fd = open_fd(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  // A link found there is no record of the environment's: it goes, and
  // nothing is written where it leads.
  if (!fd && fd.error().code() == ELOOP) {
    if (::unlink(path.c_str()) != 0) return failed(IoError::last());
    fd = open_fd(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  }
  if (!fd) return failed(std::move(fd.error()));
  // The leading line break ends a line that a killed writer left cut short.
  if (!write_all(fd->get(), fmt::format("\n{}\n", name)) || !fd->close()) return failed(IoError::last());
  return {};
}

bool is_placed_tree(const LocalDirectoryEnv& env, std::string_view name) {
  const std::vector<std::string> placed = read_placed_trees(env);
  return std::ranges::find(placed, name) != placed.end();
}

void settle_placed_trees(const LocalDirectoryEnv& env) {
  const fs::path lib = env.environment_path / "lib";
  struct ::stat st {};
  if (::lstat(lib.c_str(), &st) != 0) {
    // No `lib`: no tree is left anywhere.
    forget_placed_trees(env);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;  // a link too: its target lies outside
  const std::vector<std::string> placed = read_placed_trees(env);
  if (placed.empty()) {
    forget_placed_trees(env);
    return;
  }
  const ListedTrees listed(env);
  std::string kept;
  for (const std::string& name : placed) {
    const fs::path tree = lib / name;
    if (::lstat(tree.c_str(), &st) != 0 || listed.stand_for(name, tree)) continue;
    remove_leftover(tree);
    if (::lstat(tree.c_str(), &st) == 0) kept += fmt::format("{}\n", name);
  }
  if (kept.empty()) {
    forget_placed_trees(env);
  } else if (auto written = write_file_atomic(placed_trees_path(env), kept, ExistingFile::Replace,
                                              Durability::Unflushed, LinkAtTarget::Replace);
             !written) {
    log::warn(log::targets::kLocalDirectory, "{}", written.error().message());
  }
}

void remove_env_leftovers(const LocalDirectoryEnv& env) {
  const std::string metadata_name = env.metadata_path().filename().string();
  for (const fs::path& path : dir_entries(env.environment_path))
    if (is_atomic_write_temp(path.filename().string(), metadata_name)) remove_leftover(path);
  const fs::path lib = env.environment_path / "lib";
  struct ::stat st {};
  if (::lstat(lib.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    log::warn(log::targets::kLocalDirectory, "not looking for leftovers in `{}`: it is a symbolic link", lib.string());
  else if (S_ISDIR(st.st_mode))
    for (const fs::path& path : dir_entries(lib))
      if (is_holder_name(path.filename().string())) remove_leftover(path);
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

std::expected<LocalDirectoryEnv, EnvCreateError> do_env_local_dir(const fs::path& path) {
  struct ::stat st {};
  if (stat_path(path, st)) return std::unexpected(EnvCreateError::AlreadyExists{path.string()});
  log_status(log::targets::kEnvCommand, "Creating", "env");
  const auto write_error = [](FsIoError e) {
    return std::unexpected(EnvCreateError(EnvCreateError::Write{LocalDirectoryEnvWriteError::Io{std::move(e)}}));
  };
  if (::mkdir(path.c_str(), 0777) != 0) return write_error(FsIoError::MkDir{path, IoError::last()});
  // A creation that fails takes its directory along (the failed write has
  // removed its temporary, so it is empty): an empty directory left at the
  // path would make every later command refuse to overwrite it.
  const auto abandon = [&](FsIoError e) {
    ::rmdir(path.c_str());
    return write_error(std::move(e));
  };
  auto canonical = canonicalize_utf8_path(path);
  if (!canonical) return abandon(std::move(canonical.error()));
  warn_legacy_env_dir(*canonical);
  LocalDirectoryEnv env{std::move(*canonical), EnvMetadata{}, {}, {}};
  if (auto written = write_file_atomic(env.metadata_path(), env.metadata_text.render(env.metadata), ExistingFile::Keep,
                                       Durability::Unflushed, LinkAtTarget::Replace);
      !written)
    return abandon(std::move(written.error()));
  return env;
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

}  // namespace kestro::env
