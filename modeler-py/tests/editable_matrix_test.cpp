/*
 * Populates editable matrices from the views of a SysML library model and checks both outcomes:
 * the error for a view that cannot be edited this way, and the matrix with its notes, hints,
 * allowed trace kinds and edit context. The fixture loads the model once and all its tests share
 * it, so a test must not change it. A separate test loads the model without `matrix/scratch.sysml`
 * to show how the allowed kinds then come out. Expected texts are compared in full, so rewording a
 * note or renumbering its kind breaks tests here.
 */
#include "plovik/tables/matrices/editable_matrix.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/tables/matrices/cell_type_probe.hpp"
#include "plovik/tables/matrices/matrix_view.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::editable_matrix_test {
namespace {

namespace log = kestro::log;
using plovik::testing::element_named;
using plovik::testing::LibraryModel;
using plovik::testing::new_library_model;

// Ids are read from the loaded model and not written into the tests. An unreadable id becomes "?",
// which then shows up in the failing comparison.
std::string id_of(const std::string& name) {
  auto id = read_element_id_text(element_named(name));
  return id ? *id : std::string("?");
}

// The notes of a matrix as (kind, message) texts.
std::vector<std::string> note_texts(const MatrixData& matrix) {
  std::vector<std::string> texts;
  for (const auto& note : matrix.notes) {
    // The kind is written as its enumerator's number, so "5 1 axis Definition(s)" is kind 5
    // followed by a message that starts with a count of 1.
    texts.push_back(std::to_string(static_cast<int>(note.kind)) + " " + note.message);
  }
  return texts;
}

// Keeps one slot per entry, with an empty one where there is no hint, so a comparison also checks
// which row or column the hint belongs to.
std::vector<std::optional<std::string>> hints(const std::vector<MatrixAxisEntry>& entries) {
  std::vector<std::optional<std::string>> found;
  for (const auto& entry : entries) found.push_back(entry.hint);
  return found;
}

// The leading 2 is the note kind added by note_texts. Two tests expect this text: the view without
// a filter, and the model loaded without the scratch file.
const std::string kSeveralKinds =
    "2 Read-only: this matrix admits Connection, Allocation, and Derivation cells, and an editable matrix must allow "
    "exactly one kind. Use one of `ConnectionMatrixView`, `AllocationMatrixView`, or `RequirementMatrixView` view "
    "definitions.";

// The model is held in a static pointer because the suite-level hooks run without a fixture
// object. It is loaded before the first test and deleted after the last, and populate relies on it
// being set.
class EditableMatrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    loaded_ = new_library_model({"matrix/editable.sysml", "matrix/scratch.sysml"});
  }
  static void TearDownTestSuite() {
    delete loaded_;
    loaded_ = nullptr;
  }
  static TablesResult<EditableMatrix> populate(const std::string& view) {
    return populate_editable_matrix(loaded_->model, loaded_->library, view, nullptr);
  }
  static inline LibraryModel* loaded_ = nullptr;
};

TEST_F(EditableMatrixTest, AxesOfDefinitionsAndOneCellType) {
  struct Case {
    const char* view;
    std::string message;
  };
  // Shared by the row and column cases; the text before it tells which axis was at fault and gives
  // the element's id.
  const std::string suffix = " is not a Definition; EditableMatrixView requires all axis elements to be Definitions";
  const std::vector<Case> cases = {
      // Both axes hold usages: the first row element is named.
      {"Edit::UsageOnAxes", "internal error: Row element " + id_of("Edit::Car::engine") + suffix},
      {"Edit::UsageInColumns", "internal error: Column element " + id_of("Edit::Car::front") + suffix},
      {"Edit::NoCellType", "EditableMatrixView \"Edit::NoCellType\" must expose exactly one Type from its cellView; got 0."},
      {"Edit::TwoCellTypes",
       "EditableMatrixView \"Edit::TwoCellTypes\" must expose exactly one Type from its cellView; got 2."},
      {"Edit::CellNotType", "internal error: EditableMatrixView Edit::CellNotType cellView exposed element is not a Type"},
  };
  for (const Case& c : cases) {
    auto matrix = populate(c.view);
    ASSERT_FALSE(matrix) << c.view;
    // The two cell type cases differ only in the count at the end, 0 against 2: exactly one Type
    // is needed, so too few and too many are refused alike.
    EXPECT_EQ(matrix.error().message(), c.message) << c.view;
  }
  auto missing = populate("Edit::Nowhere");
  ASSERT_FALSE(missing);
  // Compared as a whole error value, so the alternative and the view name it carries must both
  // match, not just the message.
  EXPECT_EQ(missing.error(), TablesError(TablesError::ViewNotFound{"Edit::Nowhere"}));
}

TEST_F(EditableMatrixTest, DefinitionsWithoutAndWithSeveralUsages) {
  auto matrix = populate("Edit::Connections");
  ASSERT_TRUE(matrix) << matrix.error().message();
  const MatrixData& data = matrix->matrix;
  // Engine comes first and has one usage in the cell type, so it gets no hint. Seat has none and
  // gets one.
  EXPECT_EQ(hints(data.rows),
            (std::vector<std::optional<std::string>>{
                std::nullopt, "Definition Seat has no corresponding Usage in the cell type — traceability links "
                              "cannot be created for this item"}));
  // Wheel stands for both `front` and `rear`, so a new link could not tell which of them is meant.
  EXPECT_EQ(hints(data.columns),
            (std::vector<std::optional<std::string>>{"Definition Wheel is represented by more than one Usage in the "
                                                     "cell type — traceability creation may be ambiguous"}));
  // The filter admits connections only: editable, no read-only reason.
  EXPECT_EQ(data.allowed_kinds, (AllowedTraceKinds{false, true, false}));
  // The counts are of axis definitions, not of usages: Wheel has two usages but adds 1 to the
  // second note.
  EXPECT_EQ(note_texts(data),
            (std::vector<std::string>{"5 1 axis Definition(s) have no corresponding Usage in the cell type — "
                                      "traceability creation is disabled for these items",
                                      "6 1 axis Definition(s) are represented by more than one Usage in the cell "
                                      "type — traceability creation is disabled for these items"}));
  // Stops here on a wrong count, since the next lines index both notes.
  ASSERT_EQ(data.notes.size(), 2u);
  EXPECT_EQ(data.notes[0].mentions, (std::vector<ElementMention>{{"Seat", "Edit::Seat", "PartDefinition"}}));
  EXPECT_EQ(data.notes[1].mentions, (std::vector<ElementMention>{{"Wheel", "Edit::Wheel", "PartDefinition"}}));

  // The connection between the engine and the front wheel marks its cell.
  ASSERT_TRUE(data.cells.contains(id_of("Edit::Engine")));
  // Cells are looked up by row id and then by column id. `at` throws when the column is missing,
  // which also fails the test.
  EXPECT_EQ(data.cells.at(id_of("Edit::Engine")).at(id_of("Edit::Wheel")).text, "✔");

  // The edit context: the cell type, one tree per part usage (the
  // connection and its ends are none), and every element they name.
  EXPECT_EQ(matrix->cell_type_id, id_of("Edit::Car"));
  // The context is optional and is dereferenced below, so the test must stop when it is empty.
  ASSERT_TRUE(matrix->edit_context);
  std::vector<std::string> roots;
  for (const auto& node : matrix->edit_context->feature_forest) roots.push_back(node.id);
  EXPECT_EQ(roots, (std::vector<std::string>{id_of("Edit::Car::engine"), id_of("Edit::Car::front"),
                                             id_of("Edit::Car::rear")}));
  for (const char* name : {"Edit::Car", "Edit::Car::engine", "Edit::Car::front", "Edit::Car::rear"}) {
    ASSERT_TRUE(matrix->element_registry.contains(id_of(name))) << name;
    // Compares the object pointers: the registry has to hold the very element the model gives for
    // that name, not an equal one.
    EXPECT_EQ(matrix->element_registry.at(id_of(name)).get(), element_named(name).get()) << name;
  }
}

TEST_F(EditableMatrixTest, TheProbeDecidesWhetherTheMatrixIsEditable) {
  // No filter: every kind passes, so none can be chosen.
  auto any = populate("Edit::AnyKind");
  ASSERT_TRUE(any) << any.error().message();
  EXPECT_EQ(any->matrix.allowed_kinds, kAllTraceKinds);
  // The read-only reason comes ahead of the axis notes; other tests rely on this when they look
  // only at the front note.
  EXPECT_EQ(note_texts(any->matrix),
            (std::vector<std::string>{kSeveralKinds, "6 1 axis Definition(s) are represented by more than one Usage "
                                                     "in the cell type — traceability creation is disabled for these "
                                                     "items"}));

  // The abstract cell type is hidden by the cell view's own options.
  auto hidden = populate("Edit::AbstractCellType");
  ASSERT_TRUE(hidden) << hidden.error().message();
  // A default AllowedTraceKinds admits no kind. The reason therefore has kind 1, while a matrix
  // that admits several kinds is given kind 2.
  EXPECT_EQ(hidden->matrix.allowed_kinds, AllowedTraceKinds{});
  ASSERT_FALSE(hidden->matrix.notes.empty());
  EXPECT_EQ(note_texts(hidden->matrix).front(),
            "1 The matrix is read-only because the cellView's exposed namespace `Frame` is filtered out by ContentView "
            "flags. New traceabilities written to this namespace would not be visible on the next reload. Most likely "
            "cause: `includeAbstractElements` is `false` on the cellView; setting it to `true` (e.g. `view :>> "
            "cellView { attribute :>> includeAbstractElements = true; }`) should make traceabilities visible. "
            "Alternatively, expose a different namespace whose contents the matrix can render.");
}

// The cycle ends in a leaf and is noted once.
TEST_F(EditableMatrixTest, ACircularFeatureIsNotedOnce) {
  auto matrix = populate("Edit::Circular");
  ASSERT_TRUE(matrix) << matrix.error().message();
  std::vector<std::string> circular;
  for (const auto& note : matrix->matrix.notes) {
    // Other notes may stand beside this one, so only those of the circular kind are collected
    // before checking that there is exactly one.
    if (note.kind == TableNoteKind::CircularFeatures) circular.push_back(note.message);
  }
  EXPECT_EQ(circular, std::vector<std::string>{"Feature `inner` is a circular reference."});
  // The cycle does not add a tree of its own: the forest has the single root `outer`, while the
  // note names `inner`.
  ASSERT_EQ(matrix->edit_context->feature_forest.size(), 1u);
  EXPECT_EQ(matrix->edit_context->feature_forest[0].id, id_of("Edit::Looped::outer"));
}

// With no kind admitted the reason is worded for the view's matrix kind.
TEST_F(EditableMatrixTest, NoKindAdmitted) {
  // Starts with a space because it is joined to either "Read-only: Connection" or a bare
  // "Read-only:". The hint that ends each message then names one kind for the connection view and
  // lists all three for the view of no particular kind.
  const std::string tail =
      " traceabilities added through this matrix would not pass the cellView filters, so they would not be shown. "
      "Traceabilities already in the model that pass the filters still render. To enable editing, make sure the "
      "filters admit ";
  struct Case {
    const char* view;
    std::string reason;
  };
  for (const Case& c : {Case{"Edit::NoConnection", "1 Read-only: Connection" + tail +
                                                       "Connection (`hastype SysML::ConnectionUsage`)."},
                        Case{"Edit::NoKind", "1 Read-only:" + tail +
                                                 "at least one of: allocation (`hastype SysML::AllocationUsage`), "
                                                 "connection (`hastype SysML::ConnectionUsage`), derivation "
                                                 "(`@ RequirementDerivation::derivation`)."}}) {
    auto matrix = populate(c.view);
    ASSERT_TRUE(matrix) << c.view << ": " << matrix.error().message();
    EXPECT_EQ(matrix->matrix.allowed_kinds, AllowedTraceKinds{}) << c.view;
    ASSERT_FALSE(matrix->matrix.notes.empty()) << c.view;
    EXPECT_EQ(note_texts(matrix->matrix).front(), c.reason) << c.view;
  }
}

// A plain TEST with its own model, because the fixture's model includes the scratch file.
TEST(EditableMatrixWithoutScratch, AModelWithoutTheVirtualTestNamespaceAllowsEveryKind) {
  std::unique_ptr<LibraryModel> loaded(new_library_model({"matrix/editable.sysml"}));
  // Set up after the model is loaded, so warnings from loading are not counted below.
  log::ScopedCapture capture;
  auto matrix = populate_editable_matrix(loaded->model, loaded->library, "Edit::Connections", nullptr);
  ASSERT_TRUE(matrix) << matrix.error().message();
  // With the scratch file the same view admits connections only. Without it nothing is narrowed
  // down, so the matrix ends up read-only for admitting several kinds.
  EXPECT_EQ(matrix->matrix.allowed_kinds, kAllTraceKinds);
  EXPECT_EQ(note_texts(matrix->matrix).front(), kSeveralKinds);
  std::size_t warnings = 0;
  // Records are counted by their target alone, so one more record of whatever level under it makes
  // the test fail.
  for (const auto& record : capture.records()) warnings += record.target == log::targets::kTablesMatrixView ? 1 : 0;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(EditableMatrixTest, LoadingFromAModelKeepsTheMatrixOnly) {
  auto populated = populate("Edit::Connections");
  ASSERT_TRUE(populated) << populated.error().message();
  auto loaded = load_matrix_from_model(loaded_->model, "Edit::Connections");
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Populating again through the other entry point must give an equal matrix, notes included; the
  // edit context and the element registry have no place in this result.
  EXPECT_EQ(*loaded, populated->matrix);
}

}  // namespace
}  // namespace plovik::tables::editable_matrix_test
