#include "kestro/modeler/ignore_rules.hpp"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "glob_automaton.hpp"

namespace kestro::modeler {

namespace {

// Pieces of the expression a pattern becomes, read by the automaton a byte
// at a time.
constexpr std::string_view kNothing = "[]";                // matches no text at all
constexpr std::string_view kWithinName = "[^/]*";          // a run of stars
constexpr std::string_view kAnything = "[^]*";             // `**` as a whole component
constexpr std::string_view kAnyDirectories = "([^]*/)?";  // "**/": no directory, or any
constexpr std::string_view kOneInName = "[^/]";            // `?`

bool named_class_has(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  return std::isxdigit(c);
}

bool is_named_class(std::string_view name) {
  for (std::string_view known : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct",
                                 "space", "upper", "xdigit"})
    if (name == known) return true;
  return false;
}

using ByteSet = std::bitset<256>;

// Git's wildmatch, written as an expression over bytes for the automaton:
// `?` and classes never match `/`, a run of stars stays within one name
// unless it is a `**` standing as a whole component, "**/" may stand for no
// directory at all, and a pattern with a class never closed, an unknown
// `[:class:]` or a lone `\` at its end matches nothing.
class Translation {
 public:
  explicit Translation(std::string_view p) : p_(p) {}

  std::string expression() {
    std::string out;
    for (std::size_t pi = 0; pi < p_.size();) {
      switch (p_[pi]) {
        case '\\':
          if (pi + 1 >= p_.size()) return std::string(kNothing);
          append_byte(out, static_cast<unsigned char>(p_[pi + 1]));
          pi += 2;
          break;
        case '?':
          out += kOneInName;
          ++pi;
          break;
        case '[': {
          ByteSet bytes;
          const auto close = bracket(pi, bytes);
          if (!close) return std::string(kNothing);
          bytes.reset('/');
          append_set(out, bytes);
          pi = *close + 1;
          break;
        }
        case '*':
          pi = stars(pi, out);
          break;
        default:
          append_byte(out, static_cast<unsigned char>(p_[pi]));
          ++pi;
      }
    }
    return out;
  }

 private:
  static void append_byte(std::string& out, unsigned char c) {
    out += '\\';
    out += static_cast<char>(c);
  }

  static void append_set(std::string& out, const ByteSet& bytes) {
    out += '[';
    for (unsigned lo = 0; lo < 256; ++lo) {
      if (!bytes[lo]) continue;
      unsigned hi = lo;
      while (hi + 1 < 256 && bytes[hi + 1]) ++hi;
      append_byte(out, static_cast<unsigned char>(lo));
      if (hi > lo) {
        out += '-';
        append_byte(out, static_cast<unsigned char>(hi));
      }
      lo = hi;
    }
    out += ']';
  }

  char at(std::size_t k) const { return k < p_.size() ? p_[k] : '\0'; }

  // The first `]` or NUL from `k` on (the end when there is none); found
  // for the whole pattern at the first need, so that a class full of "[:"
  // finds each end once.
  std::size_t name_end(std::size_t k) {
    if (name_ends_.empty()) {
      name_ends_.resize(p_.size() + 1, p_.size());
      for (std::size_t j = p_.size(); j-- > 0;)
        name_ends_[j] = p_[j] == ']' || p_[j] == '\0' ? j : name_ends_[j + 1];
    }
    return name_ends_[std::min(k, p_.size())];
  }

  // The class opened at `open`: the bytes it holds added to `bytes`, and
  // the index of its closing `]`; none when the class is never closed or
  // names an unknown `[:class:]`.
  std::optional<std::size_t> bracket(std::size_t open, ByteSet& bytes) {
    std::size_t i = open + 1;
    const bool negated = at(i) == '!' || at(i) == '^';
    if (negated) ++i;
    int previous = -1;  // the last single character, a range's start
    for (bool first = true; first || at(i) != ']'; first = false) {
      char c = at(i);
      if (c == '\0') return std::nullopt;
      if (c == '\\') {
        c = at(++i);
        if (c == '\0') return std::nullopt;
        bytes.set(static_cast<unsigned char>(c));
        previous = static_cast<unsigned char>(c);
      } else if (c == '-' && previous >= 0 && at(i + 1) != '\0' && at(i + 1) != ']') {
        char end = at(++i);
        if (end == '\\') {
          end = at(++i);
          if (end == '\0') return std::nullopt;
        }
        for (int b = previous; b <= static_cast<unsigned char>(end); ++b) bytes.set(static_cast<std::size_t>(b));
        previous = -1;
      } else if (c == '[' && at(i + 1) == ':') {
        const std::size_t name_start = i + 2;
        const std::size_t j = name_end(name_start);
        if (at(j) == '\0') return std::nullopt;
        if (j == name_start || at(j - 1) != ':') {
          // No ":]": an ordinary `[` in the class.
          bytes.set('[');
          previous = '[';
        } else {
          const std::string_view name = p_.substr(name_start, j - 1 - name_start);
          if (!is_named_class(name)) return std::nullopt;
          for (unsigned b = 0; b < 256; ++b)
            if (named_class_has(name, static_cast<unsigned char>(b))) bytes.set(b);
          previous = -1;
          i = j;
        }
      } else {
        bytes.set(static_cast<unsigned char>(c));
        previous = static_cast<unsigned char>(c);
      }
      ++i;
    }
    if (negated) bytes.flip();
    return i;
  }

  // The run of stars at `pi` written to `out`; returns where the pattern
  // goes on.
  std::size_t stars(std::size_t pi, std::string& out) const {
    const std::size_t first = pi;
    while (pi + 1 < p_.size() && p_[pi + 1] == '*') ++pi;
    const std::size_t next = pi + 1;
    if (pi > first) {
      const bool whole_start = first == 0 || p_[first - 1] == '/';
      const bool whole_end = next == p_.size() || p_[next] == '/' ||
                             (p_[next] == '\\' && next + 1 < p_.size() && p_[next + 1] == '/');
      if (whole_start && whole_end) {
        if (next < p_.size() && p_[next] == '/') {
          out += kAnyDirectories;
          return next + 1;
        }
        out += kAnything;
        return next;
      }
    }
    out += kWithinName;
    return next;
  }

  std::string_view p_;
  std::vector<std::size_t> name_ends_;
};

GlobAutomaton automaton_of(std::string_view pattern) {
  return GlobAutomaton::read(Translation(pattern).expression(), GlobAutomaton::Unit::Byte);
}

// The line without the blanks at its end, unless a backslash escapes them.
std::string_view trim_trailing_blanks(std::string_view line) {
  std::optional<std::size_t> blanks_from;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!blanks_from) blanks_from = i;
    } else if (line[i] == '\\') {
      if (++i >= line.size()) return line;
      blanks_from.reset();
    } else {
      blanks_from.reset();
    }
  }
  return blanks_from ? line.substr(0, *blanks_from) : line;
}

}  // namespace

bool ignore_pattern_matches(std::string_view pattern, std::string_view text) {
  return automaton_of(pattern).matches_whole(text);
}

IgnoreFile IgnoreFile::parse(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  IgnoreFile file;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_trailing_blanks(line);
    Pattern pattern;
    if (line.starts_with('!')) {
      pattern.negated = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      pattern.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    pattern.anchored = line.find('/') != std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    pattern.matcher = std::make_shared<const GlobAutomaton>(automaton_of(line));
    file.patterns_.push_back(std::move(pattern));
  }
  return file;
}

IgnoreVerdict IgnoreFile::match(std::string_view relative, bool is_dir) const {
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->matcher->matches_whole(it->anchored ? relative : name))
      return it->negated ? IgnoreVerdict::Keep : IgnoreVerdict::Ignore;
  }
  return IgnoreVerdict::None;
}

}  // namespace kestro::modeler
