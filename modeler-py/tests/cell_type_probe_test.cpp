/*
 * Checks which trace kinds a matrix cell view lets through, and what is reported when the
 * requested cell type is hidden from that view. The probe puts temporary elements into a virtual
 * test namespace of the model, sees which of them the view shows, and removes them, so the tests
 * also count what is left there. If the probe cannot be carried out, the answer is that all kinds
 * are allowed, together with a logged warning. Tests therefore compare the log as well as the
 * result. Each test loads its own model.
 */
#include "plovik/tables/matrices/cell_type_probe.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/matrices/matrix_view.hpp"
#include "plovik/tables/model/model_services.hpp"

#include "support/chain_fixture.hpp"

namespace plovik::tables::cell_type_probe_test {
namespace {

namespace log = kestro::log;
using plovik::testing::element_named;
using plovik::testing::eval_python;
using plovik::testing::load_model;

// The second file brings the virtual test namespace; a model loaded from the first alone has none,
// and the probe falls back.
constexpr const char* kProbeModel = "load_model(['matrix/probe.sysml', 'matrix/scratch.sysml'], stdlib=[STDLIB])";
// The bundled library with its derivation metadata replaced by one that
// lacks "original".
constexpr const char* kWithoutOriginal =
    "load_model(['matrix/probe.sysml', 'matrix/scratch.sysml'], stdlib=[p for p in STDLIB.iterdir() if p.name != "
    "'RequirementDerivation.sysml'] + ['matrix/no_original.sysml'])";

// Throws instead of asserting, since the fatal test macros need a function that returns void; the
// test framework reports the exception as a failure.
api::ViewUsage view_named(const std::string& name) {
  auto view = api::extract_view_usage(element_named(name));
  if (!view) throw std::runtime_error("not a view: " + name);
  return std::move(*view);
}

// A failed read gives "?" and does not stop the test, so it shows up later as an id that does not
// match.
std::string id_of(const std::string& name) {
  auto id = read_element_id_text(element_named(name));
  return id ? *id : std::string("?");
}

api::Stdlib stdlib_of(const api::Model& model) {
  auto lib = api::get_lib(model.get());
  if (!lib) throw std::runtime_error("no stdlib");
  return std::move(*lib);
}

// The number of members left in the virtual test namespace.
long scratch_members() {
  // Counts the members of packages with that declared name in the Python variable model. Without
  // such a package the sum is also 0, so the count speaks for the clean-up only if the namespace
  // was loaded.
  api::ObjectRef count = eval_python(
      "len([e for p in model.nodes(core.Package) if p.declared_name == '__plovik$probe#ns:7f3a9c2e-b41d!' "
      "for e in p.children.elements])");
  return PyLong_AsLong(count.get());
}

// The messages logged under the matrix target.
std::vector<std::string> matrix_warnings(const log::ScopedCapture& capture) {
  std::vector<std::string> texts;
  for (const auto& record : capture.records()) {
    // Selects by target and not by level, so any captured message under the matrix target counts.
    if (record.target == log::targets::kTablesMatrixView) texts.push_back(record.message);
  }
  return texts;
}

TEST(CellKindProbe, TheCellViewsFiltersDecideTheAllowedKinds) {
  struct Case {
    const char* view;
    AllowedTraceKinds allowed;
  };
  api::Model model = load_model(kProbeModel);
  const api::Stdlib stdlib = stdlib_of(model);
  for (const Case& c : {Case{"Probe::DerivationOnly::cellView", {false, false, true}},
                        Case{"Probe::Unfiltered::cellView", kAllTraceKinds}}) {
    // Made anew for each view, so that a message is charged to the view that caused it.
    log::ScopedCapture capture;
    auto probe = probe_cell_types(view_named(c.view), model, stdlib, std::nullopt, nullptr);
    ASSERT_TRUE(probe) << c.view << ": " << probe.error().message();
    EXPECT_EQ(*probe, (CellKindProbe{c.allowed, std::nullopt})) << c.view;
    // Needed for the unfiltered view: its expected result, all kinds, is also what the fallback
    // returns, and only the missing warning tells the two apart.
    EXPECT_EQ(matrix_warnings(capture), std::vector<std::string>{}) << c.view;
    // The probe elements are gone again.
    EXPECT_EQ(scratch_members(), 0) << c.view;
  }
}

TEST(CellKindProbe, AnExposedCellTypeIsProbed) {
  api::Model model = load_model(kProbeModel);
  const std::string system = id_of("Probe::System");
  const std::unordered_set<std::string> exposed{system};
  // The cell type is in the set, so it does not count as hidden and the filters of the view decide
  // as they do without a cell type.
  auto from_set = probe_cell_types(view_named("Probe::DerivationOnly::cellView"), model, stdlib_of(model), system,
                                   &exposed);
  ASSERT_TRUE(from_set) << from_set.error().message();
  EXPECT_EQ(*from_set, (CellKindProbe{{false, false, true}, std::nullopt}));
  // Without a set the cell view's own exposure is asked.
  auto asked = probe_cell_types(view_named("Probe::Unfiltered::cellView"), model, stdlib_of(model), system, nullptr);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(*asked, (CellKindProbe{kAllTraceKinds, std::nullopt}));
}

TEST(CellKindProbe, AHiddenCellTypeAllowsNoKindAndNamesTheOptionThatWouldShowIt) {
  struct Case {
    const char* view;
    const char* cell_type;
    FilteredNamespace expected;
  };
  api::Model model = load_model(kProbeModel);
  const std::string anonymous =
      *read_element_id_text(eval_python("[e for e in model.nodes(core.PartUsage) if e.owner is not None and "
                                        "e.owner.declared_name == 'AnonHolder'][0]"));
  // In the first case an option would reveal the element, so its name and that option are given.
  // In the second no option helps; the view cannot supply a name either, and the id stands in for
  // it.
  for (const Case& c :
       {Case{"Probe::AbstractCell::cellView", "Probe::Hidden", {"Hidden", std::string("includeAbstractElements")}},
        Case{"Probe::Unfiltered::cellView", "Probe::AbstractCell", {id_of("Probe::AbstractCell"), std::nullopt}}}) {
    const std::string id = id_of(c.cell_type);
    auto probe = probe_cell_types(view_named(c.view), model, stdlib_of(model), id, nullptr);
    ASSERT_TRUE(probe) << c.view << ": " << probe.error().message();
    EXPECT_EQ(*probe, (CellKindProbe{{}, c.expected})) << c.view;
  }
  // An empty set exposes nothing; the view itself shows the element, so the
  // first option tried is named.
  const std::unordered_set<std::string> none;
  // A set that is empty differs from no set at all: the null pointer makes the probe ask the view,
  // while this set hides the element although the view shows it.
  auto unnamed = probe_cell_types(view_named("Probe::UnnamedCell::cellView"), model, stdlib_of(model), anonymous, &none);
  ASSERT_TRUE(unnamed) << unnamed.error().message();
  EXPECT_EQ(*unnamed, (CellKindProbe{{}, FilteredNamespace{"<unnamed>", std::string("includeReferenceElements")}}));
  EXPECT_EQ(scratch_members(), 0);
}

TEST(CellKindProbe, ExposedElementLabels) {
  api::Model model = load_model(kProbeModel);
  auto named = exposed_element_label(view_named("Probe::Unfiltered::cellView"), id_of("Probe::System"));
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "System");
  auto absent = exposed_element_label(view_named("Probe::Unfiltered::cellView"), "not-an-id");
  ASSERT_TRUE(absent);
  // An id that the view does not expose comes back unchanged as its own label, not as an error.
  EXPECT_EQ(*absent, "not-an-id");
  for (const ExposureOptions options : {ExposureOptions{}, ExposureOptions{false, true, false}}) {
    auto exposes = view_exposes_element_id(view_named("Probe::AbstractCell::cellView"), id_of("Probe::Hidden"), options);
    ASSERT_TRUE(exposes);
    // The expectation is read from the options themselves: Hidden is exposed exactly when abstract
    // elements are included.
    EXPECT_EQ(*exposes, options.include_abstract);
  }
}

// Probes the derivation-only cell view without a cell type, expecting all
// kinds allowed and the one warning.
void expect_all_kinds_with_warning(const api::Model& model, const std::string& warning) {
  log::ScopedCapture capture;
  // This view normally allows one kind, so a result with all kinds can only come from the
  // fallback.
  auto probe = probe_cell_types(view_named("Probe::DerivationOnly::cellView"), model, stdlib_of(model), std::nullopt,
                                nullptr);
  ASSERT_TRUE(probe) << probe.error().message();
  EXPECT_EQ(*probe, (CellKindProbe{kAllTraceKinds, std::nullopt}));
  // Compares the whole list, so a second message would fail as well as a missing one.
  EXPECT_EQ(matrix_warnings(capture), std::vector<std::string>{warning});
}

TEST(CellKindProbe, WithoutTheVirtualTestNamespaceAllKindsAreAllowed) {
  api::Model model = load_model("load_model(['matrix/probe.sysml'], stdlib=[STDLIB])");
  expect_all_kinds_with_warning(model,
                                "Virtual test namespace __plovik$probe#ns:7f3a9c2e-b41d! not found in model — "
                                "falling back to all-types-allowed.");
}

// Building the derivation fails after the container and the other probe
// elements exist: they are removed, and every kind is allowed.
TEST(CellKindProbe, APartlyBuiltProbeIsRemovedAndAllowsAllKinds) {
  api::Model model = load_model(kWithoutOriginal);
  // A definition that is absent is a successful lookup holding nothing. Finding "derive"
  // afterwards shows that the rest of the replaced library is in place, so the failure below is
  // due to "original" alone.
  auto missing = find_library_metadata_definition(model, "original");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto derive = find_library_metadata_definition(model, "derive");
  ASSERT_TRUE(derive);
  EXPECT_TRUE(derive->has_value());

  expect_all_kinds_with_warning(model,
                                "Failed to determine allowed cell types: internal error: Original metadata "
                                "definition not found; assuming all types allowed");
  // Runs even if the helper above stopped at its ASSERT, which leaves only the helper. The failed
  // build must not leave its first elements behind.
  EXPECT_EQ(scratch_members(), 0);
}

}  // namespace
}  // namespace plovik::tables::cell_type_probe_test
