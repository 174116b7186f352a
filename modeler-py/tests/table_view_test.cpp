/*
 * Renders whole views of a small model into a CSV sink and checks all that a render leaves behind:
 * the text, the banner notes, the column hints, the session's registry and the log records. The
 * fixture passes a view name to render_rows along with the suite's shared model and the test's own
 * sink. Problems in one column or in a filter become notes on a successful render, while a missing
 * view is an error that leaves the sink empty.
 */
#include "plovik/tables/tables/table_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "plovik/tables/cells/table_cell.hpp"
#include "plovik/tables/matrices/probe_namespace.hpp"
#include "plovik/tables/profiling.hpp"
#include "support/chain_fixture.hpp"
#include "support/table_fixture.hpp"

namespace plovik::tables::table_view_test {
namespace {

namespace log = kestro::log;
using plovik::testing::element_named;
using plovik::testing::records_in;

// A failed read is reported here and gives an empty string, so the calling test can go on to its
// own comparisons.
std::string id_of(const std::string& name) {
  auto id = read_element_id_text(element_named(name));
  EXPECT_TRUE(id);
  return id ? *id : std::string();
}

class RenderRows : public plovik::testing::RenderSuite<RenderRows> {
 public:
  // Has to be public, because the base class template reads it when it loads the suite's model.
  static constexpr const char* kModelFile = "tables/render.sysml";

 protected:
  // Without a session the view is rendered just the same; tests pass one when they want to see
  // what was registered. The prefix is the package that holds the views.
  TablesResult<void> render(const std::string& view, SessionState* session = nullptr) {
    return render_rows(loaded_->model, loaded_->library, "Render::" + view, session, sink_);
  }

  static std::vector<std::string> exposure_of(SessionState& session, const std::string& view) {
    return session.registry.view_exposure.with([&](auto& map) {
      auto found = map.find(view);
      return found == map.end() ? std::vector<std::string>{"<none>"} : found->second;
    });
  }

};

TEST_F(RenderRows, AViewTheModelLacksIsNotFoundAndNothingIsWrittenOrRegistered) {
  SessionState session;
  auto rendered = render("Missing", &session);
  ASSERT_FALSE(rendered);
  // The error is compared as a value, which carries the full view name, and then as the text for
  // the user, which leaves the name out.
  EXPECT_EQ(rendered.error(), TablesError(TablesError::ViewNotFound{"Render::Missing"}));
  EXPECT_EQ(rendered.error().message(),
            "The view could not be found in the model. It may have been deleted or renamed; close this panel and "
            "reopen the view from the Plovik Views explorer.");
  // Not even a header may be pending, so the lookup has to fail before the first record is
  // written.
  EXPECT_TRUE(sink_.writer.pending().empty());
  EXPECT_EQ(exposure_of(session, "Render::Missing"), std::vector<std::string>{"<none>"});
}

TEST_F(RenderRows, AnElementExposedTwiceIsOneRowAndTheSessionKeepsWhatWasShown) {
  SessionState session;
  auto rendered = render("Twice", &session);
  ASSERT_TRUE(rendered) << rendered.error().message();
  EXPECT_EQ(sink_.columns, std::vector<std::string>{"title"});
  EXPECT_EQ(records_in(sink_), 3u);  // the header, a, b
  EXPECT_TRUE(sink_.data_row_written);
  // The ids are read from the model, as the exposure and the element map are both compared by id.
  const std::string a = id_of("Render::a"), b = id_of("Render::b");
  // The engine lists an element exposed twice once.
  EXPECT_EQ(exposure_of(session, "Render::Twice"), (std::vector<std::string>{a, b}));
  session.registry.elements.with([&](auto& map) {
    EXPECT_TRUE(map.contains(a));
    EXPECT_TRUE(map.contains(b));
    EXPECT_TRUE(map.contains(id_of("Render::Twice::title")));
    // Two row elements and the column's own usage make three; the second exposure of an element
    // adds no entry.
    EXPECT_EQ(map.size(), 3u);
  });
}

TEST_F(RenderRows, AColumnNamingADefinitionIsThatColumnsProblemAndTheRenderGoesOn) {
  auto rendered = render("Definitions");
  // The row for a is still written. Its title is filled and the two problem columns give empty
  // fields, so the record is a followed by two commas.
  ASSERT_TRUE(rendered) << rendered.error().message();
  // The problem columns' cells stay empty in the CSV; the banner carries why.
  EXPECT_EQ(std::string(sink_.writer.pending()), "title,kind,usageKind\r\na,,\r\n");
  std::vector<std::string> titles;
  for (const auto& note : sink_.notes) {
    EXPECT_EQ(note.kind, TableNoteKind::ColumnProblem);
    titles.push_back(note.column_title);
  }
  // One note per problem column, in column order; title has no problem and therefore no note.
  EXPECT_EQ(titles, (std::vector<std::string>{"kind", "usageKind"}));
  ASSERT_FALSE(sink_.notes.empty());
  EXPECT_EQ(sink_.notes[0].message,
            "Column `kind`: `Kind` cannot appear in a column's navigation chain: a chain is a function applied to "
            "each row, so it starts from `baseViewElement` — the element that survived expose + filter — or from a "
            "named view-level ref, never from an element of the model");
}

TEST_F(RenderRows, ADirectFanIsItsColumnsProblemAndTheOlderNotationsCarryTheirHints) {
  auto rendered = render("Hinted");
  ASSERT_TRUE(rendered) << rendered.error().message();
  // The fan column is empty because of its problem, while the two columns in older notation still
  // give their values, Render and a. That is why those two appear as hints and not as notes.
  EXPECT_EQ(std::string(sink_.writer.pending()), "fan,oldOwner,declared\r\n,Render,a\r\n");
  ASSERT_EQ(sink_.notes.size(), 1u);
  EXPECT_EQ(sink_.notes[0].kind, TableNoteKind::ColumnProblem);
  EXPECT_EQ(sink_.notes[0].message,
            "Column `fan`: `UsageFan` fans rows out, so it must be the outermost call of a named view-level ref: "
            "declare one (e.g. `myRef = UsageFan(…);`), then bind the column with `:>> columnFeature = myRef` (or "
            "chain further steps from `myRef`).");
  ASSERT_EQ(sink_.hints.size(), 2u);
  EXPECT_EQ(sink_.hints[0].column_title, "oldOwner");
  EXPECT_TRUE(sink_.hints[0].hint.starts_with("`featureToRender = CT::owner` is the pre-0.11 column notation."))
      << sink_.hints[0].hint;
  EXPECT_EQ(sink_.hints[1], (ColumnHint{"declared", representation_deprecation_hint("declaredName")}));
}

TEST_F(RenderRows, StandardLibraryElementsNeverBecomeRowsNorExposure) {
  SessionState session;
  auto rendered = render("Library", &session);
  ASSERT_TRUE(rendered) << rendered.error().message();
  // The single record is the header, so no data row has been written.
  EXPECT_EQ(records_in(sink_), 1u);
  EXPECT_FALSE(sink_.data_row_written);
  EXPECT_TRUE(exposure_of(session, "Render::Library").empty());
}

TEST_F(RenderRows, FiveProfilingRecordsAndOneWarningWithoutTheProbeNamespace) {
  // The capture must exist before the render starts, or the first stages' records would be missed.
  log::ScopedCapture capture;
  auto rendered = render("Nothing");
  ASSERT_TRUE(rendered) << rendered.error().message();
  EXPECT_EQ(records_in(sink_), 1u);
  std::vector<std::string> stages;
  std::vector<std::string> warnings;
  for (const auto& record : capture.records()) {
    if (record.target == log::targets::kProfiling) {
      std::string stage = log::field_text(record.fields.at(0).value);
      // The stage name is the first field. A record with three fields has its count in the last
      // one, which is added after a space; find_view has no count and stays a bare name.
      if (record.fields.size() == 3) stage += " " + log::field_text(record.fields.at(2).value);
      stages.push_back(stage);
    } else if (record.level == log::Level::Warn && record.target == log::targets::kTablesTableView) {
      warnings.push_back(record.message);
    }
  }
  // The order is that of the stages in a render. The view has one column but no exposed element,
  // so every count except that of resolve_columns is 0.
  EXPECT_EQ(stages, (std::vector<std::string>{"find_view", "collect_exposed 0", "filter 0", "resolve_columns 1",
                                              "render_rows 0"}));
  EXPECT_EQ(warnings, std::vector<std::string>{"Virtual test namespace " + std::string(kVirtualTestNamespaceName) +
                                               " not found in model \u2014 assuming requirements pass the view "
                                               "filter."});
}

TEST_F(RenderRows, AFailingFilterAddsTheBannerNoteAndKeepsTheRest) {
  auto rendered = render("Raising");
  ASSERT_TRUE(rendered) << rendered.error().message();
  // The element whose filter raised is left out, a stays, and the render as a whole still succeeds
  // with one note for the banner.
  EXPECT_EQ(records_in(sink_), 2u);  // the header, a
  ASSERT_EQ(sink_.notes.size(), 1u);
  EXPECT_EQ(sink_.notes[0].kind, TableNoteKind::FilterErrors);
  EXPECT_EQ(sink_.notes[0].message,
            "Some element values were skipped because filter evaluation resulted in an error. Please email "
            "support@plovik.dev and attach the Plovik output channel logs.");
}

// Elements of other libraries are rows like the project's, with the same
// text; only their editable cells turn read-only.
TEST(RenderRowsExternal, AnExternalLibrarysElementIsARowWithTheSameText) {
  // The supplier file is loaded as an external library, apart from the project's own file and the
  // bundled library.
  auto model = plovik::testing::load_model(
      "load_model(['tables/supplier_view.sysml'], stdlib=[STDLIB], external=['tables/supplier.sysml'])");
  auto library = resolve_view_library(model);
  // The lookup can fail, and it can also succeed without finding a library, so both layers are
  // checked before the double dereference below.
  ASSERT_TRUE(library && *library);
  TableCsvSink sink;
  auto rendered = render_rows(model, **library, "SupplierView::pumps", nullptr, sink);
  ASSERT_TRUE(rendered) << rendered.error().message();
  // Two rows under the header, both with the value 5.
  EXPECT_EQ(std::string(sink.writer.pending()), "rate\r\n5\r\n5\r\n");
}

TEST(MarkLibraryReadOnly, AnEditableCellTurnsReadOnlyAReadOnlyCellKeepsItsReason) {
  TableCell editable;
  editable.editable = true;
  mark_library_read_only(editable);
  EXPECT_FALSE(editable.editable);
  EXPECT_EQ(editable.reason, "Library elements are read-only.");
  // Starts out read-only with a reason of its own. Marking changes editable cells alone, so the
  // more specific reason must survive.
  TableCell read_only = make_read_only_cell("x", std::string(kNotEditableInView));
  mark_library_read_only(read_only);
  EXPECT_FALSE(read_only.editable);
  EXPECT_EQ(read_only.reason, std::string(kNotEditableInView));
}

}  // namespace
}  // namespace plovik::tables::table_view_test
