/*
 * Checks the logger by writing records through the free functions or through a static call site,
 * then looking at what a sink or a capture received. A record first has to pass the maximum level.
 * A call site's interest is then asked of the sink and remembered, and only "sometimes" leads to a
 * question per record. The installed sink, the maximum level and the remembered interest are state
 * shared between tests, so most tests change them through scoped objects that end with their
 * block. The last tests cover field order, the text form of fields and the redaction of URL
 * credentials.
 */
#include "kestro/utils/log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace kestro::log::log_test {
namespace {

TEST(Log, CaptureOnThisThread) {
  // Captures nest: while `inner` lives it takes the records of this thread, and `outer` keeps just
  // the one written before it. An outer size of 2 would mean that a record reached both.
  ScopedCapture outer;
  warn("kestro_core::model", "project uses {}", 1);
  {
    ScopedCapture inner;
    info("kestro_core::x", "inner");
    ASSERT_EQ(inner.records().size(), 1u);
  }
  ASSERT_EQ(outer.records().size(), 1u);
  EXPECT_EQ(outer.records()[0].level, Level::Warn);
  EXPECT_EQ(outer.records()[0].target, "kestro_core::model");
  EXPECT_EQ(outer.records()[0].message, "project uses 1");
}

TEST(Log, FirstSinkWins) {
  struct Counting : Sink {
    int n = 0;
    void write(const Record&) override { ++n; }
  };
  auto first = std::make_shared<Counting>();
  // A sink installed earlier in the same process makes this call fail, so the write is checked
  // only if `first` won. The second attempt must fail in either case.
  bool installed = try_set_sink(first);
  auto second = std::make_shared<Counting>();
  EXPECT_FALSE(try_set_sink(second));
  if (installed) {
    error("t", "x");
    EXPECT_EQ(first->n, 1);
  }
  EXPECT_EQ(second->n, 0);
}


// A sink that answers by a table and counts what it is asked.
struct ScriptedSink : Sink {
  // Looked up by the address of the site. A site missing from the table gets `Sometimes`, which
  // leaves the decision to `per_record`.
  std::vector<std::pair<const Site*, Interest>> interests;
  bool per_record = true;
  // Mutable because the questions are const members of `Sink` and still have to be counted.
  mutable int interest_questions = 0;
  mutable int enabled_questions = 0;
  LevelFilter filter = LevelFilter::Trace;
  std::vector<Record> written;

  bool enabled(Level, std::string_view) const override {
    ++enabled_questions;
    return per_record;
  }
  Interest interest(const Site& site) const override {
    ++interest_questions;
    for (const auto& [known, answer] : interests)
      if (known == &site) return answer;
    return Interest::Sometimes;
  }
  LevelFilter max_level() const override { return filter; }
  void write(const Record& record) override { written.push_back(record); }
};

// Writes one record of `site` the way emitters do.
void emit_at(const Site& site, std::uint64_t n) {
  // The empty message leaves `n` as the record's whole content, so tests can tell records apart by
  // number.
  if (enabled(site)) emit(site, "", {{"n", n}});
}

constexpr std::string_view kTarget = "kestro_core::log_test";
// The names give the answers `first` returns in the interest test and are no property of the
// sites: `second` answers `Always` for `g_never`.
Site g_never(Level::Info, kTarget, "kestro_core::log_test", __FILE__, __LINE__);
Site g_always(Level::Info, kTarget, "kestro_core::log_test", __FILE__, __LINE__);
Site g_sometimes(Level::Info, kTarget, "kestro_core::log_test", __FILE__, __LINE__);
Site g_debug(Level::Debug, kTarget, "kestro_core::log_test", __FILE__, __LINE__);

TEST(Log, MaxLevelDropsRecordsBeforeAnyoneIsAsked) {
  auto sink = std::make_shared<ScriptedSink>();
  sink->filter = LevelFilter::Warn;
  ScopedSink scoped(sink);
  EXPECT_EQ(max_level(), LevelFilter::Warn);
  info(kTarget, "dropped");
  emit_at(g_always, 1);
  emit_at(g_debug, 2);
  warn(kTarget, "kept {}", 1);
  // The one question comes from `warn`, which has no site. `info` and both sites fall to the Warn
  // maximum first, so no site interest is asked either.
  EXPECT_EQ(sink->enabled_questions, 1);
  EXPECT_EQ(sink->interest_questions, 0);
  ASSERT_EQ(sink->written.size(), 1u);
  EXPECT_EQ(sink->written[0].message, "kept 1");
  {
    // A capture sees only what the maximum level admits, too.
    ScopedCapture capture;
    ScopedMaxLevel off(LevelFilter::Off);
    error(kTarget, "dropped");
    emit_at(g_always, 3);
    EXPECT_TRUE(capture.records().empty());
  }
  EXPECT_EQ(max_level(), LevelFilter::Warn);
}

TEST(Log, SiteInterestIsAskedOncePerInstalledSink) {
  auto first = std::make_shared<ScriptedSink>();
  // With `per_record` false, three rounds over three sites make nine calls: three interest
  // questions, three per-record refusals for `g_sometimes`, and three records, all from
  // `g_always`.
  first->interests = {{&g_never, Interest::Never}, {&g_always, Interest::Always}, {&g_sometimes, Interest::Sometimes}};
  first->per_record = false;
  {
    ScopedSink scoped(first);
    for (std::uint64_t n = 0; n < 3; ++n) {
      emit_at(g_never, n);
      emit_at(g_always, n);
      emit_at(g_sometimes, n);
    }
    EXPECT_EQ(first->interest_questions, 3);
    // Only the site wanted "sometimes" asks per record; the sink says no.
    EXPECT_EQ(first->enabled_questions, 3);
    ASSERT_EQ(first->written.size(), 3u);
    for (const auto& record : first->written) EXPECT_EQ(record.site, &g_always);
  }
  // Another sink: every site asks again.
  auto second = std::make_shared<ScriptedSink>();
  // `g_sometimes` is not listed here and falls back to `Sometimes`; `per_record` is still true, so
  // both sites write and the count is 2.
  second->interests = {{&g_never, Interest::Always}};
  {
    ScopedSink scoped(second);
    emit_at(g_never, 7);
    emit_at(g_sometimes, 8);
    EXPECT_EQ(second->interest_questions, 2);
    ASSERT_EQ(second->written.size(), 2u);
    EXPECT_EQ(second->written[0].fields, (std::vector<Field>{{"n", std::uint64_t{7}}}));
    // A sink whose filters changed has every site asked again.
    rebuild_interest();
    // Only this site is used after the rebuild, so the count rises from 2 to 3.
    emit_at(g_never, 9);
    EXPECT_EQ(second->interest_questions, 3);
  }
  {
    // Without a sink no site is wanted.
    ScopedSink none(nullptr);
    EXPECT_FALSE(enabled(g_always));
  }
}

TEST(Log, FieldsTravelInOrderAndReadAsText) {
  {
    ScopedCapture capture;
    emit_at(g_sometimes, 4);
    emit(g_debug, "built", {{"stage", std::string("plan")}, {"ms", 1.5}, {"count", std::uint64_t{3}}});
    ASSERT_EQ(capture.records().size(), 2u);
    const Record& record = capture.records()[1];
    EXPECT_EQ(record.level, Level::Debug);
    EXPECT_EQ(record.target, kTarget);
    EXPECT_EQ(record.site, &g_debug);
    EXPECT_EQ(record.message, "built");
    EXPECT_EQ(record.fields, (std::vector<Field>{{"stage", std::string("plan")}, {"ms", 1.5}, {"count", std::uint64_t{3}}}));
  }
  struct Case {
    std::string_view message;
    std::vector<Field> fields;
    std::string_view text;
  };
  // An empty message leaves no leading space, whole doubles keep their `.0`, and a message without
  // fields stays as it is.
  const Case cases[] = {
      {"", {{"stage", std::string("find_view")}, {"ms", 1.5}, {"count", std::uint64_t{3}}}, "stage=find_view ms=1.5 count=3"},
      {"done", {{"ok", true}, {"delta", std::int64_t{-2}}}, "done ok=true delta=-2"},
      {"", {{"ms", 0.0}, {"big", 1e300}, {"whole", 2.0}}, "ms=0.0 big=1e+300 whole=2.0"},
      {"plain", {}, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_with_fields(c.message, c.fields), c.text);
}

TEST(Log, UrlUserinfoNeverReachesARecord) {
  ScopedCapture capture;
  // The user info may arrive through a format argument, literal message text or a string field.
  // Each is replaced up to the `@`, while host, path and number fields stay.
  debug("kestro_core::x", "trying `{}`", "http://user:s3cret@h/p");
  emit(g_debug, "fetch http://user:s3cret@h/a", {{"url", std::string("https://t:s3cret@h/")}, {"n", std::int64_t{1}}});
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_EQ(capture.records()[0].message, "trying `http://<redacted>@h/p`");
  EXPECT_EQ(capture.records()[1].message, "fetch http://<redacted>@h/a");
  EXPECT_EQ(capture.records()[1].fields,
            (std::vector<Field>{{"url", std::string("https://<redacted>@h/")}, {"n", std::int64_t{1}}}));
}

}  // namespace
}  // namespace kestro::log::log_test
