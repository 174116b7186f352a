// Pieces of a command-line run that need no process of their own: the
// failure report, the run's log level and the crash banner's installation.
#include "kestro/cli/run/run.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kestro/cli/run/crash_hook.hpp"
#include "kestro/utils/fault_hook.hpp"

namespace kestro::cli::cli_run_test {
namespace {

// A two-level cause chain fixes the layout: head first, then one "caused by" line per cause,
// outermost first. The middle message holds a line break, which passes through untouched: the text
// after it gets no prefix or extra indent. The second argument alone decides whether the blank
// line and the note follow.
TEST(CliFailureReport, OneLinePerCauseThenTheNote) {
  auto innermost = make_error<MessageError>(std::string("permission denied"));
  auto middle = make_error<MessageError>(std::string("failed to read file\n  `x`"), innermost);
  const MessageError head(std::string("could not load"), middle);
  EXPECT_EQ(format_failure_report(head, true),
            "\x1b[1m\x1b[31merror\x1b[0m: could not load\n"
            "\x1b[1m\x1b[31m  caused by:\x1b[0m failed to read file\n  `x`\n"
            "\x1b[1m\x1b[31m  caused by:\x1b[0m permission denied\n"
            "\n\x1b[1m\x1b[32mnote\x1b[0m: pass `-v`/`--verbose` to output additional logs\n");
  EXPECT_EQ(format_failure_report(MessageError(std::string("plain")), false), "\x1b[1m\x1b[31merror\x1b[0m: plain\n");
}

TEST(CliFailureReport, UrlUserinfoIsRedactedAtEveryLevel) {
  auto cause = make_error<MessageError>(std::string("HTTP request to `http://u:s3cret@h/x` failed"));
  const MessageError head(std::string("while installing `https://u:s3cret@h/p` 1.0.0"), cause);
  EXPECT_EQ(format_failure_report(head, false),
            "\x1b[1m\x1b[31merror\x1b[0m: while installing `https://<redacted>@h/p` 1.0.0\n"
            "\x1b[1m\x1b[31m  caused by:\x1b[0m HTTP request to `http://<redacted>@h/x` failed\n");
}

TEST(CliRunLogLevel, VerboseQuietOrInfo) {
  auto options = [](bool verbose, bool quiet) {
    GlobalOptions global;
    global.verbose = verbose;
    global.quiet = quiet;
    return global;
  };
  EXPECT_EQ(run_log_level(options(true, false)), log::LevelFilter::Debug);
  EXPECT_EQ(run_log_level(options(false, true)), log::LevelFilter::Error);
  EXPECT_EQ(run_log_level(options(false, false)), log::LevelFilter::Info);
  // Neither flag wins over the other: a run that has both set has no level and throws.
  EXPECT_THROW(run_log_level(options(true, true)), InternalError);
}

// Puts the process's fault hook back when the test ends.
class FaultHookRestore {
 public:
  // Reading the hook takes it out of its slot, so it is set again at once and the test starts with
  // the hook it found.
  FaultHookRestore() : saved_(take_fault_hook()) { set_fault_hook(saved_); }
  ~FaultHookRestore() { set_fault_hook(std::move(saved_)); }

 private:
  FaultHook saved_;
};

TEST(CrashHook, InstalledOnceBeforeTheOneReportHoweverOftenItIsCalled) {
  FaultHookRestore restore;
  std::vector<std::string> reports;
  // This hook records and prints nothing, so whatever reaches stderr comes from the layer
  // installed over it. The recorded message shows that the layer still calls the hook beneath.
  set_fault_hook([&](const FaultInfo& fault) { reports.emplace_back(fault.message); });
  for (int i = 0; i < 1000; ++i) install_crash_hook();
  ::testing::internal::CaptureStderr();
  report_fault(FaultInfo{"boom"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kCrashBanner));
  EXPECT_EQ(reports, std::vector<std::string>{"boom"});
}

TEST(CrashHook, ThreadsInstallingAtOnceAddOneBanner) {
  FaultHookRestore restore;
  set_fault_hook([](const FaultInfo&) {});
  {
    // Leaving this scope joins the threads, so all 6 × 200 = 1200 calls are over before stderr is
    // captured and the fault is reported.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) install_crash_hook();
      });
  }
  ::testing::internal::CaptureStderr();
  report_fault(FaultInfo{"boom"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kCrashBanner));
}

// A hook put in place by other means forgets the layers: the banner comes
// back once over it.
TEST(CrashHook, ASetHookTakesTheBannerAgainOnce) {
  FaultHookRestore restore;
  install_crash_hook();
  set_fault_hook([](const FaultInfo&) {});
  // The first call after the replacement must add the banner again, and the second must see that
  // it is there. A plain "already installed" flag would fail here by printing no banner.
  install_crash_hook();
  install_crash_hook();
  ::testing::internal::CaptureStderr();
  report_fault(FaultInfo{"boom"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kCrashBanner));
}

TEST(CrashHook, TheDefaultReportAndAThrowingHook) {
  FaultHookRestore restore;
  (void)take_fault_hook();
  ::testing::internal::CaptureStderr();
  // With the hook taken out and none set, the built-in report writes the line itself, without a
  // banner.
  report_fault(FaultInfo{"broken invariant"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kestro: internal failure: broken invariant\n");
  // An int is thrown because it is no `std::exception`: a handler limited to that type would let
  // it escape from `report_fault`.
  set_fault_hook([](const FaultInfo&) { throw 1; });
  EXPECT_NO_THROW(report_fault(FaultInfo{"x"}));
}

}  // namespace
}  // namespace kestro::cli::cli_run_test
