#include "kestro/utils/git_config.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <git2.h>

namespace kestro {

namespace fs = std::filesystem;

namespace {

// The environment variable `name` when it is set, empty or not.
std::optional<std::string> env_set(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_not_empty(const char* name) {
  auto value = env_set(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

void init_git_library() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// GIT_CONFIG_NOSYSTEM as git reads it: a boolean, false when unset or
// empty; where git refuses a value that is none, the system file is left out.
bool system_file_refused() {
  const auto value = env_set("GIT_CONFIG_NOSYSTEM");
  if (!value) return false;
  int refused = 0;
  if (git_config_parse_bool(&refused, value->c_str()) != 0) {
    git_error_clear();
    return true;
  }
  return refused != 0;
}

struct ConfigFree {
  void operator()(git_config* c) const { git_config_free(c); }
};

}  // namespace

std::vector<fs::path> git_config_files() {
  init_git_library();
  std::vector<fs::path> files;
  if (!system_file_refused()) {
    if (const auto system = env_set("GIT_CONFIG_SYSTEM")) {
      if (!system->empty()) files.emplace_back(*system);
    } else {
      git_buf found = GIT_BUF_INIT;
      if (git_config_find_system(&found) == 0) files.emplace_back(std::string(found.ptr, found.size));
      git_buf_dispose(&found);
      git_error_clear();
    }
  }
  if (const auto global = env_set("GIT_CONFIG_GLOBAL")) {
    if (!global->empty()) files.emplace_back(*global);
    return files;
  }
  const auto home = env_not_empty("HOME");
  if (const auto xdg = env_not_empty("XDG_CONFIG_HOME"))
    files.push_back(fs::path(*xdg) / "git" / "config");
  else if (home)
    files.push_back(fs::path(*home) / ".config" / "git" / "config");
  if (home) files.push_back(fs::path(*home) / ".gitconfig");
  return files;
}

std::optional<std::string> git_config_value(std::string_view key, const std::optional<fs::path>& repository_config) {
  init_git_library();
  git_config* raw = nullptr;
  if (git_config_new(&raw) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::unique_ptr<git_config, ConfigFree> config(raw);
  // Each file at a level of its own, rising in the order git reads them
  // (the system's level is the lowest a file may take), so that the later
  // one wins; the repository's above them all.
  std::vector<fs::path> files = git_config_files();
  int level = GIT_CONFIG_LEVEL_SYSTEM;
  auto add = [&](const fs::path& path, int at) {
    std::error_code ec;
    if (fs::exists(path, ec))
      git_config_add_file_ondisk(config.get(), path.c_str(), static_cast<git_config_level_t>(at), nullptr, 0);
  };
  for (const auto& file : files) add(file, level++);
  if (repository_config) add(*repository_config, GIT_CONFIG_LEVEL_LOCAL);
  git_buf value = GIT_BUF_INIT;
  std::optional<std::string> out;
  if (git_config_get_string_buf(&value, config.get(), std::string(key).c_str()) == 0) out.emplace(value.ptr, value.size);
  git_buf_dispose(&value);
  git_error_clear();
  return out;
}

}  // namespace kestro
