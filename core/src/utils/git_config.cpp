#include "kestro/utils/git_config.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <git2.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"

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

// git's own bound on nested includes, and its words past it.
constexpr int kMaxIncludeDepth = 10;
// All the text one look-up reads, includes and all: a file included many
// times over is read each time, as git reads it, so the sum is bounded too.
constexpr std::uint64_t kMaxConfigText = std::uint64_t{16} << 20;

bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A key as git compares keys: the section and the name in lower case, the
// subsection (between them, when there is one) as written.
struct Key {
  std::string section;
  std::string subsection;
  std::string name;
  bool operator==(const Key&) const = default;
};

Key key_of(std::string_view dotted) {
  Key key;
  const auto first = dotted.find('.');
  const auto last = dotted.rfind('.');
  for (char c : dotted.substr(0, first)) key.section += lower(c);
  if (first != last) key.subsection = std::string(dotted.substr(first + 1, last - first - 1));
  for (char c : dotted.substr(last + 1)) key.name += lower(c);
  return key;
}

// One look-up over git's files: each file's text read through the one
// bounded read and parsed as git parses it (a cursor over the bytes), its
// includes followed where they stand, so that the last setting read wins.
class ConfigLookup {
 public:
  explicit ConfigLookup(Key wanted) : wanted_(std::move(wanted)) {}

  std::expected<void, GitConfigError> read(const fs::path& file, int depth) {
    auto content = read_file(file, kMaxIgnoreFileSize);
    if (!content) {
      const IoError& io = content.error().io();
      // Absent, as git takes it: nothing set.
      if (io.is_not_found() || io.code() == ENOTDIR) return {};
      log::warn(log::targets::kGitConfig, "git's configuration file {} is left out: {}", display_path(file),
                io.message());
      return {};
    }
    text_read_ += content->size();
    if (text_read_ > kMaxConfigText) return std::unexpected(GitConfigError::TooLarge{file, kMaxConfigText});
    return parse(*content, file, depth);
  }

  const std::optional<std::string>& found() const { return found_; }

 private:
  std::expected<void, GitConfigError> parse(std::string_view text, const fs::path& file, int depth) {
    // A byte-order mark may open the file.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t at = 0;
    std::size_t line = 1;
    Key section;
    // The next character, a carriage return before a line feed read as
    // the line feed; the end of the text reads as a line feed.
    auto next = [&]() -> char {
      if (at >= text.size()) {
        at = text.size() + 1;
        return '\n';
      }
      char c = text[at++];
      if (c == '\r' && at < text.size() && text[at] == '\n') c = text[at++];
      if (c == '\n') ++line;
      return c;
    };
    // A fault is told at the line where its item (a header, a setting)
    // starts.
    std::size_t item_line = line;
    auto bad = [&] { return std::unexpected(GitConfigError::BadLine{file, item_line}); };
    for (;;) {
      if (at >= text.size()) return {};
      char c = next();
      if (c == '\n' || std::isspace(static_cast<unsigned char>(c))) continue;
      item_line = line;
      if (c == '#' || c == ';') {
        while (at < text.size() && next() != '\n') {
        }
        continue;
      }
      if (c == '[') {
        if (!section_header(next, section)) return bad();
        continue;
      }
      // A setting starts with a letter (one before any section is of none,
      // and so never a key asked for).
      if (!std::isalpha(static_cast<unsigned char>(c))) return bad();
      Key key = section;
      key.name.assign(1, lower(c));
      for (;;) {
        c = next();
        if (!is_key_char(c)) break;
        key.name += lower(c);
      }
      while (c == ' ' || c == '\t') c = next();
      std::optional<std::string> value;
      if (c != '\n') {
        if (c != '=') return bad();
        value.emplace();
        if (!value_text(next, *value)) return bad();
      }
      if (key == wanted_) found_ = value.value_or(std::string());
      if (key.section == "include" && key.subsection.empty() && key.name == "path") {
        // git calls a bare include.path a bad line; an empty one names
        // nothing.
        if (!value) return bad();
        if (value->empty()) continue;
        auto included = include(*value, file, depth);
        if (!included) return included;
      }
    }
  }

  // `[section]`, `[section.sub]` (all lower case) or `[section "sub"]`
  // (the subsection as written, with \" and \\), up to its `]`.
  template <typename Next>
  static bool section_header(Next& next, Key& section) {
    section = Key();
    std::string name;
    for (;;) {
      char c = next();
      if (c == ']') break;
      if (c == ' ' || c == '\t') {
        do c = next();
        while (c == ' ' || c == '\t');
        if (c != '"') return false;
        for (;;) {
          c = next();
          if (c == '\n') return false;
          if (c == '"') break;
          if (c == '\\') {
            c = next();
            if (c == '\n') return false;
          }
          section.subsection += c;
        }
        if (next() != ']') return false;
        break;
      }
      if (!is_key_char(c) && c != '.') return false;
      name += lower(c);
    }
    if (name.empty()) return false;
    section.section = std::move(name);
    return true;
  }

  // A value after its `=`, to its line's end: quotes kept open across
  // comment characters, escapes as git reads them, a backslash before the
  // line feed joining the next line, blanks between words kept (one space
  // each) and those at its ends dropped.
  template <typename Next>
  static bool value_text(Next& next, std::string& out) {
    bool quoted = false;
    bool comment = false;
    std::size_t blanks = 0;
    for (;;) {
      char c = next();
      if (c == '\n') return !quoted;
      if (comment) continue;
      if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
        if (!out.empty()) ++blanks;
        continue;
      }
      if (!quoted && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      out.append(blanks, ' ');
      blanks = 0;
      if (c == '\\') {
        switch (c = next()) {
          case '\n': continue;
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'n': c = '\n'; break;
          case '\\':
          case '"': break;
          default: return false;
        }
        out += c;
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      out += c;
    }
  }

  // The file `path` names (`~/` at the home directory, a relative path
  // beside the including file), read in place; past git's depth, refused
  // as git refuses it.
  std::expected<void, GitConfigError> include(const std::string& path, const fs::path& from, int depth) {
    fs::path included;
    if (path.starts_with("~/")) {
      const auto home = env_not_empty("HOME");
      // git cannot expand it either; nothing is read.
      if (!home) return {};
      included = fs::path(*home) / path.substr(2);
    } else {
      included = fs::path(path);
      if (included.is_relative()) included = from.parent_path() / included;
    }
    if (depth + 1 > kMaxIncludeDepth) return std::unexpected(GitConfigError::IncludeDepth{included, from});
    return read(included, depth + 1);
  }

  Key wanted_;
  std::optional<std::string> found_;
  std::uint64_t text_read_ = 0;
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

std::expected<std::optional<std::string>, GitConfigError> git_config_value(
    std::string_view key, const std::optional<fs::path>& repository_config) {
  // Each file in the order git reads them, the later one winning; the
  // repository's last of all.
  ConfigLookup lookup(key_of(key));
  std::vector<fs::path> files = git_config_files();
  if (repository_config) files.push_back(*repository_config);
  for (const auto& file : files)
    if (auto read = lookup.read(file, 0); !read) return std::unexpected(std::move(read.error()));
  return lookup.found();
}

std::string GitConfigError::text_of(const BadLine& v) {
  return fmt::format("bad config line {} in file {}", v.line, display_path(v.file));
}
std::string GitConfigError::text_of(const IncludeDepth& v) {
  return fmt::format(
      "exceeded maximum include depth ({}) while including {} from {}: this might be due to circular includes",
      kMaxIncludeDepth, display_path(v.included), display_path(v.from));
}
std::string GitConfigError::text_of(const TooLarge& v) {
  return fmt::format("git's configuration read from {} passes {} bytes with what it includes",
                     display_path(v.file), v.bound);
}

}  // namespace kestro

template class kestro::ErrorSum<kestro::GitConfigError, kestro::GitConfigVariants>;
