// Exported-name extraction: the SysML and KerML rows with their names or
// their messages (statement, line, byte), the language of an extension, and
// a tree of model files whose exported names a reader can list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/symbols/extract.hpp"

namespace kestro::symbols::symbols_extract_test {
namespace {

using Names = std::vector<std::string>;

// Runs small model texts through symbol extraction and checks either the exported names in order
// or the whole failure message. The two row tables share one checker, which is told the language
// and picks the extractor by it. Separate tests pin the keyword tables, the lookup of a language
// by extension, and the file-level call that adds a path to its error. The last test joins these
// steps over a directory of sample models: extension to language, bytes to names, and names into a
// map compared as a whole.
struct Row {
  std::string text;
  // Order and repeats count: `part x; part x;` gives `x` twice. A short name comes before the full
  // name even when written after it, so `Vehicle <V>` gives `V`, then `Vehicle`. Quoted names lose
  // their outer quotes but keep the backslash of an escape.
  Names names;        // when `failure` is empty
  // Also selects the branch in `check_rows`: empty means names are expected, and with any text
  // here `names` is not looked at.
  std::string failure;  // the whole display text of the failure
};

// A row with the wrong outcome ends the whole table, because ASSERT returns from this function; a
// wrong name list or message is only recorded and the next row still runs.
void check_rows(const std::vector<Row>& rows, Language language) {
  for (const Row& row : rows) {
    // All rows fail at the same source lines, so the trace is what tells which text was being
    // checked.
    SCOPED_TRACE(row.text);
    auto names = language == Language::SysML ? extract_sysml_symbols(row.text) : extract_kerml_symbols(row.text);
    if (row.failure.empty()) {
      // The streamed part is evaluated only when the assertion fails, so `error()` is never asked
      // of a result that holds names. The dereference on the next line relies on this check coming
      // first.
      ASSERT_TRUE(names.has_value()) << names.error().message();
      EXPECT_EQ(*names, row.names);
    } else {
      ASSERT_FALSE(names.has_value()) << "names instead of a failure: " << names->size();
      EXPECT_EQ(names.error().message(), row.failure);
    }
  }
}

TEST(ExtractSymbols, SysmlRows) {
  const std::vector<Row> rows = {
      {"package P;", {"P"}, ""},
      {"package P { part def A; }", {"P"}, ""},
      {"standard library package Base { }", {"Base"}, ""},
      {"part def <'1.0'> Vehicle :> Base;", {"1.0", "Vehicle"}, ""},
      {"part def Vehicle <V>;", {"V", "Vehicle"}, ""},
      {"part x : A, B::C;", {"x"}, ""},
      {"part x[2] : T;", {"x"}, ""},
      {"private import P::*;", {}, ""},
      {"alias X for Y;", {"X"}, ""},
      {"attribute a : Real = 5;", {"a"}, ""},
      {"connect [1] a to b;", {}, ""},
      {"first a then b;", {}, ""},
      {"part 'my part';", {"my part"}, ""},
      {"#Tagged part x;", {"x"}, ""},
      {"#Lib::Tag part x;", {"x"}, ""},
      {"part x; part x;", {"x", "x"}, ""},
      {"doc /* text */", {}, ""},
      {"", {}, ""},
      {"part x (a, b) [3] :>> y.z;", {"x"}, ""},
      {"part 'a\\'b';", {"a\\'b"}, ""},
      {"part x := 1 + 2;", {"x"}, ""},
      {"satisfy [r] a by b;", {}, ""},
      {"part x; // trailing\npart y; /* c */ part z;", {"x", "y", "z"}, ""},
      {"part x y;", {}, "error at line 1, byte 8:\n`part x y`: unknown name `y`"},
      {"part a.b;", {}, "error at line 1, byte 1:\n`part a.b`: warn: got an unexpected reference: [\"a\", \"b\"]"},
      {"package P;\n  part x :;", {}, "error at line 2, byte 3:\n`part x :`: empty name"},
      {"package P;\r\n  part x :;", {}, "error at line 2, byte 3:\n`part x :`: empty name"},
      {"part x (a;", {}, "error at line 1, byte 1:\n`part x (a`: unmatched OpenParen"},
      {"part x [a;", {}, "error at line 1, byte 1:\n`part x [a`: unmatched OpenSquare"},
      {"part x ( [ );", {"x"}, ""},
      {"part <a> <b> x;", {}, "error at line 1, byte 10:\n`part <a> <b> x`: unknown name `b`"},
      {"part <a x;", {}, "error at line 1, byte 6:\n`part <a x`: expected `>` to close the short name, found Space ` `"},
      {"part <a", {}, "error at line 1, byte 6:\n`part <a`: unclosed short-name `<`"},
      {"part < a>;", {}, "error at line 1, byte 7:\n`part < a>`: invalid token of type Space, expected a name component: ` `"},
      {"part x :> ;", {}, "error at line 1, byte 1:\n`part x :>`: empty name"},
      {"part x : A, ;", {}, "error at line 1, byte 1:\n`part x : A,`: empty name"},
      {"# part x;", {}, "error at line 1, byte 2:\n`# part x`: invalid token of type Space, expected a name component: ` `"},
      {"part x : A B;", {}, "error at line 1, byte 12:\n`part x : A B`: unknown name `B`"},
      {"part x, y;", {}, "error at line 1, byte 7:\n`part x, y`: unexpected comma (`,`)"},
      {"doc \"text\";", {}, "error at line 1, byte 5:\n`doc \"text\"`: unexpected string"},
      {"part x );", {}, "error at line 1, byte 8:\n`part x )`: unexpected `)`"},
      {"part x ];", {}, "error at line 1, byte 8:\n`part x ]`: unexpected `]`"},
      {"part x ::y;", {}, "error at line 1, byte 8:\n`part x ::y`: unexpected `::`"},
      {"part x .y;", {}, "error at line 1, byte 8:\n`part x .y`: unexpected period (`.`)"},
      {"part x > y;", {}, "error at line 1, byte 8:\n`part x > y`: unexpected `>` outside a short name"},
      {"part x -> y;", {}, "error at line 1, byte 8:\n`part x -> y`: unexpected unknown symbol `->`"},
      {"individual part x;", {}, "error at line 1, byte 17:\n`individual part x`: unknown name `x`"},
      // The statement shown loses the white space of its ends, Unicode's too.
      {"part x;\u3000\u00a0part a y\u2003;", {}, "error at line 1, byte 20:\n`part a y`: unknown name `y`"},
      // Names found before a failure are not returned.
      {"part ok; part bad bad;", {}, "error at line 1, byte 19:\n`part bad bad`: unknown name `bad`"},
      // Failures of grouping come through unchanged.
      {"package P {", {}, "missing body delimiter:\nbrace `{}` nesting depth is 1 (should be 0) at the end of file"},
  };
  check_rows(rows, Language::SysML);
}

// The KerML table is much smaller, so text that is fine as SysML fails here: `:>` after a package
// name is an unexpected symbol at byte 11, and `classifier` is no keyword, so the complaint falls
// on the word after it.
TEST(ExtractSymbols, KermlRows) {
  const std::vector<Row> rows = {
      {"standard library package Base { }", {"Base"}, ""},
      {"private package P;", {"P"}, ""},
      {"package P :> Q;", {}, "error at line 1, byte 11:\n`package P :> Q`: unexpected unknown symbol `:>`"},
      {"package P : Q;", {}, "error at line 1, byte 11:\n`package P : Q`: unexpected unknown symbol `:`"},
      {"classifier C;", {}, "error at line 1, byte 12:\n`classifier C`: unknown name `C`"},
  };
  check_rows(rows, Language::KerML);
}

TEST(ExtractSymbols, KeywordTablesHoldTheirWords) {
  // The counts notice a word dropped or added that the lookups below do not name, so a change to
  // either table has to change its number here too.
  EXPECT_EQ(build_keyword_map(Language::SysML).size(), 78u);
  EXPECT_EQ(build_keyword_map(Language::KerML).size(), 6u);
  EXPECT_EQ(build_keyword_map(Language::SysML).find(":>>"), KeywordKind::References);
  EXPECT_EQ(build_keyword_map(Language::SysML).find("satisfy"), KeywordKind::BracketReferences);
  EXPECT_EQ(build_keyword_map(Language::SysML).find("then"), KeywordKind::Stop);
  // Keywords are matched with their case, unlike file extensions, which `LanguageOfAnExtension`
  // accepts in any case.
  EXPECT_EQ(build_keyword_map(Language::SysML).find("Part"), std::nullopt);
  EXPECT_EQ(build_keyword_map(Language::KerML).find("part"), std::nullopt);
}

TEST(ExtractSymbols, LanguageOfAnExtension) {
  // The whole text must match, without a dot: `sys`, `sysmlx` and `.sysml` all give no language.
  // Callers holding a path's extension have to strip the dot first, as `ModelTree` does.
  const std::vector<std::pair<std::string, std::optional<Language>>> rows = {
      {"sysml", Language::SysML}, {"SysML", Language::SysML}, {"SYSML", Language::SysML},
      {"kerml", Language::KerML}, {"KerML", Language::KerML}, {"sys", std::nullopt},
      {"sysmlx", std::nullopt},   {"", std::nullopt},         {".sysml", std::nullopt},
  };
  for (const auto& [text, language] : rows) EXPECT_EQ(parse_language_identifier(text), language) << text;
}

// The last argument says whether the text is KerML. The same `part x;` fails with true, as `part`
// is no KerML keyword, and gives `x` with false.
TEST(ExtractSymbols, FileFormCarriesThePath) {
  auto failed = extract_file_symbols("models/a.kerml", "part x;", true);
  ASSERT_FALSE(failed.has_value());
  // The file error wraps the plain one: the path as it was passed in, and beside it the extraction
  // error, whose message does not repeat the path.
  EXPECT_EQ(failed.error().path, "models/a.kerml");
  EXPECT_EQ(failed.error().error.message(), "error at line 1, byte 6:\n`part x`: unknown name `x`");
  auto names = extract_file_symbols("models/a.sysml", "part x;", false);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, Names{"x"});
}

// Each model file of the tree with the names its top level declares, as a
// reader of the file would list them.
TEST(ExtractSymbols, ModelTree) {
  const std::filesystem::path root = std::filesystem::path(KESTRO_TEST_DATA_DIR) / "symbols";
  // Keys are paths relative to the root with forward slashes. A file that exports nothing still
  // needs its entry with an empty list, since it is found and stored like the others.
  const std::map<std::string, Names> expected = {
      {"vehicles/Vehicles.sysml", {"Vehicles", "VehicleTypes"}},
      {"vehicles/parts/Engine.sysml", {"E", "Engine", "Kolben", "Ölpumpe", "Zylinder"}},
      {"vehicles/parts/Wheels.sysml", {"Wheel", "Hub", "WheelAxle"}},
      {"requirements/Reqs.sysml", {"R1", "MassLimit", "Safety Requirements", "mass check", "Système"}},
      {"kernel/Base.kerml", {"Base Kernel", "Ünits", "Misc"}},
      {"kernel/Empty.kerml", {}},
  };
  // Directory iteration has no fixed order; a map sorted by path makes the comparison independent
  // of it.
  std::map<std::string, Names> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    // `extension()` keeps the dot, so `.sysml` is cut to `sysml`. A name without an extension is
    // passed on empty, because `substr(1)` of an empty string throws.
    const auto language = parse_language_identifier(extension.empty() ? extension : extension.substr(1));
    // Files of other kinds may lie in the tree unnoticed, but a new SysML or KerML file there must
    // be added to `expected`.
    if (!language) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    auto names = extract_file_symbols(relative, text, *language == Language::KerML);
    ASSERT_TRUE(names.has_value()) << relative << ": " << names.error().error.message();
    found[relative] = *names;
  }
  // Comparing whole maps catches a missing file and an unlisted one as well as wrong names.
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace kestro::symbols::symbols_extract_test
