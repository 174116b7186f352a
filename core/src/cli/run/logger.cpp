/*
 * Builds the command line's log sink from a level and two environment variables, and installs it.
 * init_logger gathers directives into a LogFilter, where a later directive for the same target
 * replaces the earlier one, and settles once whether lines are styled. The sink then answers level
 * questions from that filter and turns records into whole lines, which it writes to stderr under a
 * mutex.
 */
#include "kestro/cli/run/logger.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "kestro/cli/args/argparse.hpp"
#include "kestro/cli/output/terminal.hpp"
#include "kestro/utils/ascii.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::cli {

namespace {

std::optional<log::LevelFilter> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, log::LevelFilter> kLevels[] = {
      {"off", log::LevelFilter::Off},     {"error", log::LevelFilter::Error}, {"warn", log::LevelFilter::Warn},
      {"info", log::LevelFilter::Info},   {"debug", log::LevelFilter::Debug}, {"trace", log::LevelFilter::Trace},
  };
  for (const auto& [name, level] : kLevels)
    if (eq_ignore_ascii_case(text, name)) return level;
  // An empty result is how add_spec tells a target name from a level.
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a directive for `prefix` covers `target`.
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  // The match must end at a `::` boundary: `a::b` covers `a::b` and `a::b::c` but not `a::bc`.
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

Style level_style(log::Level level) {
  switch (level) {
    case log::Level::Error: return Style{Color::Red, std::nullopt, std::nullopt, kBold};
    case log::Level::Warn: return Style{Color::Yellow, std::nullopt, std::nullopt, kBold};
    case log::Level::Debug: return Style{Color::Cyan, std::nullopt, std::nullopt, kBold};
    case log::Level::Trace: return Style{Color::Cyan, std::nullopt, std::nullopt, 0};
    // Info lines carry no level word, so there is nothing to style.
    case log::Level::Info: break;
  }
  return Style{};
}

std::string_view level_word(log::Level level) {
  switch (level) {
    case log::Level::Error: return "error";
    case log::Level::Warn: return "warning";
    case log::Level::Debug: return "debug";
    case log::Level::Trace: return "trace";
    case log::Level::Info: break;
  }
  return "";
}

// Relies on both enums being numbered from severe to verbose, with Off below the levels: Warn then
// admits Error and Warn but not Info.
bool admits(log::LevelFilter filter, log::Level level) { return static_cast<int>(level) <= static_cast<int>(filter); }

class CommandLineSink : public log::Sink {
 public:
  CommandLineSink(LogFilter filter, bool styled) : filter_(std::move(filter)), styled_(styled) {}

  bool enabled(log::Level level, std::string_view target) const override {
    return admits(filter_.level_for(target), level);
  }
  // The filter does not change after construction, so an answer given once for a site stays right.
  log::Interest interest(const log::Site& site) const override {
    return enabled(site.level(), site.target()) ? log::Interest::Always : log::Interest::Never;
  }
  log::LevelFilter max_level() const override { return filter_.max_level(); }
  void write(const log::Record& record) override {
    // Formatting is done before the lock is taken, so threads wait only for the write itself.
    const std::string line = format_log_record(record, styled_);
    std::lock_guard lock(mutex_);
    (void)write_all(STDERR_FILENO, line);  // a failed write loses this record only
  }

 private:
  LogFilter filter_;
  bool styled_;
  std::mutex mutex_;
};

}  // namespace

void LogFilter::add(LogDirective directive) {
  auto same = std::find_if(directives_.begin(), directives_.end(),
                           [&](const LogDirective& d) { return d.target == directive.target; });
  // Keeps one directive per target, the last one added winning. Empty targets compare equal, so
  // there is at most one default.
  if (same != directives_.end())
    same->level = directive.level;
  else
    directives_.push_back(std::move(directive));
}

void LogFilter::add_spec(std::string_view spec) {
  while (!spec.empty()) {
    const std::size_t comma = spec.find(',');
    const std::string_view item = trim(spec.substr(0, comma));
    // Without a comma the item above took all that was left, and emptying spec ends the loop.
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is a level if it reads as one, otherwise a target with everything let through:
      // `info,net=debug,db` sets the default to Info, `net` to Debug and `db` to Trace.
      if (auto level = parse_level(item))
        add({std::nullopt, *level});
      else
        add({std::string(item), log::LevelFilter::Trace});
      continue;
    }
    const std::string_view target = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    // An item with no target or an unknown level is dropped silently, and the rest of the spec
    // still counts.
    if (target.empty() || !level) continue;
    add({std::string(target), *level});
  }
}

// The longest covering target wins, wherever it stands in the list: with `a` at Warn and `a::b` at
// Debug, `a::b::c` gets Debug and `a::x` gets Warn.
log::LevelFilter LogFilter::level_for(std::string_view target) const {
  const LogDirective* best = nullptr;
  const LogDirective* fallback = nullptr;
  for (const LogDirective& d : directives_) {
    if (!d.target) {
      fallback = &d;
    } else if (covers(*d.target, target) && (best == nullptr || d.target->size() > best->target->size())) {
      best = &d;
    }
  }
  if (best) return best->level;
  return fallback ? fallback->level : log::LevelFilter::Error;
}

log::LevelFilter LogFilter::max_level() const {
  // An empty filter still admits errors in level_for, so its maximum is Error and not Off.
  log::LevelFilter most = directives_.empty() ? log::LevelFilter::Error : log::LevelFilter::Off;
  for (const LogDirective& d : directives_) most = std::max(most, d.level);
  return most;
}

LogFilter command_line_filter(log::LevelFilter level, std::optional<std::string_view> filter_spec) {
  LogFilter filter;
  // These two go in first so that the spec can replace either: a spec of `debug` changes the
  // default, while the solver target keeps Warn until it is named itself.
  filter.add({std::string(log::targets::kSolver), log::LevelFilter::Warn});
  filter.add({std::nullopt, level});
  if (filter_spec) filter.add_spec(*filter_spec);
  return filter;
}

LogStyle parse_log_style(std::string_view text) {
  if (eq_ignore_ascii_case(text, "always")) return LogStyle::Always;
  if (eq_ignore_ascii_case(text, "never")) return LogStyle::Never;
  // Any other word means Auto, not just `auto`.
  return LogStyle::Auto;
}

std::string format_log_record(const log::Record& record, bool styled) {
  std::string line;
  if (record.level != log::Level::Info) {
    line = HelpStyles::paint(level_style(record.level), level_word(record.level));
    line += ": ";
  }
  line += log::message_with_fields(record.message, record.fields);
  line += '\n';
  // Stripping the finished line also removes styles that came in with the message.
  return styled ? line : strip_styles(line);
}

// True means a sink was already in place and this one was not installed, the reverse of a success
// flag; set_up_logging then sets only the level.
bool init_logger(log::LevelFilter level) {
  const char* spec = std::getenv(kLogFilterVariable);
  LogFilter filter = command_line_filter(level, spec ? std::optional<std::string_view>(spec) : std::nullopt);
  const char* style_text = std::getenv(kLogStyleVariable);
  const LogStyle style = parse_log_style(style_text ? style_text : "auto");
  // NO_COLOR means no colours anywhere, `always` included.
  const bool styled = !no_color_asked() && (style == LogStyle::Always ||
                                            (style == LogStyle::Auto && fd_takes_styles(STDERR_FILENO)));
  return !log::try_set_sink(std::make_shared<CommandLineSink>(std::move(filter), styled));
}

}  // namespace kestro::cli
