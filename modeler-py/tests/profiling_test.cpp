/*
 * Captures what the stage emitters log and checks the fields, level and origin of each record,
 * with time under the test's control. The emitters that measure take a clock function; test_clock
 * returns g_now and counts its calls in g_reads. A case sets g_now before it emits, and the tests
 * of unwanted logging reset g_reads and expect it to stay at zero.
 */
#include "plovik/tables/profiling.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kestro/utils/log.hpp"

namespace kestro::log {
// Fields as gtest shows them on a failure.
void PrintTo(const Field& field, std::ostream* out) { *out << field.name << '=' << field_text(field.value); }
}  // namespace kestro::log

namespace plovik::tables::profiling_test {
namespace {

namespace log = kestro::log;
using std::chrono::nanoseconds;

// A clock the test sets, counting its readings.
MonotonicInstant g_now{};
// A plain function can't carry state, so the time and the counter are globals shared by the tests.
// A test that checks the counter must reset it first.
int g_reads = 0;
MonotonicInstant test_clock() {
  ++g_reads;
  return g_now;
}
MonotonicInstant at(std::int64_t ns) { return MonotonicInstant(nanoseconds(ns)); }

struct Expected {
  std::string stage;
  double ms;
  std::optional<std::uint64_t> count;
};

// Field order matters, since whole vectors are compared: stage, ms, then count. Without a count
// the field is left out, not set to zero.
std::vector<log::Field> fields_of(const Expected& e) {
  std::vector<log::Field> fields = {{"stage", e.stage}, {"ms", e.ms}};
  if (e.count) fields.push_back({"count", *e.count});
  return fields;
}

TEST(Profiling, EmittersReportStageMillisecondsAndCount) {
  struct Case {
    const char* what;
    std::function<void()> emit;
    Expected expected;
  };
  const Case cases[] = {
      {"1.5 ms is 1.5, not rounded",
       [] {
         // 11.5 ms less the start at 10 ms leaves 1.5 ms.
         g_now = at(11'500'000);
         log_stage(kStageFindView, at(10'000'000), test_clock);
       },
       {"find_view", 1.5, std::nullopt}},
      {"seconds and nanoseconds",
       [] {
         g_now = at(3'500'000'000);
         log_stage_count(kStageCollectExposed, at(1'000'000'000), 7, test_clock);
       },
       {"collect_exposed", 2500.0, 7}},
      {"a start after the reading gives zero",
       [] {
         // 5 less 9 would be -4 ns; the emitter reports 0.0 and still passes the count on.
         g_now = at(5);
         log_stage_count(kStageFilter, at(9), 2, test_clock);
       },
       {"filter", 0.0, 2}},
      {"a zero total keeps its count", [] { log_stage_total(kStageRenderBuildRows, nanoseconds(0), 2500); },
       {"render_build_rows", 0.0, 2500}},
      {"a total of 1.5 ms", [] { log_stage_total(kStageRenderStreamSend, nanoseconds(1'500'000), 1); },
       {"render_stream_send", 1.5, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, opened before the emit, so the single record found belongs to
    // this case.
    log::ScopedCapture capture;
    c.emit();
    ASSERT_EQ(capture.records().size(), 1u);
    const log::Record& record = capture.records()[0];
    EXPECT_EQ(record.level, log::Level::Info);
    EXPECT_EQ(record.target, "plovik::profiling");
    ASSERT_NE(record.site, nullptr);
    EXPECT_EQ(record.site->module_path(), "plovik_modeler_py::tables::profiling");
    EXPECT_EQ(record.message, "");
    EXPECT_EQ(record.fields, fields_of(c.expected));
  }
}

TEST(Profiling, WithInfoDisabledNothingIsEmittedAndNoClockRead) {
  log::ScopedCapture capture;
  // The emitters log at Info, which Warn shuts out. The capture stays in place, so the empty list
  // isn't due to a lack of listeners.
  log::ScopedMaxLevel warn_only(log::LevelFilter::Warn);
  g_reads = 0;
  log_stage(kStageCollectRoot, at(0), test_clock);
  log_stage_count(kStageModelBuild, at(0), 3, test_clock);
  log_stage_total(kStagePlanPass, nanoseconds(10), 3);
  // Holds only if the level is tested before the clock is called, which keeps disabled profiling
  // cheap.
  EXPECT_EQ(g_reads, 0);
  EXPECT_TRUE(capture.records().empty());
}

// A sink that wants only the accumulated-total site.
struct TotalsOnly : log::Sink {
  std::vector<log::Record> written;
  log::Interest interest(const log::Site& site) const override {
    // The emitters share their target and module path, so the source line is what tells their
    // sites apart.
    return site.line() == wanted_line ? log::Interest::Always : log::Interest::Never;
  }
  void write(const log::Record& record) override { written.push_back(record); }
  std::uint32_t wanted_line = 0;
};

TEST(Profiling, EachEmitterIsASiteOfItsOwn) {
  // Learn the line of the totals site from one captured record.
  std::uint32_t totals_line = 0;
  {
    // The block ends this capture before the selective sink goes in, so it takes no part in what
    // follows.
    log::ScopedCapture capture;
    log_stage_total(kStagePlanPass, nanoseconds(0), 0);
    ASSERT_EQ(capture.records().size(), 1u);
    totals_line = capture.records()[0].site->line();
  }
  auto sink = std::make_shared<TotalsOnly>();
  // Set before the sink is installed, because its interest may be asked for from then on and the
  // initial 0 matches no source line.
  sink->wanted_line = totals_line;
  log::ScopedSink scoped(sink);
  g_reads = 0;
  log_stage(kStageCollectRoot, at(0), test_clock);
  log_stage_count(kStageBuildFeatureTree, at(0), 4, test_clock);
  log_stage_total(kStageRenderBuildRows, nanoseconds(2'000'000), 1000);
  // The sites nobody wants read no clock either.
  EXPECT_EQ(g_reads, 0);
  ASSERT_EQ(sink->written.size(), 1u);
  EXPECT_EQ(sink->written[0].fields, fields_of({"render_build_rows", 2.0, 1000}));
}

TEST(Profiling, DurationArithmetic) {
  EXPECT_EQ(duration_ms(nanoseconds(1'500'000)), 1.5);
  // 1e-6 has no exact binary form, so this one allows a rounding difference; 1.5 and 3000.0 are
  // exact.
  EXPECT_DOUBLE_EQ(duration_ms(nanoseconds(1)), 1e-6);
  EXPECT_EQ(duration_ms(nanoseconds(3'000'000'000)), 3000.0);
  // The start comes first: from 10 back to 4 gives zero, not -6.
  EXPECT_EQ(elapsed_between(at(10), at(4)), nanoseconds(0));
  EXPECT_EQ(elapsed_between(at(4), at(10)), nanoseconds(6));
}

}  // namespace
}  // namespace plovik::tables::profiling_test
