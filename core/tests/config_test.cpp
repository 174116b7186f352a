/*
 * Checks how TOML text becomes a Config, how two configs merge, and how override sources are read
 * and written. The parse tests call parse_config_toml on text held in the test, while the load
 * tests put files in a temporary directory and call load_config_file, which adds file errors and
 * the path to a parse error. Error wording is compared in full, either as the bare reason or with
 * position and caret line, so changing that wording means changing it here too.
 */
#include "kestro/model/config.hpp"

#include <gtest/gtest.h>

#include "kestro/utils/toml_parser.hpp"
#include "kestro/utils/toml_write.hpp"
#include "test_support.hpp"

namespace kestro::model::config_test {
namespace {

using Kind = OverrideSource::Kind;

// Reduces a parse to one string for the table test. A config that parses gives "ok", which matches
// no expected error, so an input wrongly accepted shows as a mismatch. reason() leaves out the
// position and caret lines that message() carries.
std::string reason(std::string_view text) {
  auto config = parse_config_toml(text);
  return config ? "ok" : config.error().reason();
}

TEST(ConfigParse, Documents) {
  auto empty = parse_config_toml("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Config{});
  // Here `index` sits under [tool] and `project` under [other], so neither is read as the
  // top-level key, and `index = 5` raises no type error.
  auto other = parse_config_toml("title = 'x'\n[tool]\nindex = 5\n[other.project]\n");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, Config{});

  // The large integer shows that a passed-over value need not fit in 64 bits. It still has a
  // limit, as 2^200 is refused in the Failures test.
  auto full = parse_config_toml(R"(
[[index]]
url = "https://a.example/"

[[index]]
name = "b"
url = "https://b.example/"
default = false
extra = 1267650600228229401496703205376  # 2^100 under a passed-over key

[[project]]

[[project]]
identifiers = ["pkg:kestro/a/b", "pkg:kestro/a/b"]
comment = "passed over"
sources = [{ editable = "../b" }, { kpar_path = 'C:\b.kpar', kpar_size = 3 }]

[[project]]
[[project.sources]]
remote_git = "https://git.example/b.git"
)");
  ASSERT_TRUE(full) << full.error().message();
  // An absent name or default stays nullopt, so a written `default = false` can be told from no
  // setting at all.
  EXPECT_EQ(full->index, (std::vector<Index>{{std::nullopt, "https://a.example/", std::nullopt},
                                             {"b", "https://b.example/", false}}));
  ASSERT_EQ(full->project.size(), 3u);
  EXPECT_EQ(full->project[0], ConfigProject{});
  EXPECT_EQ(full->project[1].identifiers, (std::vector<std::string>{"pkg:kestro/a/b", "pkg:kestro/a/b"}));
  EXPECT_EQ(full->project[1].sources,
            (std::vector<OverrideSource>{{Kind::Editable, "../b"}, {Kind::LocalKpar, "C:\\b.kpar"}}));
  // Sources written as an array of tables read as the inline tables would.
  EXPECT_EQ(full->project[2].sources, (std::vector<OverrideSource>{{Kind::RemoteGit, "https://git.example/b.git"}}));
}

TEST(ConfigParse, ArrayForms) {
  // A record may also be an array, read by position: name, url, default.
  auto three = parse_config_toml("index = [[\"n\", \"https://u/\", true]]");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->index, (std::vector<Index>{{"n", "https://u/", true}}));
  auto none = parse_config_toml("index = []\nproject = []");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Config{});
  // Trailing elements of a project array may be left out: [["b"]] gives identifiers without
  // sources, and [] gives neither. The date is read as a map with no known key, so it too becomes
  // an empty project, making four records.
  auto projects = parse_config_toml(
      "project = [[[\"a\"], [{ src_path = \"x\" }]], [[\"b\"]], [], 1979-05-27]");
  ASSERT_TRUE(projects);
  EXPECT_EQ(projects->project, (std::vector<ConfigProject>{{{"a"}, {{Kind::LocalSrc, "x"}}}, {{"b"}, {}}, {}, {}}));
}

// An index array needs its three elements where a project array may be short, and a date used as
// an index lacks `url` where as a project it is merely empty. Keys are matched by case, so `URL`
// counts as absent. Number overflow is an error even under a key that is otherwise passed over.
TEST(ConfigParse, Failures) {
  struct Case {
    std::string_view input;
    std::string_view reason;
  } cases[] = {
      {"[[index]]\nname = \"x\"", "missing field `url`"},
      {"[[index]]\nURL = \"x\"", "missing field `url`"},
      {"[[index]]\nurl = \"x\"\ndefault = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"[[index]]\nurl = 5", "invalid type: integer `5`, expected a string"},
      {"[[index]]\nurl = \"x\"\nname = 1979-05-27", "invalid type: map, expected a string"},
      {"index = [[\"n\", \"u\"]]", "invalid length 2, expected struct Index with 3 elements"},
      {"index = [[\"n\", \"u\", \"yes\"]]", "invalid type: string \"yes\", expected a boolean"},
      {"index = [1979-05-27]", "missing field `url`"},
      {"[index]\nurl = \"x\"", "invalid type: map, expected a sequence"},
      {"index = \"x\"", "invalid type: string \"x\", expected a sequence"},
      {"index = [\"x\"]", "invalid type: string \"x\", expected struct Index"},
      {"project = [5]", "invalid type: integer `5`, expected struct ConfigProject"},
      {"project = [true]", "invalid type: boolean `true`, expected struct ConfigProject"},
      {"[[project]]\nidentifiers = \"a\"", "invalid type: string \"a\", expected a sequence"},
      {"[[project]]\nidentifiers = [\"a\", 1.5]", "invalid type: floating point `1.5`, expected a string"},
      {"[[project]]\nsources = [{ index_kpar = \"x\" }]", "data did not match any variant of untagged enum OverrideSource"},
      {"other = 1606938044258990275541962092341162602522202993782792835301376", "integer number overflowed"},
      {"[[index]]\nurl = \"x\"\nextra = 1e999", "floating-point number overflowed"},
      {"a = 1\na = 2", "duplicate key `a`"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.input), c.reason) << c.input;
}

// (The caret line for a wrongly typed value is checked with the file name in
// ConfigLoad.TomlErrorNamesTheFile.)
TEST(ConfigParse, ErrorTextPointsAtTheRecord) {
  // A missing field has no value to underline, so the carets fall under the record's [[index]]
  // header: nine characters, nine carets.
  auto no_url = parse_config_toml("[[index]]\nname = \"x\"\n");
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error().message(),
            "TOML parse error at line 1, column 1\n  |\n1 | [[index]]\n  | ^^^^^^^^^\nmissing field `url`\n");
  // Column 3 follows the two-space indent, and the ten carets cover ["n", "u"] without the comma
  // after it.
  auto short_index = parse_config_toml("index = [\n  [\"n\", \"u\"],\n]\n");
  ASSERT_FALSE(short_index);
  EXPECT_EQ(short_index.error().message(),
            "TOML parse error at line 2, column 3\n  |\n2 |   [\"n\", \"u\"],\n  |   ^^^^^^^^^^\n"
            "invalid length 2, expected struct Index with 3 elements\n");
  // A table that is only implied has no text to point at: its keys are named.
  auto implied = parse_config_toml("[index.mirror]\nurl = \"x\"\n");
  ASSERT_FALSE(implied);
  EXPECT_EQ(implied.error().message(), "invalid type: map, expected a sequence\nin `index`\n");
}

TEST(ConfigLoad, MissingDirectoryAndUnreadable) {
  TempDir dir;
  // No file means an empty config, not an error, and the same goes for a directory of that name
  // below.
  EXPECT_EQ(load_config_file(dir.path() / "kestro.toml"), Config{});
  std::filesystem::create_directory(dir.path() / "kestro.toml");
  EXPECT_EQ(load_config_file(dir.path() / "kestro.toml"), Config{});

  // Byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is not valid
  // UTF-8 and the failure is an io() error, not a TOML one.
  write_text(dir.path() / "latin1.toml", "name = \"caf\xE9\"\n");
  auto latin1 = load_config_file(dir.path() / "latin1.toml");
  ASSERT_FALSE(latin1);
  ASSERT_NE(latin1.error().io(), nullptr);
  EXPECT_EQ(display_config_load_error(latin1.error()),
            "failed to read file\n  `" + (dir.path() / "latin1.toml").string() +
                "`:\n  stream did not contain valid UTF-8");
  EXPECT_EQ(latin1.error().cause(), nullptr);

  write_text(dir.path() / "file", "");
  // The path goes through a regular file, so the lookup fails with ENOTDIR (20 on Linux). Unlike a
  // missing file, that is reported.
  auto not_dir = load_config_file(dir.path() / "file" / "kestro.toml");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message(), "failed to get metadata to determine if\n  `" +
                                           (dir.path() / "file" / "kestro.toml").string() +
                                           "` is a regular file:\n  Not a directory (os error 20)");
}

TEST(ConfigLoad, TomlErrorNamesTheFile) {
  TempDir dir;
  const auto path = dir.path() / "kestro.toml";
  // `default = ` takes ten columns, so the value starts at column 11, and the five carets cover
  // "yes" with its quotes.
  write_text(path, "[[index]]\nurl = \"https://x/\"\ndefault = \"yes\"\n");
  auto loaded = load_config_file(path);
  ASSERT_FALSE(loaded);
  ASSERT_NE(loaded.error().toml(), nullptr);
  EXPECT_EQ(loaded.error().message(),
            "failed to deserialize TOML file `" + path.string() +
                "`: TOML parse error at line 3, column 11\n"
                "  |\n"
                "3 | default = \"yes\"\n"
                "  |           ^^^^^\n"
                "invalid type: string \"yes\", expected a boolean\n");
  EXPECT_EQ(loaded.error().cause(), nullptr);

  write_text(path, "[[index]]\nurl = \"https://x/\"\n[[project]]\nidentifiers = [\"i\"]\n");
  auto ok = load_config_file(path);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->index.size(), 1u);
  EXPECT_EQ(ok->project.size(), 1u);
}

TEST(ConfigMerge, AppendsInOrder) {
  // Both configs hold a project with the same identifier, so a final count of two shows that merge
  // does not join equal entries. The index entries of a stay ahead of those of b.
  Config a{{{std::nullopt, "a1", std::nullopt}}, {{{"p1"}, {}}}};
  Config b{{{std::nullopt, "b1", std::nullopt}, {std::nullopt, "b2", true}}, {{{"p1"}, {}}}};
  a.merge(std::move(b));
  ASSERT_EQ(a.index.size(), 3u);
  EXPECT_EQ(a.index[0].url, "a1");
  EXPECT_EQ(a.index[1].url, "b1");
  EXPECT_EQ(a.index[2].url, "b2");
  EXPECT_EQ(a.project.size(), 2u);
}

// The winning key does not depend on the order of writing: src_path written before editable still
// gives editable. A key whose value is not a string is passed over, so a boolean or date under
// editable falls back to src_path, and with nothing left the mismatch text results. An empty
// string still matches.
TEST(OverrideSourceRead, Kinds) {
  const std::string mismatch = "data did not match any variant of untagged enum OverrideSource";
  struct Case {
    std::string_view value;
    std::string expected;  // "kind:text" or the error reason
  } cases[] = {
      {"{ editable = \"\" }", "editable:"},
      {"{ src_path = \"../x\" }", "src_path:../x"},
      {"{ kpar_path = \"a.kpar\", kpar_size = 5, kpar_digest = \"d\" }", "kpar_path:a.kpar"},
      {"{ remote_kpar = \"https://x/a.kpar\" }", "remote_kpar:https://x/a.kpar"},
      {"{ remote_src = \"https://x/src\" }", "remote_src:https://x/src"},
      {"{ remote_git = \"https://x/r.git\" }", "remote_git:https://x/r.git"},
      {"{ src_path = \"a\", editable = \"b\" }", "editable:b"},
      {"{ editable = true, src_path = \"s\" }", "src_path:s"},
      {"{ editable = 2025-02-01, src_path = \"s\" }", "src_path:s"},
      {"{ editable = 2025-02-01 }", mismatch},
      {"{ index_kpar = \"x\" }", mismatch},
      {"{ Editable = \"x\" }", mismatch},
      {"{}", mismatch},
      {"\"x\"", mismatch},
      {"[\"x\"]", mismatch},
      {"5", mismatch},
      {"true", mismatch},
      {"2025-02-01", mismatch},
      {"{ editable = \"x\", n = 18446744073709551616 }", "integer number overflowed"},
  };
  for (const auto& c : cases) {
    // A bare value is not a TOML document, so each is put under the key `s`. Parsing has to
    // succeed even for 18446744073709551616, which is 2^64; it is deserialize_override_source that
    // refuses it, though it stands under the unrelated key n.
    auto doc = toml::parse("s = " + std::string(c.value));
    ASSERT_TRUE(doc) << c.value;
    auto source = deserialize_override_source(*doc, doc->get(doc->root(), "s"));
    std::string got = source ? std::string(OverrideSource::key(source->kind)) + ":" + source->text
                             : source.error().reason();
    EXPECT_EQ(got, c.expected) << c.value;
  }
}

// The quoting follows the text. A backslash or double quotes lead to single quotes, which need no
// escapes; a newline, or both quote kinds together, to triple quotes; a control character to
// double quotes with escapes. A newline right after opening triple quotes is dropped on reading,
// and of the four quotes that end the `it's "q"` row the first belongs to the text.
TEST(OverrideSourceWrite, FormsAndRoundTrip) {
  struct Case {
    OverrideSource source;
    std::string_view text;
  } cases[] = {
      {{Kind::Editable, ""}, "{ editable = \"\" }"},
      {{Kind::LocalSrc, "../lib"}, "{ src_path = \"../lib\" }"},
      {{Kind::LocalSrc, "C:\\proj"}, "{ src_path = 'C:\\proj' }"},
      {{Kind::LocalKpar, "say \"x\".kpar"}, "{ kpar_path = 'say \"x\".kpar' }"},
      {{Kind::RemoteKpar, "a\nb"}, "{ remote_kpar = \"\"\"\na\nb\"\"\" }"},
      {{Kind::RemoteSrc, "it's \"q\""}, "{ remote_src = \"\"\"it's \"q\"\"\"\" }"},
      {{Kind::RemoteGit, "\\'\x01"}, "{ remote_git = \"\\\\'\\u0001\" }"},
  };
  for (const auto& c : cases) {
    const std::string text = toml::write_inline(override_source_to_toml(c.source));
    EXPECT_EQ(text, c.text);
    auto doc = toml::parse("s = " + text);
    ASSERT_TRUE(doc) << text;
    auto back = deserialize_override_source(*doc, doc->get(doc->root(), "s"));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, c.source);
  }
}

}  // namespace
}  // namespace kestro::model::config_test
