#include "kestro/env/maintenance.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "kestro/env/replace_dirs.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::env {
namespace {

bool lists(const EnvProject& entry, std::string_view iri) {
  return std::ranges::find(entry.identifiers, iri) != entry.identifiers.end();
}

struct Doomed {
  fs::path dir;
  std::string version;
};

// Takes the entries at `positions` (ascending) out of the environment, last
// first, each place taken by the entry last at that moment; writes
// `env.toml`, then empties and removes the trees the environment owns. The
// metadata is restored when the write fails.
std::expected<void, LocalDirectoryEnvWriteError> remove_entries(LocalDirectoryEnv& env, std::string_view iri,
                                                                const std::vector<std::size_t>& positions) {
  std::vector<EnvProject>& projects = env.metadata.projects;
  for (std::size_t at : positions)
    if (projects[at].workspace)
      return std::unexpected(LocalDirectoryEnvWriteError::Protected{"remove", std::string(iri), projects[at].version,
                                                                    "a workspace project"});
  std::vector<Doomed> doomed;
  for (std::size_t at : positions) {
    const EnvProject& e = projects[at];
    if (e.editable) continue;
    if (!env_entry_owns_tree(e)) {
      log::warn(log::targets::kLocalDirectory,
                "not removing files of project `{}` ({}): its path `{}` holds the env itself", iri, e.version, e.path);
      continue;
    }
    doomed.push_back({env.environment_path / e.path, e.version});
  }
  const std::vector<EnvProject> before = projects;
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    if (*it + 1 != projects.size()) projects[*it] = std::move(projects.back());
    projects.pop_back();
  }
  if (auto written = write_env_metadata(env); !written) {
    projects = before;
    return std::unexpected(LocalDirectoryEnvWriteError::Io{std::move(written.error())});
  }
  for (const Doomed& d : doomed) {
    log::debug(log::targets::kLocalDirectory, "removing project `{}` ({}) from env at `{}`", iri, d.version,
               env.environment_path.string());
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
  return {};
}

// The path resolved where it exists, else spelled plainly.
fs::path resolved_or_normal(const fs::path& path) {
  auto resolved = real_path(path);
  return resolved ? std::move(*resolved) : path.lexically_normal();
}

// Whether an entry's tree (`path`, resolved) is `dir`, lies inside it or
// holds it. Paths are compared resolved, so that a listed tree is never
// taken for a leftover because its entry spells the path another way.
bool names_tree_near(const fs::path& path, const fs::path& dir) {
  return is_path_inside(path, dir) || is_path_inside(dir, path);
}

bool is_leftover_tree(const fs::path& dir) {
  const std::string name = dir.filename().string();
  if (name.starts_with('.') || name.find('_') == std::string::npos) return false;
  struct ::stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::lstat((dir / ".project.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_leftover(const fs::path& path) {
  log::debug(log::targets::kLocalDirectory, "removing leftover `{}`", path.string());
  std::error_code ec;
  fs::remove_all(path, ec);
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

}  // namespace

void remove_env_leftovers(const LocalDirectoryEnv& env) {
  const std::string metadata_name = env.metadata_path().filename().string();
  for (const fs::path& path : dir_entries(env.environment_path))
    if (is_atomic_write_temp(path.filename().string(), metadata_name)) remove_leftover(path);
  // Each entry's tree resolved once, when the first candidate is met: a
  // resolution per entry and candidate would make a large environment's
  // every sync quadratic in system calls.
  std::optional<std::vector<fs::path>> listed_trees;
  for (const fs::path& path : dir_entries(env.environment_path / "lib")) {
    if (is_holder_name(path.filename().string())) {
      remove_leftover(path);
      continue;
    }
    if (!is_leftover_tree(path)) continue;
    if (!listed_trees) {
      listed_trees.emplace();
      for (const EnvProject& e : env.metadata.projects)
        listed_trees->push_back(resolved_or_normal(env.environment_path / e.path));
    }
    const fs::path dir = resolved_or_normal(path);
    const bool listed =
        std::ranges::any_of(*listed_trees, [&](const fs::path& tree) { return names_tree_near(tree, dir); });
    if (!listed) remove_leftover(path);
  }
}

std::expected<void, LocalDirectoryEnvWriteError> LocalDirectoryEnv::remove_project_version(std::string_view iri,
                                                                                           std::string_view version) {
  for (std::size_t i = 0; i < metadata.projects.size(); ++i)
    if (metadata.projects[i].version == version && lists(metadata.projects[i], iri))
      return remove_entries(*this, iri, {i});
  return std::unexpected(LocalDirectoryEnvWriteError::ProjectNotFound{std::string(iri)});
}

std::expected<void, LocalDirectoryEnvWriteError> LocalDirectoryEnv::remove_project(std::string_view iri) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < metadata.projects.size(); ++i)
    if (lists(metadata.projects[i], iri)) positions.push_back(i);
  if (positions.empty()) return std::unexpected(LocalDirectoryEnvWriteError::ProjectNotFound{std::string(iri)});
  return remove_entries(*this, iri, positions);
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
    if (versions.empty()) out += fmt::format("`{}` \n", iri);
    for (const std::string& v : versions) out += fmt::format("`{}` {}\n", iri, v);
  }
  return out;
}

std::expected<void, MessageError> do_env_list(const std::optional<LocalDirectoryEnv>& env, std::FILE* out) {
  if (!env) return std::unexpected(MessageError("unable to identify environment to list"));
  const std::string text = env_list_text(*env);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return {};
}

std::expected<void, LocalDirectoryEnvWriteError> do_env_uninstall(std::string_view iri,
                                                                  const std::optional<std::string>& version,
                                                                  LocalDirectoryEnv& env) {
  log_status(log::targets::kEnvUninstallCommand, "Uninstalling", fmt::format("`{}`", iri));
  return version ? env.remove_project_version(iri, *version) : env.remove_project(iri);
}

}  // namespace kestro::env
