// The command line's logger: its per-target filter (built-in directives,
// then the filter variable) and the line of one record.
#include "kestro/cli/run/logger.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/commands/usage/std_library_note.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestro::cli::cli_logger_test {

using commands::note_std_libraries_skipped;

namespace {

using log::LevelFilter;

// One filter set-up with the levels it must give. A row lists just the targets it cares about, and
// level_for is asked about each of them.
struct FilterCase {
  const char* name;
  LevelFilter run_level;
  const char* spec;  // nullptr: the variable is unset
  std::vector<std::pair<std::string, LevelFilter>> expected;  // target -> level
  // The most verbose level that some directive still admits, which can exceed run_level. In the
  // "quiet" row the run level is Error, yet the solver's built-in Warn makes this Warn.
  LevelFilter max_level;
};

TEST(CliLogFilter, BuiltInDirectivesThenTheVariable) {
  const std::string solver(log::targets::kSolver);
  // Targets match on whole `::` segments: `kestro_core = TRACE` covers `kestro_core::commands` but
  // leaves `kestro_core_other` at the default Info. In the last row `a=error` replaces `a=trace`,
  // so the dropped Trace must not raise the maximum, which stays at Info.
  const FilterCase cases[] = {
      {"default info, solver capped", LevelFilter::Info, nullptr,
       {{"kestro", LevelFilter::Info}, {solver, LevelFilter::Warn}, {solver + "::inner", LevelFilter::Warn},
        {"kestro_core::solve", LevelFilter::Info}},
       LevelFilter::Info},
      {"quiet", LevelFilter::Error, nullptr, {{"kestro", LevelFilter::Error}, {solver, LevelFilter::Warn}},
       LevelFilter::Warn},
      {"variable lifts the solver", LevelFilter::Debug, "kestro_core::solve::pubgrub=debug",
       {{solver, LevelFilter::Debug}, {"kestro", LevelFilter::Debug}}, LevelFilter::Debug},
      {"bare level replaces the default", LevelFilter::Debug, "error",
       {{"kestro", LevelFilter::Error}, {solver, LevelFilter::Warn}}, LevelFilter::Warn},
      {"longest target wins, any case, blanks", LevelFilter::Info, " kestro_core = TRACE , kestro_core::env=off",
       {{"kestro_core::env::local", LevelFilter::Off}, {"kestro_core::commands", LevelFilter::Trace},
        {"kestro_core_other", LevelFilter::Info}, {"kestro", LevelFilter::Info}},
       LevelFilter::Trace},
      {"bare target means trace; bad directives ignored", LevelFilter::Info, "kestro_core::env,=debug,x=loud,,",
       {{"kestro_core::env", LevelFilter::Trace}, {"x", LevelFilter::Info}}, LevelFilter::Trace},
      {"later directive for a target replaces the earlier", LevelFilter::Info, "a=trace,a=error",
       {{"a", LevelFilter::Error}}, LevelFilter::Info},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An unset variable is passed as nullopt. Building a string_view from a null pointer is
    // undefined, so the pointer is tested first.
    const LogFilter filter =
        command_line_filter(c.run_level, c.spec ? std::optional<std::string_view>(c.spec) : std::nullopt);
    for (const auto& [target, level] : c.expected) EXPECT_EQ(filter.level_for(target), level) << target;
    EXPECT_EQ(filter.max_level(), c.max_level);
  }
}

// Letter case is ignored, and an unknown word falls back to Auto instead of raising an error.
TEST(CliLogFilter, StyleVariable) {
  EXPECT_EQ(parse_log_style("always"), LogStyle::Always);
  EXPECT_EQ(parse_log_style("NEVER"), LogStyle::Never);
  EXPECT_EQ(parse_log_style("auto"), LogStyle::Auto);
  EXPECT_EQ(parse_log_style("sometimes"), LogStyle::Auto);
}

// Info is the one level without a word in front, so status messages print as they are. Trace is
// coloured but not bold, unlike the other level words.
TEST(CliLogRecord, LevelWordsStyledOrPlain) {
  struct Case {
    log::Level level;
    const char* styled;
    const char* plain;
  };
  const Case cases[] = {
      {log::Level::Error, "\x1b[1m\x1b[31merror\x1b[0m: msg\n", "error: msg\n"},
      {log::Level::Warn, "\x1b[1m\x1b[33mwarning\x1b[0m: msg\n", "warning: msg\n"},
      {log::Level::Info, "msg\n", "msg\n"},
      {log::Level::Debug, "\x1b[1m\x1b[36mdebug\x1b[0m: msg\n", "debug: msg\n"},
      {log::Level::Trace, "\x1b[36mtrace\x1b[0m: msg\n", "trace: msg\n"},
  };
  for (const Case& c : cases) {
    const log::Record record{c.level, "kestro", "msg"};
    EXPECT_EQ(format_log_record(record, true), c.styled);
    EXPECT_EQ(format_log_record(record, false), c.plain);
  }
}

// Dropping styles has to reach into the message, because callers embed escapes in it. The four
// blanks before "Creating" are text and stay. Fields follow the whole message, so `n=3` lands
// after the second line.
TEST(CliLogRecord, UnstyledDropsEscapesInsideMessagesAndKeepsLines) {
  const log::Record status{log::Level::Info, "kestro_core::commands::env", "\x1b[1m\x1b[32m    Creating\x1b[0m env"};
  EXPECT_EQ(format_log_record(status, false), "    Creating env\n");
  EXPECT_EQ(format_log_record(status, true), "\x1b[1m\x1b[32m    Creating\x1b[0m env\n");
  const log::Record multi{log::Level::Warn, "kestro", "first\nsecond", {{"n", std::int64_t{3}}}};
  EXPECT_EQ(format_log_record(multi, false), "warning: first\nsecond n=3\n");
}

TEST(CliStdLibraryNote, InfoRecordOnlyWhenInfoIsAdmitted) {
  {
    // The inner block ends this level and its capture before the Warn half starts, so that half
    // begins with an empty capture of its own.
    log::ScopedMaxLevel level(LevelFilter::Info);
    log::ScopedCapture capture;
    note_std_libraries_skipped();
    // An ASSERT, since the next line indexes the first record and must not run on an empty list.
    ASSERT_EQ(capture.records().size(), 1u);
    const log::Record& note = capture.records()[0];
    EXPECT_EQ(note.level, log::Level::Info);
    EXPECT_EQ(note.target, "kestro::logger");
    EXPECT_EQ(format_log_record(note, false),
              "note: SysML v2/KerML standard library packages will not be installed during sync,\n"
              "      since they should be provided by the tooling. If you want to install them,\n"
              "      pass `--include-std` flag\n");
    // The word "note" belongs to the message itself. The record is at Info level, for which the
    // formatter adds no word.
    EXPECT_TRUE(note.message.starts_with("\x1b[1m\x1b[32mnote\x1b[0m: "));
  }
  log::ScopedMaxLevel level(LevelFilter::Warn);
  log::ScopedCapture capture;
  note_std_libraries_skipped();
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace kestro::cli::cli_logger_test
