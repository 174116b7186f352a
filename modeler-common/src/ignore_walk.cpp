#include "kestro/modeler/ignore_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kestro/modeler/ignore_rules.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/git_config.hpp"
#include "kestro/utils/path_parts.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::modeler {

namespace {

struct Repository {
  fs::path root;
  IgnoreFile exclude;  // info/exclude
  IgnoreFile global;
};

// The ignore files of one directory, linked to those of its parent.
struct Layer {
  std::shared_ptr<const Layer> parent;
  fs::path dir;
  IgnoreFile dot_ignore;
  IgnoreFile gitignore;
  std::shared_ptr<const Repository> repo;  // the repository the `.gitignore` belongs to
};

struct Frame {
  fs::path dir;
  std::shared_ptr<const Layer> layers;
  std::shared_ptr<const Repository> repo;
};

bool entry_exists(const fs::path& path) {
  struct ::stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_repository_root(const fs::path& dir) { return entry_exists(dir / ".git") || entry_exists(dir / ".jj"); }

// An ignore file's patterns; a missing file has none.
std::expected<IgnoreFile, WalkError> read_ignore_file(const fs::path& path) {
  auto content = read_file(path, kMaxIgnoreFileSize);
  if (content) return IgnoreFile::parse(*content);
  if (content.error().io().is_not_found()) return IgnoreFile();
  // A `.gitignore` that is a directory, or a path through a file, is no
  // ignore file.
  const int code = content.error().io().code();
  if (code == EISDIR || code == ENOTDIR) return IgnoreFile();
  return std::unexpected(WalkError::ReadIgnoreFile{std::move(content.error())});
}

std::string trimmed_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The directory holding a repository's shared files (`info/exclude`,
// `config`): `.git` itself, or where a `.git` file's "gitdir:" line and the
// linked directory's `commondir` file lead. None for a repository without
// git data of its own.
std::optional<fs::path> git_common_dir(const fs::path& root) {
  const fs::path dot_git = root / ".git";
  struct ::stat st;
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return dot_git;
  auto content = read_file(dot_git, kMaxIgnoreFileSize);
  if (!content) return std::nullopt;
  const std::string line = trimmed_line(std::move(*content));
  if (!line.starts_with("gitdir:")) return std::nullopt;
  std::string_view target(line);
  target.remove_prefix(7);
  while (target.starts_with(' ')) target.remove_prefix(1);
  const fs::path gitdir = root / fs::path(std::string(target));
  auto common = read_file(gitdir / "commondir", kMaxIgnoreFileSize);
  if (!common) return gitdir;
  return gitdir / fs::path(trimmed_line(std::move(*common)));
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The path as text below `dir`, written "a/b"; `path` lies below `dir`.
std::string_view below(const fs::path& dir, const fs::path& path) {
  std::string_view rest(path.native());
  rest.remove_prefix(dir.native().size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest;
}

bool is_ignored(const Layer* layer, const Repository* repo, const fs::path& path, bool is_dir) {
  for (; layer != nullptr; layer = layer->parent.get()) {
    const std::string_view relative = below(layer->dir, path);
    IgnoreVerdict verdict = layer->dot_ignore.match(relative, is_dir);
    if (verdict == IgnoreVerdict::None && repo != nullptr && layer->repo.get() == repo)
      verdict = layer->gitignore.match(relative, is_dir);
    if (verdict != IgnoreVerdict::None) return verdict == IgnoreVerdict::Ignore;
  }
  if (repo == nullptr) return false;
  const std::string_view relative = below(repo->root, path);
  IgnoreVerdict verdict = repo->exclude.match(relative, is_dir);
  if (verdict == IgnoreVerdict::None) verdict = repo->global.match(relative, is_dir);
  return verdict == IgnoreVerdict::Ignore;
}

class Walker {
 public:
  std::expected<std::vector<WalkedEntry>, WalkError> run(const fs::path& start) {
    auto first = start_frame(start);
    if (!first) return std::unexpected(std::move(first.error()));
    std::vector<Frame> stack{std::move(*first)};
    while (!stack.empty()) {
      Frame frame = std::move(stack.back());
      stack.pop_back();
      if (auto listed = list(frame, stack); !listed) return std::unexpected(std::move(listed.error()));
    }
    return std::move(found_);
  }

 private:
  // The frame of the start directory, with the ignore files of every
  // directory from the file-system root down to it.
  std::expected<Frame, WalkError> start_frame(const fs::path& start) {
    std::vector<fs::path> chain;
    for (fs::path dir = start;; dir = dir.parent_path()) {
      chain.push_back(dir);
      if (dir == dir.parent_path() || dir.empty()) break;
    }
    Frame frame{start, nullptr, nullptr};
    for (const auto& dir : chain)
      if (is_repository_root(dir)) {
        auto repo = open_repository(dir);
        if (!repo) return std::unexpected(std::move(repo.error()));
        frame.repo = std::move(*repo);
        break;
      }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const bool in_repo = frame.repo && is_within(it->native(), frame.repo->root.native());
      auto layer = read_layer(*it, frame.layers, in_repo ? frame.repo : nullptr);
      if (!layer) return std::unexpected(std::move(layer.error()));
      frame.layers = std::move(*layer);
    }
    return frame;
  }

  std::expected<std::shared_ptr<const Repository>, WalkError> open_repository(const fs::path& root) {
    auto repo = std::make_shared<Repository>();
    repo->root = root;
    const auto common = git_common_dir(root);
    if (common) {
      auto exclude = read_ignore_file(*common / "info" / "exclude");
      if (!exclude) return std::unexpected(std::move(exclude.error()));
      repo->exclude = std::move(*exclude);
    }
    const auto global = global_excludes_file(common ? std::optional(*common / "config") : std::nullopt);
    if (!global) return std::unexpected(WalkError::GitConfig{global.error()});
    if (*global) {
      fs::path file = **global;
      if (file.is_relative()) file = root / file;
      auto patterns = read_ignore_file(file);
      if (!patterns) return std::unexpected(std::move(patterns.error()));
      repo->global = std::move(*patterns);
    }
    return repo;
  }

  // The layer of `dir`: its own ignore files over `parent`; `parent` itself
  // when `dir` has none.
  static std::expected<std::shared_ptr<const Layer>, WalkError> read_layer(const fs::path& dir,
                                                                             std::shared_ptr<const Layer> parent,
                                                                             std::shared_ptr<const Repository> repo) {
    auto dot_ignore = read_ignore_file(dir / ".ignore");
    if (!dot_ignore) return std::unexpected(std::move(dot_ignore.error()));
    IgnoreFile gitignore;
    if (repo) {
      auto read = read_ignore_file(dir / ".gitignore");
      if (!read) return std::unexpected(std::move(read.error()));
      gitignore = std::move(*read);
    }
    if (dot_ignore->empty() && gitignore.empty()) return parent;
    return std::make_shared<const Layer>(Layer{std::move(parent), dir, std::move(*dot_ignore), std::move(gitignore), std::move(repo)});
  }

  std::expected<void, WalkError> list(const Frame& frame, std::vector<Frame>& stack) {
    auto fail = [&](const fs::path& path) {
      return std::unexpected(WalkError::ReadDir{path, IoError::last()});
    };
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(frame.dir.c_str()), ::closedir);
    if (!dir) return fail(frame.dir);
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return fail(frame.dir);
        break;
      }
      const std::string_view name(entry->d_name);
      if (name.starts_with('.')) continue;  // hidden, and `.` and `..`
      fs::path path = frame.dir / name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct ::stat st;
        if (::lstat(path.c_str(), &st) != 0) {
          if (errno == ENOENT) continue;  // gone since the listing
          return std::unexpected(WalkError::FileType{path, IoError::last()});
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      const bool is_dir = type == DT_DIR;
      if (is_ignored(frame.layers.get(), frame.repo.get(), path, is_dir)) continue;
      if (!is_dir) {
        found_.push_back({std::move(path), type == DT_REG ? WalkedKind::File
                                           : type == DT_LNK ? WalkedKind::Symlink
                                                            : WalkedKind::Other});
        continue;
      }
      Frame child{path, frame.layers, frame.repo};
      if (is_repository_root(path)) {
        auto repo = open_repository(path);
        if (!repo) return std::unexpected(std::move(repo.error()));
        child.repo = std::move(*repo);
      }
      auto layer = read_layer(path, frame.layers, child.repo);
      if (!layer) return std::unexpected(std::move(layer.error()));
      child.layers = std::move(*layer);
      stack.push_back(std::move(child));
    }
    return {};
  }

  std::vector<WalkedEntry> found_;
};

}  // namespace

std::string WalkError::text_of(const ReadDir& v) {
  return fmt::format("failed to read directory {}: {}", display_path(v.dir), v.io.message());
}
std::string WalkError::text_of(const FileType& v) {
  return fmt::format("failed to read file type of {}: {}", display_path(v.path), v.io.message());
}

std::expected<std::optional<fs::path>, GitConfigError> global_excludes_file(const std::optional<fs::path>& repo_config) {
  const auto home = env_value("HOME");
  auto value = git_config_value("core.excludesFile", repo_config);
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto& configured = *value) {
    if (configured->starts_with("~/")) {
      if (!home) return std::nullopt;
      return fs::path(*home) / configured->substr(2);
    }
    return fs::path(*configured);
  }
  if (const auto xdg = env_value("XDG_CONFIG_HOME")) return fs::path(*xdg) / "git/ignore";
  if (home) return fs::path(*home) / ".config/git/ignore";
  return std::nullopt;
}

std::expected<std::vector<WalkedEntry>, WalkError> walk_unignored(const fs::path& start) {
  return Walker().run(start);
}

}  // namespace kestro::modeler
