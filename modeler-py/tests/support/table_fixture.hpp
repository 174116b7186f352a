// Helpers of the table renderers' tests.
#pragma once

#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

#include "plovik/tables/csv/table_csv.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::testing {

// The number of CSV records in the sink (every record of these tests is one
// line).
inline std::size_t records_in(const tables::TableCsvSink& sink) {
  std::string_view bytes = sink.writer.pending();
  std::size_t count = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string_view::npos; at = bytes.find("\r\n", at + 2)) ++count;
  return count;
}

// A suite over one model, loaded once for the suite from `Suite::kModelFile`
// with the bundled library; each test renders into a sink of its own.
template <typename Suite>
class RenderSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loaded_ = new_library_model({Suite::kModelFile}); }
  static void TearDownTestSuite() {
    delete loaded_;
    loaded_ = nullptr;
  }

  tables::TableCsvSink sink_;
  static inline LibraryModel* loaded_ = nullptr;
};

}  // namespace plovik::testing
