// The hint of a failure's deepest cause reaches the command line's report
// through every wrapper of a road, and each road's text stays as it was.
#include "kestro/cli/run/run.hpp"
#include "kestro/utils/error.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/error_roads.hpp"

namespace kestro::error_roads_test {
namespace {

using test_support::error_roads;
using test_support::kRoadHint;
using cli::format_failure_report;

TEST(ErrorRoads, TheDeepestHintReachesTheReportAndTheTextsStay) {
  const std::string hint_line = std::string("\x1b[1m\x1b[32mhint:\x1b[0m ") + kRoadHint + "\n";
  for (const auto& road : error_roads()) {
    SCOPED_TRACE(road.name);
    EXPECT_EQ(render_error_chain(*road.error), road.rendered);
    const std::string report = format_failure_report(*road.error, false);
    if (!road.hinted) {
      EXPECT_EQ(report.find("hint:"), std::string::npos) << report;
      continue;
    }
    // Once, as the report's last line.
    EXPECT_EQ(chain_hints(*road.error), std::vector<std::string>{kRoadHint});
    ASSERT_GE(report.size(), hint_line.size());
    EXPECT_EQ(report.substr(report.size() - hint_line.size()), hint_line) << report;
    EXPECT_EQ(report.find("hint:"), report.size() - hint_line.size() + std::string("\x1b[1m\x1b[32m").size());
  }
}

// A text that shows its cause lists no line for it, while the cause's own
// causes follow where the text shows only the cause's head.
TEST(ErrorRoads, ACauseShownInTheTextIsNotListedAgain) {
  for (const auto& road : error_roads()) {
    SCOPED_TRACE(road.name);
    const std::string report = format_failure_report(*road.error, false);
    std::size_t listed = 0;
    for (std::size_t at = report.find("caused by:"); at != std::string::npos; at = report.find("caused by:", at + 1))
      ++listed;
    std::size_t in_text = 0;
    for (std::size_t at = road.rendered.find("caused by:"); at != std::string::npos;
         at = road.rendered.find("caused by:", at + 1))
      ++in_text;
    EXPECT_EQ(listed, in_text) << report;
  }
}

}  // namespace
}  // namespace kestro::error_roads_test
