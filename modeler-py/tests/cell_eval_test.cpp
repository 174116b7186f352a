/*
 * Checks how one chain row and one column plan become a table cell: its text, whether it can be
 * edited, the reason shown if not, and its issues, choices and source locations. The first tests
 * need no model and call the editability rules, the cell constructors and the document parser with
 * hand-made inputs. The Cells fixture then loads one model for its whole suite, and its tests pass
 * elements of it to evaluate_cell in rows built by values_row. Since no chain is walked to fill
 * those rows, a column may be paired with elements that its steps do not name.
 */
#include "plovik/tables/cells/cell_eval.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model/element_locations.hpp"
#include "plovik/tables/model/model_services.hpp"
#include "support/chain_fixture.hpp"

namespace plovik::tables::cell_eval_test {
namespace {

using plovik::testing::element_named;
using plovik::testing::eval_python;
using plovik::testing::load_model;
using plovik::testing::shown;

// Gives a resolved column with a kind and steps and little else. The texts and the problem keep
// their initial values, so a test sets the one it needs on the result. The view wraps no object,
// which limits such a column to code that does not read its view.
ColumnPlan column_of(ColRep representation, std::vector<ResolvedStep> steps = {}) {
  ColumnPlan column{"c", {}, {}, {}, {}, {}, {}, {}, {}, 0, api::ViewUsage::unchecked(api::ObjectRef())};
  column.representation = representation;
  column.steps = std::move(steps);
  return column;
}

// The step aggregate takes mode before family, the reverse of the order of the parameters here.
ResolvedStep step_of(StepFamily family, StepMode mode, StepParams params = {StepParams::None{}}) {
  return ResolvedStep{"step", std::move(params), mode, family};
}

// The First mode matters as much as the name: a List step would make the column read-only, while
// with this step an empty result counts as an absent attribute that can still be filled in.
ResolvedStep named_attribute_step(const char* name) {
  return step_of(StepFamily::NamedUsage, StepMode::First,
                 {StepParams::NamedUsage{UsageKind::attributeUsage, NameType::name, false, name}});
}

api::Element element(const std::string& name) { return api::Element::unchecked(element_named(name)); }

// The context is the element the row belongs to, and it decides what counts as inherited:
// Base::named in a row with context Derived is inherited, Base::fixed in a row with context Base
// is not. Setting ambiguous says that the model had more matches than the elements handed over.
ChainRow values_row(std::vector<api::Element> elements, std::optional<api::Element> context = std::nullopt,
                    bool ambiguous = false, bool reached_last_step = true, bool through_inherited = false) {
  return ChainRow{{}, StepOutcome{StepOutcome::Values{std::move(elements), ambiguous}}, std::move(context),
                  reached_last_step, through_inherited};
}

// ---- Editability -----------------------------------------------------------

struct ReasonCase {
  const char* what;
  ColumnPlan column;
  EditabilityInputs inputs;
  // No reason stands for an editable cell; the loop in the test derives the expected editable flag
  // from this.
  std::optional<std::string> reason;
  bool flagged;
};

// The rules form a chain in which the first one that applies gives the reason, so moving a rule
// changes what users read. The order runs from several matches, through the column itself, the
// number and kind of elements and the inheritance rules, to the type of the values and at last the
// quantity check.
TEST(DecideEditability, TheReasonsInTheOrderTheyAreTested) {
  const ColumnPlan editable = column_of(ColRep::featureValue);
  const ColumnPlan documentation = column_of(ColRep::specificDocumentation);
  const ColumnPlan names = column_of(ColRep::name);
  const ColumnPlan listed = column_of(ColRep::featureValue, {step_of(StepFamily::Usage, StepMode::List)});
  ColumnPlan broken = column_of(ColRep::featureValue);
  // The problem alone locks this column: its kind and steps are the same as those of the editable
  // one.
  broken.problem = "no chain";
  using C = MultiValueConformance;
  // Every case also holds the inputs of the rules after it, so that a rule
  // tested out of order shows.
  const EditabilityInputs all{true, true, true, true, true, true, C::UnsupportedType, true};
  // The inputs are cleared step by step down the table. In "through inherited" the fourth, fifth
  // and sixth inputs are all set and the sixth wins; "inherited non default" clears the sixth, so
  // the fourth decides; "inherited without name" clears the fourth as well, which leaves the
  // fifth.
  const std::vector<ReasonCase> cases = {
      {"several matches, even in a column that is not editable", names, all,
       "The model has more than one match here; only the first is shown, so this cell is read-only", true},
      {"column of another kind", names, {true, true, false, true, true, true, C::NonConforming, true},
       "Not editable in this view", false},
      {"list step", listed, {true, true, false, true, true, true, C::NonConforming, true}, "Not editable in this view",
       false},
      {"unresolved chain", broken, {true, true, false, false, false, false, C::Conforming, false},
       "Not editable in this view", false},
      {"several elements", editable, {false, false, false, true, true, true, C::UnsupportedType, true},
       "This cell shows several elements at once and cannot be edited", true},
      {"not an attribute", editable, {true, false, false, true, true, true, C::UnsupportedType, true},
       "Only attribute values can be edited", false},
      {"not one matching comment", documentation, {true, false, false, true, true, true, C::UnsupportedType, true},
       "Not editable in this view", false},
      {"through inherited", documentation, {true, true, false, true, true, true, C::UnsupportedType, true},
       "This cell is reached through an inherited feature and editing it would change the base element — navigate "
       "from the owning element instead",
       true},
      {"inherited non default", editable, {true, true, false, true, true, false, C::UnsupportedType, true},
       "Inherited non-default values cannot be edited", true},
      {"inherited without name", editable, {true, true, false, false, true, false, C::UnsupportedType, true},
       "Cannot edit an inherited constraint with no declared name (redefinition requires a name)", true},
      {"two scalar kinds", editable, {true, true, false, false, false, false, C::UnsupportedType, true},
       "Editing multiple values requires the attribute to be explicitly typed by a single enumeration, Integer, or "
       "Rational type.",
       true},
      {"non-conforming values", editable, {true, true, false, false, false, false, C::NonConforming, true},
       "Some values do not conform to the attribute's type. Resolve in model to enable editing.", true},
      {"quantity", editable, {true, true, false, false, false, false, C::Conforming, true},
       "This is a quantity value and does not support editing.", false},
      {"editable", editable, {true, true, false, false, false, false, C::Conforming, false}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Editability decision = decide_editability(c.column, c.inputs);
    EXPECT_EQ(decision.reason, c.reason) << c.what;
    EXPECT_EQ(decision.reason_flagged, c.flagged) << c.what;
    // Editable and a reason exclude each other: a cell has a reason exactly when it is locked.
    // Flagging is separate, as some reasons are plain statements about the column and are not
    // flagged.
    EXPECT_EQ(decision.editable, !c.reason.has_value()) << c.what;
  }
}

TEST(CellRecord, ConstructorsAndTheEditableColumnRule) {
  ColumnPlan column = column_of(ColRep::featureValue, {named_attribute_step("x")});
  TableCell not_applicable = make_not_applicable_cell(column);
  EXPECT_EQ(not_applicable.text, "N/A");
  EXPECT_EQ(not_applicable.reason, "Not applicable to this row");
  EXPECT_TRUE(not_applicable.not_applicable);
  // The column's own text replaces the standard "N/A"; the reason does not depend on it.
  column.not_applicable_value = "-";
  EXPECT_EQ(make_not_applicable_cell(column).text, "-");

  // Without a value there is nothing to tell how an edit would be entered, so the default cell is
  // read-only even though this column's kind and step permit editing.
  TableCell plain_default = make_default_cell(column, nullptr);
  EXPECT_EQ(plain_default.text, "");
  EXPECT_EQ(plain_default.reason, "Not editable in this view");
  EXPECT_FALSE(plain_default.editable);

  // The value carries only an issue, choices and an input kind. The cell takes its text from the
  // column's default, "none yet", and the rest from the value. The issue with lower bound 2 above
  // upper bound 1 sets both the warning and the multiplicity flag, yet does not lock the cell.
  ElementValue value;
  value.issues.push_back(invalid_multiplicity_message(2, 1));
  value.choice_labels = std::vector<std::string>{"true", "false"};
  value.input_kind = ValueInputKind::Boolean;
  column.default_value = "none yet";
  TableCell with_value = make_default_cell(column, &value);
  EXPECT_EQ(with_value.text, "none yet");
  EXPECT_TRUE(with_value.editable);
  EXPECT_TRUE(with_value.shows_default);
  EXPECT_EQ(with_value.reason, std::nullopt);
  EXPECT_TRUE(with_value.has_warnings);
  EXPECT_TRUE(with_value.multiplicity_conflict);
  EXPECT_EQ(with_value.input_kind, ValueInputKind::Boolean);

  // A list step, another kind or an unresolved chain never makes an
  // editable default cell.
  for (ColumnPlan other : {column_of(ColRep::featureValue, {step_of(StepFamily::Usage, StepMode::List)}),
                           column_of(ColRep::documentation), column_of(ColRep::language)}) {
    // Language is a kind that can be edited, so it needs a problem to belong in this loop; the
    // other two are locked by their list step and their kind. The same value is passed as above,
    // which leaves the column as the cause.
    if (other.representation == ColRep::language) other.problem = "broken";
    EXPECT_FALSE(make_default_cell(other, &value).editable) << col_rep_name(other.representation);
  }
  EXPECT_EQ(representation_separator(static_cast<std::uint8_t>(ColRep::name)), ", ");
  EXPECT_EQ(representation_separator(static_cast<std::uint8_t>(ColRep::language)), "\n\n");
  EXPECT_EQ(representation_separator(static_cast<std::uint8_t>(ColRep::documentation)), "\n\n");
  // The separator is looked up by plain number, and a number without an entry of its own falls
  // back to the comma instead of failing.
  EXPECT_EQ(representation_separator(static_cast<std::uint8_t>(col_rep_count)), ", ");
}

TEST(DocSegments, ImagesBetweenTextRuns) {
  using K = DocSegment::Kind;
  // The label and the target of an image go into separate fields, and the spaces next to the image
  // stay with the text runs around it.
  std::vector<DocSegment> three = parse_doc_segments("Before ![a diagram](pics/d.png) after");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0], (DocSegment{K::TextRun, "Before ", "", std::nullopt}));
  EXPECT_EQ(three[1], (DocSegment{K::Image, "a diagram", "pics/d.png", std::nullopt}));
  EXPECT_EQ(three[2], (DocSegment{K::TextRun, " after", "", std::nullopt}));

  // Text without a complete image gives no segments at all, not a single text run. A caller
  // therefore has to take an empty list as "show the text as it is".
  EXPECT_TRUE(parse_doc_segments("no images here").empty());
  EXPECT_TRUE(parse_doc_segments("broken ![alt](no end").empty());
  // The opening parenthesis must follow the bracket directly; one space between them and it is no
  // image.
  EXPECT_TRUE(parse_doc_segments("broken ![alt] (x)").empty());
  // A false start is passed over and the next image found.
  std::vector<DocSegment> later = parse_doc_segments("![x ![y](t)");
  ASSERT_EQ(later.size(), 1u);
  // The label starts at the first "![" and runs up to the "]" that stands before the parenthesis,
  // so the inner "![" remains in it as ordinary characters.
  EXPECT_EQ(later[0], (DocSegment{K::Image, "x ![y", "t", std::nullopt}));
  std::vector<DocSegment> two = parse_doc_segments("![a](b)![c](d)");
  // Images that touch have no text run between them, so the count is two and not three.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].target, "d");
}

// ---- Cells of a model --------------------------------------------------------

class Cells : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The model, the library and the compiler are
  // shared by its tests, so a test that changed the model would affect those after it.
  static void SetUpTestSuite() {
    model_ = new api::Model(load_model(
        "load_model(['cells/cells.sysml'], stdlib=[STDLIB], external=['cells/parts_library.sysml'])"));
    auto lib = api::get_lib(model_->get());
    auto compiler = api::new_compiler();
    // A failed ASSERT returns from this function, so the two moves below are not reached with an
    // error in hand.
    ASSERT_TRUE(lib && compiler);
    stdlib_ = new api::Stdlib(std::move(*lib));
    compiler_ = new api::Compiler(std::move(*compiler));
  }
  // Released in the reverse of the order in which they were made, the model last, since the
  // library was obtained from it. Deleting a null pointer does nothing, so this also works after a
  // set-up that stopped early.
  static void TearDownTestSuite() {
    delete compiler_;
    delete stdlib_;
    delete model_;
  }

  // The row may be null, which evaluate_cell takes as a row without a result for this column.
  // Errors are reported with ADD_FAILURE because the fatal ASSERT macros need a function that
  // returns void; the test then goes on with a default cell, and its own expectations may fail as
  // well.
  static TableCell cell(const ChainRow* row, const ColumnPlan& column) {
    auto evaluated = evaluate_cell(row, column, *stdlib_, *compiler_);
    if (!evaluated) {
      ADD_FAILURE() << evaluated.error().message();
      return {};
    }
    return std::move(*evaluated);
  }
  // The row has no context and the column no steps, so the outcome depends on the attribute alone
  // and the inheritance rules stay out of it.
  static TableCell value_cell(const std::string& attribute) {
    ChainRow row = values_row({element(attribute)});
    return cell(&row, column_of(ColRep::featureValue));
  }
  // Goes one level below cell(): the value is evaluated for the attribute itself, with neither row
  // nor column involved.
  static ElementValue feature_value(const std::string& attribute) {
    auto value = evaluate_feature_value(element_named(attribute), *stdlib_, *compiler_);
    if (!value) {
      ADD_FAILURE() << shown(value.error());
      return {};
    }
    return std::move(*value);
  }

  static api::Model* model_;
  static api::Stdlib* stdlib_;
  static api::Compiler* compiler_;
};
api::Model* Cells::model_ = nullptr;
api::Stdlib* Cells::stdlib_ = nullptr;
api::Compiler* Cells::compiler_ = nullptr;

TEST_F(Cells, InheritedAttributeInTheRowOfTheSubtype) {
  // The same column serves the rows below although its step asks for "named": the cell is made
  // from the element in the row, and the step only helps to decide whether the column can be
  // edited.
  const ColumnPlan column = column_of(ColRep::featureValue, {named_attribute_step("named")});
  const api::Element derived = element("Cells::Derived");

  // Inheritance alone does not lock a cell. A default value can be overridden in the subtype, so
  // this one stays editable; the next row differs in holding a value that is not a default.
  ChainRow defaulted = values_row({element("Cells::Base::named")}, derived);
  TableCell editable = cell(&defaulted, column);
  EXPECT_EQ(editable.text, "3");
  EXPECT_TRUE(editable.editable);
  EXPECT_TRUE(editable.inherited);
  EXPECT_FALSE(editable.non_default);
  // No location is gathered for a value written in another element.
  EXPECT_TRUE(editable.locations.empty());

  ChainRow fixed = values_row({element("Cells::Base::fixed")}, derived);
  TableCell non_default = cell(&fixed, column);
  EXPECT_FALSE(non_default.editable);
  EXPECT_EQ(non_default.reason, "Inherited non-default values cannot be edited");
  EXPECT_TRUE(non_default.reason_flagged);
  // The obstacle is recorded twice, as the reason of the cell and as an issue whose kind can be
  // tested without comparing texts.
  ASSERT_EQ(non_default.issues.size(), 1u);
  EXPECT_EQ(non_default.issues[0].kind, CellIssue::Kind::InheritedNonDefault);
  EXPECT_EQ(non_default.issues[0].message, "Inherited non-default values cannot be edited");
  EXPECT_TRUE(non_default.non_default);

  // Without a name it cannot be looked up by qualified name, so it is picked by its owner.
  ChainRow unnamed = values_row({api::Element::unchecked(eval_python(
                                    "[f for f in model.nodes(core.AttributeUsage) if f.name is None and "
                                    "str(f.owner.qualified_name) == 'Cells::Base'][0]"))},
                                derived);
  TableCell without_name = cell(&unnamed, column);
  EXPECT_FALSE(without_name.editable);
  EXPECT_EQ(without_name.reason, "Cannot edit an inherited constraint with no declared name (redefinition requires a name)");
  ASSERT_EQ(without_name.issues.size(), 1u);
  EXPECT_EQ(without_name.issues[0].kind, CellIssue::Kind::InheritedWithoutName);

  // The same attribute reached from its own owner is no inherited one.
  ChainRow own = values_row({element("Cells::Base::fixed")}, element("Cells::Base"));
  TableCell own_cell = cell(&own, column);
  // Being non-default is harmless here: it locks a cell only together with inheritance. This time
  // the value is written in the row's own element, and so it has a location.
  EXPECT_TRUE(own_cell.editable);
  EXPECT_FALSE(own_cell.inherited);
  EXPECT_TRUE(own_cell.non_default);
  EXPECT_EQ(own_cell.locations.size(), 1u);
}

TEST_F(Cells, MultiplicityIssues) {
  // Three values where the multiplicity allows one: the text still lists them all, and the
  // conflict is reported beside it, not instead of it.
  TableCell three = value_cell("Cells::Values::three");
  EXPECT_EQ(three.text, "1, 2, 3");
  ASSERT_EQ(three.issues.size(), 1u);
  EXPECT_EQ(three.issues[0].kind, CellIssue::Kind::MultipleValues);
  EXPECT_EQ(three.issues[0].message, "Attribute three has multiple values but multiplicity allows only 1");
  EXPECT_EQ(three.issues[0].name, "three");
  EXPECT_TRUE(three.multiplicity_conflict);
  EXPECT_TRUE(three.has_warnings);
  EXPECT_FALSE(three.multiple_allowed);

  // Several values are allowed here, so the same kind of list raises no issue.
  TableCell many = value_cell("Cells::Values::many");
  EXPECT_TRUE(many.issues.empty());
  EXPECT_TRUE(many.multiple_allowed);

  TableCell broken = value_cell("Cells::Values::broken");
  // The bounds contradict each other, 2 as the lower and 1 as the upper. Both numbers are kept in
  // the issue next to the message, so they need not be read back out of the text.
  ASSERT_EQ(broken.issues.size(), 1u);
  EXPECT_EQ(broken.issues[0].message,
            "Invalid multiplicity: lower bound (2) must be less than or equal to upper bound (1)");
  EXPECT_EQ(broken.issues[0].lower, 2);
  EXPECT_EQ(broken.issues[0].upper, 1);
  EXPECT_TRUE(broken.multiplicity_conflict);
}

TEST_F(Cells, ChoicesInputKindsAndQuantities) {
  TableCell flag = value_cell("Cells::Values::flag");
  EXPECT_EQ(flag.text, "true");
  EXPECT_EQ(flag.choice_labels, (std::vector<std::string>{"true", "false"}));
  // A boolean needs labels only, and its input kind says how to enter it. An enumeration is the
  // opposite case: no input kind, but a second list with the qualified names, matched to the
  // labels by position, so "green" stands for Cells::Colour::green.
  EXPECT_EQ(flag.choice_values, std::nullopt);
  EXPECT_EQ(flag.input_kind, ValueInputKind::Boolean);

  TableCell colour = value_cell("Cells::Values::colour");
  EXPECT_EQ(colour.text, "red");
  EXPECT_EQ(colour.choice_labels, (std::vector<std::string>{"red", "green"}));
  EXPECT_EQ(colour.choice_values, (std::vector<std::string>{"Cells::Colour::red", "Cells::Colour::green"}));
  EXPECT_EQ(colour.input_kind, std::nullopt);
  EXPECT_TRUE(colour.editable);

  TableCell colours = value_cell("Cells::Values::colours");
  EXPECT_EQ(colours.text, "red, green");
  // Several values do not lock a cell by themselves: both belong to one enumeration, so the list
  // conforms to the type.
  EXPECT_TRUE(colours.editable);

  TableCell mass = value_cell("Cells::Values::mass");
  EXPECT_EQ(mass.text, "5 [kg]");
  EXPECT_FALSE(mass.editable);
  // The text is shown with its unit, but the cell is locked. This reason is a plain statement and
  // not a problem in the model, hence no flag.
  EXPECT_EQ(mass.reason, "This is a quantity value and does not support editing.");
  EXPECT_FALSE(mass.reason_flagged);

  TableCell text = value_cell("Cells::Values::text");
  EXPECT_EQ(text.text, "hello");
  EXPECT_EQ(text.input_kind, ValueInputKind::Text);
  EXPECT_TRUE(text.editable);

  struct Case {
    const char* attribute;
    // Null stands for no reason, that is, for a cell that can be edited.
    const char* reason;
  };
  for (const Case& c : {Case{"Cells::Values::mixed", "Editing multiple values requires the attribute to be explicitly "
                                                     "typed by a single enumeration, Integer, or Rational type."},
                        Case{"Cells::Values::ints",
                             "Some values do not conform to the attribute's type. Resolve in model to enable editing."},
                        Case{"Cells::Values::reals", nullptr},
                        // Enumerations of the standard library are never collected.
                        Case{"Cells::Values::reps",
                             "Some values do not conform to the attribute's type. Resolve in model to enable editing."}}) {
    TableCell listed = value_cell(c.attribute);
    EXPECT_EQ(listed.reason, c.reason == nullptr ? std::nullopt : std::optional<std::string>(c.reason)) << c.attribute;
  }
}

TEST_F(Cells, InputKindsAndConformance) {
  struct Case {
    const char* attribute;
    bool boolean;
    // Not compared where boolean is true, so the Text in those rows is a filler.
    ValueInputKind numeric;
  };
  using K = ValueInputKind;
  const std::vector<Case> cases = {
      {"Cells::Values::flag", true, K::Text},
      {"Cells::MoreValues::flag", true, K::Text},
      {"Cells::Values::untypedTrue", true, K::Text},
      {"Cells::Values::untypedInt", false, K::Real},
      {"Cells::Values::untypedNone", false, K::Untyped},
      {"Cells::Values::counted", false, K::Integer},
      {"Cells::Values::countedText", false, K::Text},
      {"Cells::Values::firstInteger", false, K::Integer},
      {"Cells::Values::text", false, K::Text},
  };
  for (const auto& c : cases) {
    // Held in a local because two calls below borrow the pointer.
    api::ObjectRef feature = element_named(c.attribute);
    auto boolean = is_boolean_feature(feature.get());
    ASSERT_TRUE(boolean) << c.attribute;
    EXPECT_EQ(*boolean, c.boolean) << c.attribute;
    // The boolean question comes first, and the numeric kind is asked only for what is left.
    if (c.boolean) continue;
    auto kind = numeric_value_kind(feature.get());
    ASSERT_TRUE(kind) << c.attribute;
    EXPECT_EQ(*kind, c.numeric) << c.attribute;
  }

  using M = MultiValueConformance;
  struct Conformance {
    const char* attribute;
    // A Python expression, evaluated when its case is run, so that lists, tuples and single values
    // reach the check as real Python objects.
    const char* value;
    M expected;
  };
  // For ints, [1, True] does not conform, although Python counts a bool as an int: the check has
  // to tell them apart. The same True passes in a list of one and in a tuple, so the values are
  // compared with the type only in a list of several. A type that is not supported is reported
  // even if the values agree with each other, as with ['a', 'b'] for text.
  const std::vector<Conformance> conformance = {
      {"Cells::Values::mixed", "[1, 2]", M::UnsupportedType},
      {"Cells::Values::firstInteger", "[1, 2]", M::UnsupportedType},
      {"Cells::Values::ints", "[1, True]", M::NonConforming},
      {"Cells::Values::ints", "[1, 2]", M::Conforming},
      {"Cells::Values::reals", "[1, 2.5]", M::Conforming},
      {"Cells::Values::ints", "[True]", M::Conforming},
      {"Cells::Values::ints", "(1, True)", M::Conforming},
      {"Cells::Values::text", "['a', 'b']", M::UnsupportedType},
      {"Cells::Values::flag", "[True, False]", M::UnsupportedType},
      {"Cells::Values::colours", "[el_red, el_green]", M::Conforming},
      {"Cells::Values::colours", "[el_red, 1]", M::NonConforming},
  };
  // Must run before the loop, whose last expressions use el_red and el_green as Python names.
  plovik::testing::run_python(
      "el_red = [e for e in model.nodes(core.Element) if str(e.qualified_name) == 'Cells::Colour::red'][0]\n"
      "el_green = [e for e in model.nodes(core.Element) if str(e.qualified_name) == 'Cells::Colour::green'][0]\n");
  for (const auto& c : conformance) {
    // Both references are temporaries that live until the end of this statement, so the borrowed
    // pointers hold for the whole call.
    auto verdict = multi_value_conformance(element_named(c.attribute).get(), eval_python(c.value).get());
    ASSERT_TRUE(verdict) << c.attribute;
    EXPECT_EQ(*verdict, c.expected) << c.attribute << " " << c.value;
  }
}

TEST_F(Cells, DocumentationTexts) {
  ChainRow base = values_row({element("Cells::Base")});
  TableCell documented = cell(&base, column_of(ColRep::documentation));
  // The text keeps the image in its source form; the segments are an additional, split view of the
  // same text.
  EXPECT_EQ(documented.text, "Plain text ![wiring](img/wiring.png) more text");
  ASSERT_EQ(documented.segments.size(), 3u);
  EXPECT_EQ(documented.segments[1], (DocSegment{DocSegment::Kind::Image, "wiring", "img/wiring.png", std::nullopt}));
  EXPECT_EQ(documented.reason, "Not editable in this view");

  ChainRow derived = values_row({element("Cells::Derived")});
  ColumnPlan specific = column_of(ColRep::specificDocumentation);
  // Two comments of Derived bear this name. Both are shown, joined by a blank line and each with
  // its location, but an edit would have no single target, so the cell is read-only and reports a
  // conflict.
  specific.representation_detail = "Spec";
  TableCell both = cell(&derived, specific);
  EXPECT_EQ(both.text, "first\n\nsecond");
  ASSERT_EQ(both.issues.size(), 1u);
  EXPECT_EQ(both.issues[0].message, "Multiple documentation elements match name Spec");
  EXPECT_TRUE(both.documentation_conflict);
  EXPECT_EQ(both.reason, "Not editable in this view");
  EXPECT_EQ(both.locations.size(), 2u);

  // Without a name only unnamed documentation counts.
  TableCell unnamed = cell(&derived, column_of(ColRep::specificDocumentation));
  EXPECT_EQ(unnamed.text, "");
  // No match is not a conflict: the cell shows the default and can be edited, unlike the one above
  // with two matches.
  EXPECT_TRUE(unnamed.shows_default);
  EXPECT_TRUE(unnamed.editable);
}

TEST_F(Cells, NamesDirectionsAndLocations) {
  ChainRow values = values_row({element("Cells::Values")});
  TableCell declared = cell(&values, column_of(ColRep::declaredName));
  EXPECT_EQ(declared.text, "Values");
  ASSERT_EQ(declared.locations.size(), 1u);
  const SourceLocation& at = declared.locations[0];
  // The span covers the name alone and its end is exclusive: from 14 to 20 are the six characters
  // of "Values".
  EXPECT_EQ(at.start_line, 20u);
  EXPECT_EQ(at.start_character, 14u);
  EXPECT_EQ(at.end_line, 20u);
  EXPECT_EQ(at.end_character, 20u);
  EXPECT_TRUE(at.document.starts_with("file://")) << at.document;
  EXPECT_TRUE(at.document.ends_with("cells/cells.sysml")) << at.document;
  EXPECT_TRUE(declared.has_locations);
  // The same element in a name column has no location; that comes with the declared name.
  EXPECT_TRUE(cell(&values, column_of(ColRep::name)).locations.empty());

  ChainRow directions = values_row({element("Cells::Values::inward"), element("Cells::Values::text"),
                                    element("Cells::Values::both"), element("Cells::Values::outward")});
  TableCell direction = cell(&directions, column_of(ColRep::direction));
  // Four elements but three entries: the attribute text has no direction and is left out without a
  // gap.
  EXPECT_EQ(direction.text, "in, inout, out");
  EXPECT_EQ(direction.reason, "Not editable in this view");

  // An element of an external library is not the project's: no location.
  api::ObjectRef bolt = element_named("PartsLibrary::Bolt");
  auto project = is_project_element(bolt);
  ASSERT_TRUE(project);
  EXPECT_FALSE(*project);
  EXPECT_EQ(element_location(bolt), std::nullopt);
  auto span = element_source_location(bolt);
  // Two levels are tested here and below: the outer one says that the lookup worked, the inner one
  // whether there is a location. For the library element the lookup succeeds and holds nothing.
  ASSERT_TRUE(span);
  EXPECT_EQ(*span, std::nullopt);
  auto own = element_source_location(element_named("Cells::Values"));
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->start_line, 20u);
  // The span of the whole element begins at 5, ahead of its name at 14, so the two kinds of
  // location cannot replace each other.
  EXPECT_EQ((*own)->start_character, 5u);
}

TEST_F(Cells, MissingInvalidAndInapplicableNavigation) {
  ColumnPlan column = column_of(ColRep::name, {step_of(StepFamily::Subject, StepMode::First)});
  column.default_value = "dflt";
  // A missing row is a normal input and gives a read-only cell, not an error.
  TableCell absent = cell(nullptr, column);
  EXPECT_EQ(absent.text, "");
  EXPECT_EQ(absent.reason, "Not editable in this view");

  ColumnPlan broken = column;
  broken.problem = "no chain";
  ChainRow row = values_row({element("Cells::Values")});
  // The problem is answered before the elements are looked at: this row has one to show, but the
  // cell carries the flagged reason that points to the banner.
  TableCell invalid = cell(&row, broken);
  EXPECT_EQ(invalid.text, "");
  EXPECT_EQ(invalid.reason, "This column's navigation chain is invalid — see the banner above.");
  EXPECT_TRUE(invalid.reason_flagged);

  ChainRow unnamed{{}, StepOutcome{StepOutcome::NotApplicable{"Subject", "PartUsage", std::nullopt}}, std::nullopt,
                   false, false};
  TableCell not_applicable = cell(&unnamed, column);
  EXPECT_EQ(not_applicable.text, "N/A");
  // The last field of the outcome is the name of the element. Without it the message falls back to
  // the type, PartUsage; with it, below, the name "wheel" is used.
  EXPECT_EQ(not_applicable.reason, "`Subject` is not applicable for this `PartUsage`");
  EXPECT_TRUE(not_applicable.not_applicable);
  ChainRow named{{}, StepOutcome{StepOutcome::NotApplicable{"Subject", "PartUsage", "wheel"}}, std::nullopt, false,
                 false};
  // Still in force at the end of this block, where the empty row of this column shows "none".
  column.not_applicable_value = "none";
  TableCell named_cell = cell(&named, column);
  EXPECT_EQ(named_cell.text, "none");
  EXPECT_EQ(named_cell.reason, "`Subject` is not applicable for `wheel`");

  // Empty element lists: an absent named attribute is editable, a list step
  // shows the default read-only, anything else is not applicable.
  ColumnPlan attribute = column_of(ColRep::featureValue, {named_attribute_step("missing")});
  attribute.default_value = "dflt";
  ChainRow empty = values_row({});
  TableCell missing = cell(&empty, attribute);
  EXPECT_EQ(missing.text, "dflt");
  EXPECT_TRUE(missing.editable);
  ChainRow ambiguous = values_row({}, std::nullopt, true);
  // Also an empty list, but marked ambiguous: the attribute is then not simply absent, so no
  // editable default is offered.
  EXPECT_EQ(cell(&ambiguous, attribute).text, "N/A");
  ColumnPlan listed = column_of(ColRep::name, {step_of(StepFamily::Usage, StepMode::List)});
  listed.default_value = "dflt";
  TableCell list_default = cell(&empty, listed);
  EXPECT_EQ(list_default.text, "dflt");
  EXPECT_FALSE(list_default.editable);
  EXPECT_EQ(cell(&empty, column).text, "none");

  // Names of several elements join without gaps for the unnamed.
  ChainRow several = values_row({element("Cells::Values"), api::Element::unchecked(eval_python(
                                     "[f for f in model.nodes(core.AttributeUsage) if f.name is None][0]")),
                                 element("Cells::Base")});
  TableCell names = cell(&several, column_of(ColRep::name));
  // The second of the three elements has no name and adds neither text nor separator.
  EXPECT_EQ(names.text, "Values, Base");
}

TEST_F(Cells, EditabilityOfEvaluatedCells) {
  const api::Element derived = element("Cells::Derived");
  const ResolvedStep usage_first = step_of(StepFamily::Usage, StepMode::First,
                                           {StepParams::Usage{UsageKind::portUsage, false}});

  // One matching comment of an inherited usage: editing would change the
  // base element.
  ColumnPlan note = column_of(ColRep::specificDocumentation, {usage_first});
  note.representation_detail = "Note";
  // The port belongs to Base while the row is that of Derived. The comment is found and shown, and
  // only editing is refused; with Base as the context the same cell is editable.
  ChainRow port = values_row({element("Cells::Base::p")}, derived);
  TableCell inherited_note = cell(&port, note);
  EXPECT_EQ(inherited_note.text, "port note");
  EXPECT_EQ(inherited_note.reason,
            "This cell is reached through an inherited feature and editing it would change the base element — "
            "navigate from the owning element instead");
  EXPECT_TRUE(inherited_note.reason_flagged);
  EXPECT_TRUE(inherited_note.inherited);
  ChainRow own_port = values_row({element("Cells::Base::p")}, element("Cells::Base"));
  EXPECT_TRUE(cell(&own_port, note).editable);

  // A port is no attribute.
  TableCell port_value = cell(&port, column_of(ColRep::featureValue, {usage_first}));
  // This row is inherited too, but the test for attributes comes earlier in the chain of rules and
  // gives the reason.
  EXPECT_EQ(port_value.reason, "Only attribute values can be edited");
  EXPECT_TRUE(port_value.shows_default);

  // Two attributes in one cell of an editable column.
  ChainRow two = values_row({element("Cells::Values::text"), element("Cells::Values::flag")});
  // A Fan step leaves the column editable, unlike a List step, so the reason names the several
  // elements and not the column.
  TableCell both = cell(&two, column_of(ColRep::featureValue, {step_of(StepFamily::Usage, StepMode::Fan)}));
  EXPECT_EQ(both.text, "hello, true");
  EXPECT_EQ(both.reason, "This cell shows several elements at once and cannot be edited");
  EXPECT_TRUE(both.reason_flagged);
  // Only issues make warnings in a cell with values.
  EXPECT_FALSE(both.has_warnings);
  // The flag attribute has choices when shown alone; with two elements they would not fit the
  // whole cell, so none are given.
  EXPECT_EQ(both.choice_labels, std::nullopt);

  // Several matches make any cell read-only.
  ChainRow ambiguous = values_row({element("Cells::Values::text")}, std::nullopt, true);
  // A name column is not editable anyway, yet the ambiguity is reported, because it is tested
  // first.
  EXPECT_EQ(cell(&ambiguous, column_of(ColRep::name)).reason,
            "The model has more than one match here; only the first is shown, so this cell is read-only");

  // An attribute without a value shows the default text, editable, with no
  // location.
  ColumnPlan defaulted = column_of(ColRep::featureValue);
  defaulted.default_value = "unset";
  ChainRow none = values_row({element("Cells::Values::untypedNone")});
  TableCell unset = cell(&none, defaulted);
  EXPECT_EQ(unset.text, "unset");
  EXPECT_TRUE(unset.editable);
  EXPECT_TRUE(unset.locations.empty());
  EXPECT_EQ(unset.input_kind, ValueInputKind::Untyped);

  // Textual representations: the first, or the first of the language asked.
  ChainRow constraint = values_row({element("Cells::Checks::positive")});
  TableCell first = cell(&constraint, column_of(ColRep::language));
  // The body is shown as written, with its leading and trailing space.
  EXPECT_EQ(first.text, " self.x > 0 ");
  EXPECT_TRUE(first.editable);
  ColumnPlan alf = column_of(ColRep::language);
  alf.representation_detail = "alf";
  TableCell chosen = cell(&constraint, alf);
  EXPECT_EQ(chosen.text, " x > 0; ");
  EXPECT_EQ(chosen.locations.size(), 1u);
  alf.representation_detail = "";
  EXPECT_EQ(cell(&constraint, alf).reason, "Not editable in this view");
}

TEST(AppendChainOrSingle, AnEmptyChainIsAnInternalError) {
  // The heritage wraps no object, so the check for an empty chain has to come before any use of
  // it. The fault is returned as an error and not thrown.
  auto appended = append_chain_or_single(api::Heritage::unchecked(api::ObjectRef()), {});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message(), "internal error: append_chain_or_single called with an empty chain");
}

}  // namespace
}  // namespace plovik::tables::cell_eval_test
