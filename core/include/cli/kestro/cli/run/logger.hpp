// The command line's logger on the logging facade: a filter of per-target
// directives, one line per record on standard error, level words styled
// when standard error takes styles (and every style sequence dropped when
// it does not, those inside messages included).
#pragma once

#include "kestro/cli/namespace.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/utils/log.hpp"

namespace kestro::cli {

// The filter variable: comma-separated directives, each a level ("debug"),
// a target ("kestro_core::solve", meaning trace) or both
// ("kestro_core::solve=debug"); levels are off, error, warn, info, debug,
// trace in any case. Directives that do not read are ignored.
inline constexpr const char* kLogFilterVariable = "KESTRO_LOG";
// The style variable: auto (styled when standard error takes styles),
// always or never.
inline constexpr const char* kLogStyleVariable = "KESTRO_LOG_STYLE";

struct LogDirective {
  std::optional<std::string> target;  // none: every target without a directive of its own
  log::LevelFilter level;
  bool operator==(const LogDirective&) const = default;
};

// Directives in the order given; a later one for the same target replaces
// the earlier. A record's target takes the directive of the longest target
// that equals it or is a `::`-separated prefix of it, else the default.
class LogFilter {
 public:
  void add(LogDirective directive);
  // Adds the directives of a filter-variable text.
  void add_spec(std::string_view spec);
  log::LevelFilter level_for(std::string_view target) const;
  // The most verbose level any directive admits.
  log::LevelFilter max_level() const;
  const std::vector<LogDirective>& directives() const { return directives_; }

 private:
  std::vector<LogDirective> directives_;
};

// The logger's filter for a run at `level`: the solver's target at warn,
// the default at `level`, then the directives of `filter_spec`.
LogFilter command_line_filter(log::LevelFilter level, std::optional<std::string_view> filter_spec);

enum class LogStyle { Auto, Always, Never };
// An unknown text counts as auto.
LogStyle parse_log_style(std::string_view text);

// One record as one line: "error: ", "warning: ", "debug: ", "trace: " or
// nothing (info) before the message and its fields, a line feed after. The
// level word alone is styled; without `styled` every style sequence of the
// line, the message's own included, is dropped.
std::string format_log_record(const log::Record& record, bool styled);

// Builds the command line's logger for a run at `level` (reading the filter
// and style variables now) and installs it. True when the process had a
// logger already; nothing is installed then.
bool init_logger(log::LevelFilter level);

}  // namespace kestro::cli
