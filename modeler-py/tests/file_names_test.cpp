/*
 * Checks how views get their CSV file names. A name source is chosen for each view, turned into a
 * stem of allowed characters, and joined with a kind word, an optional number and the extension
 * within a length limit. The planner does this for a whole list of views, numbers names that would
 * clash when letter case is ignored, and records each clash as a group with a note. The tables
 * test planning, composing and stems separately, and the last test runs the whole path on a loaded
 * model.
 */
#include "plovik/tables/views/file_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plovik/api/engine_readers.hpp"
#include "support/model_fixture.hpp"
#include "support/python_fixture.hpp"

namespace plovik::tables::file_names_test {
namespace {

using Q = ViewNameSourceVariants::Qualified;
using D = ViewNameSourceVariants::Display;
using A = ViewNameSourceVariants::Anonymous;
using plovik::testing::load_model;
using plovik::testing::shown;

// A note as the planner hands it to the rows: the position of the row that
// carries it, and its text.
struct Note {
  std::uint64_t position;
  std::string text;
  friend bool operator==(const Note&, const Note&) = default;
};

// A group's note belongs to its first member, the one that took the name without a number. In the
// first case below that is P::V at position 1, not the request listed first.
std::vector<Note> notes_of(const FileNamePlan& plan) {
  std::vector<Note> notes;
  for (const auto& group : plan.groups) notes.push_back({group.members.front().position, contention_notes(group)});
  return notes;
}

std::vector<std::string> names_of(const FileNamePlan& plan) {
  std::vector<std::string> names;
  for (const auto& name : plan.names) names.push_back(name.value_or("<none>"));
  return names;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The capital sigma has two small forms, one used at the end of a word. How a name lowers
// therefore depends on the character after the sigma, which two of the cases below test.
const std::string sigma = "\xce\xa3";        // Σ
const std::string alpha = "\xce\x91";        // Α
const std::string small_sigma = "\xcf\x83";  // σ
const std::string final_sigma = "\xcf\x82";  // ς

// Names come back in request order, but the plain name and the numbers are handed out in sorted
// order. Equal stems go by path: requests with paths c, a, b and stem x get table-x-3, table-x and
// table-x-2. Stems that differ in case go by the stem first, so the capital sigma wins the plain
// name although its path b comes after a.
TEST(FileNamePlan, PlansDistinctNamesWithNotes) {
  struct Case {
    const char* what;
    std::vector<NamePlanRequest> requests;
    // Counted in characters, not bytes; a second cap of 255 bytes applies whatever the limit is.
    std::size_t limit;
    std::vector<std::string> names;
    std::vector<Note> notes;
  };
  // Some rows need a trace. The view named x-2 gets table-x-2.csv as its own plain name, so the
  // second x skips 2 and takes 3. With limit 16, "matrix-" and ".csv" use 11 characters and leave
  // 5 for the stem; the suffix "-2" takes two more and leaves 3. In the last row the whole name is
  // lowered with its extension: the letters after the full stop keep the sigma from being final,
  // so it clashes with the small sigma and not with the final one.
  const Case cases[] = {
      {"P::V keeps the plain name; the note sits on its row",
       {{Q{"P::v"}, "P::v", ViewType::Table}, {Q{"P::V"}, "P::V", ViewType::Table}},
       100,
       {"table-P__v-2.csv", "table-P__V.csv"},
       {{1, "Several views reduce to one file name: P::V takes table-P__V.csv, P::v takes table-P__v-2.csv."}}},
      {"three views of one name, numbered in path order",
       {{Q{"x"}, "c", ViewType::Table}, {D{"x"}, "a", ViewType::Table}, {Q{"'x'"}, "b", ViewType::Table}},
       100,
       {"table-x-3.csv", "table-x.csv", "table-x-2.csv"},
       {{1, "Several views reduce to one file name: x takes table-x.csv, 'x' takes table-x-2.csv, "
            "x takes table-x-3.csv."}}},
      {"an own x-2 is planned first and pushes the second x to x-3",
       {{D{"x"}, "a", ViewType::Table}, {D{"x"}, "b", ViewType::Table}, {D{"x-2"}, "c", ViewType::Table}},
       100,
       {"table-x.csv", "table-x-3.csv", "table-x-2.csv"},
       {{0, "Several views reduce to one file name: x takes table-x.csv, x takes table-x-3.csv."}}},
      {"anonymous views are labelled by their paths",
       {{A{}, "P/6", ViewType::Table}, {A{}, "P/7", ViewType::HierarchicalTable}, {A{}, "P/8", ViewType::Matrix}},
       100,
       {"table-anonymous.csv", "table-anonymous-2.csv", "matrix-anonymous.csv"},
       {{0, "Several views reduce to one file name: P/6 takes table-anonymous.csv, P/7 takes table-anonymous-2.csv."}}},
      {"quoted segments, letters of other scripts and dots",
       {{Q{"P::'my view'"}, "P::'my view'", ViewType::Matrix},
        {Q{"P::'Gr\xc3\xbc\xc3\x9f" "e'"}, "P::'Gr\xc3\xbc\xc3\x9f" "e'", ViewType::EditableMatrix},
        {D{"x.y"}, "P/3", ViewType::Table},
        {Q{"x-2"}, "x-2", ViewType::Table}},
       100,
       {"matrix-P__my_view.csv", "matrix-P__Gr\xc3\xbc\xc3\x9f" "e.csv", "table-x_y.csv", "table-x-2.csv"},
       {}},
      {"General views get no name and join no group; one grid view makes no group",
       {{Q{"P::x"}, "P::x", ViewType::General}, {Q{"P::x"}, "P::x2", ViewType::Table}},
       100,
       {"<none>", "table-P__x.csv"},
       {}},
      {"a matrix and an editable matrix share the kind word; a table does not",
       {{D{"m"}, "a", ViewType::Matrix}, {D{"m"}, "b", ViewType::EditableMatrix}, {D{"m"}, "c", ViewType::Table}},
       100,
       {"matrix-m.csv", "matrix-m-2.csv", "table-m.csv"},
       {{0, "Several views reduce to one file name: m takes matrix-m.csv, m takes matrix-m-2.csv."}}},
      {"limit 16 leaves a matrix five stem characters, a numbered one three",
       {{D{"abcdefgh"}, "a", ViewType::Matrix}, {D{"abcdefgh"}, "b", ViewType::Matrix}},
       16,
       {"matrix-abcde.csv", "matrix-abc-2.csv"},
       {{0, "Several views reduce to one file name: abcdefgh takes matrix-abcde.csv, abcdefgh takes matrix-abc-2.csv."}}},
      {"limit 255 with two-byte characters stops at the 245-byte budget",
       {{D{repeat("\xc3\xa9", 200)}, "a", ViewType::Table}},
       255,
       {"table-" + repeat("\xc3\xa9", 122) + ".csv"},
       {}},
      {"Report and report: the capital sorts first",
       {{Q{"P::report"}, "P::report", ViewType::Table}, {Q{"P::Report"}, "P::Report", ViewType::Table}},
       100,
       {"table-P__report-2.csv", "table-P__Report.csv"},
       {{1, "Several views reduce to one file name: P::Report takes table-P__Report.csv, "
            "P::report takes table-P__report-2.csv."}}},
      {"a capital sigma before an underscore lowers to the final sigma",
       {{D{alpha + final_sigma + " x"}, "a", ViewType::Table}, {D{alpha + sigma + " x"}, "b", ViewType::Table}},
       100,
       {"table-" + alpha + final_sigma + "_x-2.csv", "table-" + alpha + sigma + "_x.csv"},
       {{1, "Several views reduce to one file name: " + alpha + sigma + " x takes table-" + alpha + sigma +
                "_x.csv, " + alpha + final_sigma + " x takes table-" + alpha + final_sigma + "_x-2.csv."}}},
      {"a capital sigma before the extension's full stop lowers to the small sigma",
       {{D{alpha + final_sigma}, "a", ViewType::Table},
        {D{alpha + sigma}, "b", ViewType::Table},
        {D{alpha + small_sigma}, "c", ViewType::Table}},
       100,
       {"table-" + alpha + final_sigma + ".csv", "table-" + alpha + sigma + ".csv",
        "table-" + alpha + small_sigma + "-2.csv"},
       {{1, "Several views reduce to one file name: " + alpha + sigma + " takes table-" + alpha + sigma + ".csv, " +
                alpha + small_sigma + " takes table-" + alpha + small_sigma + "-2.csv."}}},
  };
  for (const auto& c : cases) {
    auto plan = plan_file_names(c.requests, c.limit);
    EXPECT_EQ(names_of(plan), c.names) << c.what;
    EXPECT_EQ(notes_of(plan), c.notes) << c.what;
    // The same requests always give the same plan.
    auto again = plan_file_names(c.requests, c.limit);
    EXPECT_EQ(names_of(again), names_of(plan)) << c.what;
  }
}

// The stem is what gives way: kind word, number and extension are kept whole, and the stem is cut
// at a character boundary until the name fits both the limit and 255 bytes.
TEST(FileNamePlan, ComposedNamesKeepToTheLimitAndTo255Bytes) {
  struct Case {
    std::string_view kind;
    std::string stem;
    std::optional<std::uint64_t> number;
    std::size_t limit;
    std::string expected;
  };
  // "table-" and ".csv" take 10 of the 255 bytes and leave 245: 81 three-byte characters fill 243,
  // and an 82nd would need 246. For matrix with number 100000 the fixed parts alone are 18
  // characters, so the stem becomes empty and the name runs over its limit of 16 rather than lose
  // the number.
  const Case cases[] = {
      {"table", "abc", std::nullopt, 100, "table-abc.csv"},
      {"table", "abc", 12, 100, "table-abc-12.csv"},
      {"matrix", "abc", 100000, 16, "matrix--100000.csv"},  // not even an empty stem fits
      {"matrix", "abcdef", std::nullopt, 11, "matrix-.csv"},
      {"table", repeat("a", 300), std::nullopt, 255, "table-" + repeat("a", 245) + ".csv"},
      {"table", repeat("\xe2\x82\xac", 100), std::nullopt, 255, "table-" + repeat("\xe2\x82\xac", 81) + ".csv"},
      {"table", repeat("\xc3\xa9", 20), std::nullopt, 20, "table-" + repeat("\xc3\xa9", 10) + ".csv"},
  };
  for (const auto& c : cases) {
    auto name = compose_file_name(c.kind, c.stem, c.number, c.limit);
    EXPECT_EQ(name, c.expected) << c.kind << " " << c.limit;
    // size() counts bytes, so this holds the cap for multi-byte stems too.
    EXPECT_LE(name.size(), 255u);
  }
}

TEST(FileNamePlan, StemsAndSanitizing) {
  struct Case {
    ViewNameSource source;
    std::string expected;
  };
  // Between segments "::" becomes "__", and the quotes around a segment fall away. Within a
  // segment or a display name each character that is not kept becomes one "_", however many bytes
  // it has, while letters and digits of other scripts stay.
  const Case cases[] = {
      {Q{"P::'my view'"}, "P__my_view"},
      {Q{"P::'a::b'"}, "P__a__b"},                       // a quoted "::" is part of one segment
      {Q{"A::"}, "A__"},                                 // does not parse: sanitized whole
      {Q{"x-2"}, "x-2"},
      {D{"a_b.c d"}, "a_b_c_d"},
      {D{"x\xc2\xb2\xe2\x85\xab\xd9\xa3"}, "x\xc2\xb2\xe2\x85\xab\xd9\xa3"},  // x²Ⅻ٣: No, Nl, Nd
      {D{"a\xe2\x80\x94" "b\xf0\x9f\x99\x82"}, "a_b_"},   // one "_" per character: em dash, emoji
      {A{}, "anonymous"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem_for_view(c.source), c.expected) << c.expected;
}

TEST(FileNamePlan, NameSourcesPreferNonEmptyQualifiedThenDisplayNames) {
  // The index follows the order of the variant's alternatives: 0 is Qualified, 1 Display and 2
  // Anonymous.
  auto kind = [](const ViewNameSource& source) { return source.index(); };
  EXPECT_EQ(kind(choose_name_source("P::v", "v")), 0u);
  // An empty name counts as no name: the choice falls through to the display name, and from an
  // empty display name to Anonymous.
  EXPECT_EQ(kind(choose_name_source("", "v")), 1u);
  EXPECT_EQ(kind(choose_name_source(std::nullopt, "v")), 1u);
  EXPECT_EQ(kind(choose_name_source(std::nullopt, "")), 2u);
}

// From a loaded model to planned names, as the module functions go.
TEST(FileNamePlan, PlansTheListedViewsOfAModel) {
  auto model = load_model("load_model(['views/names.sysml'], stdlib=[STDLIB])");
  auto views = list_user_views(model);
  ASSERT_TRUE(views) << shown(views.error());
  std::vector<NamePlanRequest> requests;
  for (const auto& listed : *views) {
    std::optional<std::string> qualified;
    auto name = api::get_qualified_name(listed.view.get());
    ASSERT_TRUE(name);
    // A view may have no qualified name, which is not an error; `qualified` then stays empty and
    // the declared name is tried.
    if (*name) qualified = *api::py_str((*name)->get());
    auto display = api::get_declared_name(listed.view.get());
    ASSERT_TRUE(display);
    auto path = api::get_path(listed.view.get());
    ASSERT_TRUE(path);
    // The path is passed even for named views, since it orders views with equal stems; for
    // anonymous views it is also the label in the note.
    requests.push_back({choose_name_source(qualified, *display), *api::py_str(path->get()), listed.type});
  }
  auto plan = plan_file_names(requests, 100);
  EXPECT_EQ(names_of(plan), (std::vector<std::string>{"table-P__v-2.csv", "table-P__V.csv", "matrix-P__my_view.csv",
                                                      "matrix-P__Gr\xc3\xbc\xc3\x9f" "e.csv", "table-anonymous.csv",
                                                      "<none>"}));
  // Of all listed views, P::v and P::V alone clash. P::V, second in the list, takes the plain name
  // and so leads the group.
  ASSERT_EQ(plan.groups.size(), 1u);
  EXPECT_EQ(plan.groups[0].members.front().position, 1u);
}

}  // namespace
}  // namespace plovik::tables::file_names_test
