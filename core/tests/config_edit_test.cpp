/*
 * Checks the edits that record a project source in a `kestro.toml` and take it out again, by
 * comparing the file's whole text, so that comments, spacing and unrelated tables are covered too.
 * The tables of cases go through one fixture method, which lays down the file, runs the edit under
 * a log capture and compares error, status lines and bytes. Successful additions are also read
 * back through the configuration parser. Other failures are provoked on the real file system, with
 * a missing directory and with permission bits tried in an unprivileged child. The cases of a
 * table share one path, which is cleared before each.
 */
#include "kestro/model/config_edit.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kestro/model/config.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/toml_parser.hpp"
#include "support/log_capture.hpp"
#include "test_support.hpp"

namespace kestro::model::config_edit_test {
namespace {

constexpr const char* kIri = "pkg:kestro/acme/lib";
constexpr const char* kDir = "<dir>";  // a directory in the file's place

const OverrideSource kLibSource{OverrideSource::Kind::LocalSrc, "../lib"};

// The entry a new file gets for kIri and kLibSource.
constexpr const char* kNewEntry =
    "[[project]]\n"
    "identifiers = [\n"
    "    \"pkg:kestro/acme/lib\",\n"
    "]\n"
    "sources = [\n"
    "    { src_path = \"../lib\" },\n"
    "]\n";

// The same array as in `kNewEntry`, without the key and the final line feed, for cases where only
// the value of an existing entry changes.
constexpr const char* kNewSources = "[\n    { src_path = \"../lib\" },\n]";

// The search goes on behind the inserted text, so `to` may itself contain `from`. The case without
// sources relies on this: it replaces `lib"]` and its line feed by a text that starts with just
// that, and would otherwise never end. `from` must not be empty, as an empty text is found again
// at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One row of a table: the state before, and everything that may be seen after the edit. A
// non-empty `error` also means that the edit has to fail.
struct EditCase {
  std::string name;
  std::optional<std::string> before;  // the file's text, kDir, or none
  // The file's text after the edit (none: no file); `{same}` when it must
  // not change.
  std::optional<std::string> after;
  std::vector<std::string> lines;  // status lines, `{path}` for the file's path
  std::string error = "";          // the error's text, `{path}` likewise; empty on success
};

class ConfigEdit : public ::testing::Test {
 protected:
  // Declared before `path`, whose initializer uses it; members are initialized in the order of
  // their declaration.
  TempDir dir;
  fs::path path = dir.path() / "kestro.toml";

  void lay_down(const std::optional<std::string>& before) {
    if (!before) return;
    if (*before == kDir) {
      fs::create_directory(path);
      return;
    }
    std::ofstream(path, std::ios::binary) << *before;
  }
  // Gives none for a missing file and an empty string for an empty one, so the result compares
  // directly with a case's `after`. A directory gives none as well, which is why `check` looks at
  // that case separately.
  std::optional<std::string> on_disk() {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string filled(const std::string& text) { return replace_all(text, "{path}", path.string()); }

  // Runs `edit` on the case's file and checks the file, the status lines and
  // the error.
  template <typename Edit>
  void check(const EditCase& c, Edit&& edit) {
    SCOPED_TRACE(c.name);
    // The path may hold a file or a directory left by the previous case, and `remove_all` clears
    // either; it does not mind if nothing is there.
    fs::remove_all(path);
    lay_down(c.before);
    log::ScopedCapture capture;
    auto result = edit();
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      // This leaves only `check`, not the calling test, so the remaining cases of the table still
      // run.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), filled(c.error));
    }
    std::vector<std::string> lines;
    for (const auto& l : c.lines) lines.push_back(filled(l));
    EXPECT_EQ(testing::messages_of(capture, {log::targets::kConfigEdit}), lines);
    // `on_disk` cannot tell a directory from no file, so that the directory survived is tested
    // here directly.
    if (c.before && *c.before == kDir) {
      EXPECT_TRUE(fs::is_directory(path));
      return;
    }
    // `{same}` stands for the text laid down before, so an edit that must change nothing is held
    // to that byte for byte.
    const auto after = c.after && *c.after == "{same}" ? c.before : c.after;
    EXPECT_EQ(on_disk(), after);
  }
};

// Takes the parser's own message for a broken text, so that the cases fix only the words put
// around it. Should the text parse after all, the placeholder makes the comparison fail.
std::string parse_error_of(const std::string& text) {
  auto doc = toml::parse(text);
  return doc ? std::string("(parses)") : doc.error().message();
}

// The verb ends at the twelfth column: six spaces before `Adding`, four before `Removing`. The
// tests compare these spaces too.
const char* kAdding = "      Adding source for `pkg:kestro/acme/lib` to configuration file at `{path}`";
const char* kRemoving = "    Removing source for `pkg:kestro/acme/lib` from configuration file at `{path}`";

TEST_F(ConfigEdit, AddProjectSource) {
  const std::string with_index =
      "# user settings\n"
      "[[index]]\n"
      "url = \"https://idx.example/\"  # main\n"
      "\n"
      "# end\n";
  // The IRI is the second of two identifiers, and `sources=` is written without spaces. Only the
  // bracketed value may change; the comments, the spacing around it and the `extra` key have to
  // stay.
  const std::string two_sources =
      "# projects\n"
      "[[project]]\n"
      "# the library\n"
      "identifiers = [ \"urn:other\", \"pkg:kestro/acme/lib\" ]  # two names\n"
      "sources=[{ src_path = \"old\" }, { remote_src = \"https://x/\" }] # two\n"
      "extra = 1\n"
      "\n"
      "[[index]]\n"
      "url = 'u'\n";
  // Both entries name the IRI but have different sources, so the text shows which one was edited:
  // `"."` is replaced and `".."` stays.
  const std::string two_matches =
      "[[project]]\n"
      "identifiers = [\"pkg:kestro/acme/lib\"]\n"
      "sources = [{ editable = \".\" }]\n"
      "[[project]]\n"
      "identifiers = [\"pkg:kestro/acme/lib\"]\n"
      "sources = [{ editable = \"..\" }]\n";
  // The new `sources` key has to land directly after `identifiers`, ahead of the comment that
  // belongs to the next entry.
  const std::string no_sources =
      "[[project]]\n"
      "identifiers = [\"pkg:kestro/acme/lib\"]\n"
      "# next\n"
      "[[project]]\n"
      "identifiers = [\"x\"]\n";
  // Here the sources are a sub-table and not an array. Its header and contents go, and a `sources`
  // key takes their place inside the entry; the missing final line feed is not added.
  const std::string sources_as_table =
      "[[project]]\n"
      "identifiers = [\"pkg:kestro/acme/lib\"]\n"
      "[project.sources]\n"
      "src_path = \"old\"\n"
      "[[index]]\n"
      "url = \"u\"";
  const std::string other_case = "[[project]]\nidentifiers = [\"pkg:kestro/Acme/lib\"]\n";
  const std::string bad = "[[project]]\nidentifiers = [\"a\"\n";
  // An added entry is set off by a blank line. `a = 1` without a final line feed therefore gets
  // two: one to end its line and one for the blank line. A `project` that is not an array of
  // tables is refused, even an inline array that names the IRI.
  const std::vector<EditCase> cases = {
      {"no file", std::nullopt, kNewEntry,
       {"    Creating configuration file at `{path}`", kAdding}},
      {"comments and an index", with_index, with_index + "\n" + kNewEntry, {kAdding}},
      {"text without a final line feed", "a = 1", std::string("a = 1\n\n") + kNewEntry, {kAdding}},
      {"two sources become one", two_sources,
       replace_all(two_sources, "[{ src_path = \"old\" }, { remote_src = \"https://x/\" }]", kNewSources),
       {kAdding}},
      {"only the first of two matches", two_matches,
       replace_all(two_matches, "[{ editable = \".\" }]", kNewSources), {kAdding}},
      {"a matching entry without sources", no_sources,
       replace_all(no_sources, "lib\"]\n", std::string("lib\"]\nsources = ") + kNewSources + "\n"), {kAdding}},
      {"sources written as a table, no final line feed", sources_as_table,
       std::string("[[project]]\nidentifiers = [\"pkg:kestro/acme/lib\"]\nsources = ") + kNewSources +
           "\n[[index]]\nurl = \"u\"",
       {kAdding}},
      {"another letter case is another IRI", other_case, other_case + "\n" + kNewEntry, {kAdding}},
      {"project a plain table", "[project]\nx = 1\n", "{same}", {},
       "`project` should always be an array of tables"},
      {"project a string", "project = \"x\"\n", "{same}", {}, "`project` should always be an array of tables"},
      {"project an inline array", "project = [{ identifiers = [\"pkg:kestro/acme/lib\"] }]\n", "{same}", {},
       "`project` should always be an array of tables"},
      {"a directory", kDir, std::nullopt, {}, "`{path}` is not a file"},
      {"bad TOML", bad, "{same}", {}, "failed to parse configuration file at `{path}`:\n" + parse_error_of(bad)},
  };
  for (const auto& c : cases) {
    check(c, [&] { return add_project_source_to_config(path, kIri, kLibSource); });
    // A failed edit wrote nothing that could be read back, and the text of some of these cases
    // does not even parse.
    if (!c.error.empty()) continue;
    // Read back, the first entry naming the IRI has the one source.
    auto config = parse_config_toml(on_disk().value_or(""));
    ASSERT_TRUE(config) << c.name << ": " << config.error().message();
    // Stops at the first entry naming the IRI, the one the edit is to change; in the case of two
    // matches the second keeps its old source.
    const auto entry = std::ranges::find_if(
        config->project, [](const ConfigProject& p) { return std::ranges::find(p.identifiers, kIri) != p.identifiers.end(); });
    ASSERT_NE(entry, config->project.end()) << c.name;
    EXPECT_EQ(entry->sources, std::vector<OverrideSource>{kLibSource}) << c.name;
  }
}

TEST_F(ConfigEdit, EverySourceKindIsWrittenUnderItsKey) {
  for (auto kind : {OverrideSource::Kind::Editable, OverrideSource::Kind::LocalSrc, OverrideSource::Kind::LocalKpar,
                    OverrideSource::Kind::RemoteKpar, OverrideSource::Kind::RemoteSrc, OverrideSource::Kind::RemoteGit}) {
    // The quotes inside the value have to be escaped on writing, or the text would not parse back
    // to the same source.
    const OverrideSource source{kind, "a \"quoted\" place"};
    fs::remove_all(path);
    ASSERT_TRUE(add_project_source_to_config(path, kIri, source));
    auto config = parse_config_toml(on_disk().value_or(""));
    ASSERT_TRUE(config) << config.error().message();
    ASSERT_EQ(config->project.size(), 1u);
    EXPECT_EQ(config->project[0].sources, std::vector<OverrideSource>{source});
    // Reading back shows that writer and reader agree; this looks at the text itself for the key
    // that belongs to the kind.
    EXPECT_NE(on_disk()->find(std::string("{ ") + std::string(OverrideSource::key(kind)) + " = "), std::string::npos);
  }
}

TEST_F(ConfigEdit, RemoveSource) {
  // The comment directly above the entry is removed with it. Nothing is left then, so the file
  // itself goes.
  const std::string only_entry = std::string("# mine\n") + kNewEntry;
  // The first entry goes as a whole: its comment, its other identifier `urn:other` and its
  // sub-table `project.extra`. The second entry for the same IRI stays, along with the comment
  // above it.
  const std::string with_index =
      "[[index]]\n"
      "url = \"https://idx.example/\"  # main\n"
      "\n"
      "# the library\n"
      "[[project]]\n"
      "identifiers = [\"urn:other\", \"pkg:kestro/acme/lib\"]\n"
      "sources = [{ src_path = \"../lib\" }]\n"
      "[project.extra]\n"
      "a = 1\n"
      "\n"
      "# kept\n"
      "[[project]]\n"
      "identifiers = [\"pkg:kestro/acme/lib\"]\n"
      "sources = [{ editable = \".\" }]\n";
  const std::string after_first =
      "[[index]]\n"
      "url = \"https://idx.example/\"  # main\n"
      "\n"
      "# kept\n"
      "[[project]]\n"
      "identifiers = [\"pkg:kestro/acme/lib\"]\n"
      "sources = [{ editable = \".\" }]\n";
  const std::string trailing_comment = std::string(kNewEntry) + "# trailing\n";
  // The identifier is `kIri` without its last letter, so a comparison by prefix would wrongly find
  // it.
  const std::string no_match = "[[project]]\nidentifiers = [\"pkg:kestro/acme/li\"]\nsources = []\n";
  const std::string bad = "project = [\n";
  // Removal is more lenient than adding: a missing file, no match, or a `project` that is a plain
  // table is a success that changes nothing and prints nothing. A directory in the file's place
  // and text that does not parse are still errors.
  const std::vector<EditCase> cases = {
      {"the only entry: the file goes", only_entry, std::nullopt,
       {kRemoving, "    Removing empty configuration file at `{path}`"}},
      {"first match of two, with its sub-table and two identifiers", with_index, after_first, {kRemoving}},
      {"a comment after the entry keeps the file", trailing_comment, "# trailing\n", {kRemoving}},
      {"no file", std::nullopt, std::nullopt, {}},
      {"no match", no_match, "{same}", {}},
      {"project a plain table", "[project]\nidentifiers = [\"pkg:kestro/acme/lib\"]\n", "{same}", {}},
      {"no project", "[[index]]\nurl = \"u\"\n", "{same}", {}},
      {"a directory", kDir, std::nullopt, {}, "`{path}` is not a file"},
      {"bad TOML", bad, "{same}", {}, "failed to parse configuration file at `{path}`:\n" + parse_error_of(bad)},
  };
  for (const auto& c : cases) check(c, [&] { return remove_source_from_config(path, kIri); });
}

// The status line comes before the write, so it is printed when the write
// fails; the failure names the file, also when the temporary beside it
// could not be made.
TEST_F(ConfigEdit, AFailedWriteNamesTheFile) {
  const fs::path nowhere = dir.path() / "missing" / "kestro.toml";
  log::ScopedCapture capture;
  auto added = add_project_source_to_config(nowhere, kIri, kLibSource);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(),
            "failed to write file\n  `" + nowhere.string() + "`:\n  No such file or directory (os error 2)");
  EXPECT_EQ(testing::messages_of(capture, {log::targets::kConfigEdit}),
            (std::vector<std::string>{"    Creating configuration file at `" + nowhere.string() + "`",
                                      "      Adding source for `pkg:kestro/acme/lib` to configuration file at `" +
                                          nowhere.string() + "`"}));
  // The edit does not create the missing parent directory on its way to the failure.
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

// Permission failures, for real: the edits run without privileges in a
// child. Each case names the file-system call that failed; nothing changes.
TEST_F(ConfigEdit, PermissionFailuresNameTheCall) {
  struct PermissionCase {
    std::string name;
    std::string text;
    unsigned file_mode;
    unsigned dir_mode;
    bool remove;  // remove_source_from_config, else add_project_source_to_config
    std::string error;
  };
  const std::string denied = "`:\n  Permission denied (os error 13)";
  const std::string two = std::string(kNewEntry) + "[[index]]\nurl = \"u\"\n";
  // Each row lets the edit get one call further. Mode 0600 on the directory lacks the search bit,
  // so even the metadata is refused; 0200 on the file refuses reading. With the directory at 0555
  // the file can be read but nothing beside it created or removed: `two` still has an index after
  // the edit and fails on writing, while the lone entry leaves nothing and fails on removing.
  const std::vector<PermissionCase> cases = {
      {"unsearchable directory", kNewEntry, 0644, 0600, true, "failed to get metadata for\n  `{path}" + denied},
      {"unreadable file", kNewEntry, 0200, 0755, false, "failed to read file\n  `{path}" + denied},
      {"unwritable directory, file kept", two, 0666, 0555, true, "failed to write file\n  `{path}" + denied},
      {"unwritable directory, file emptied", kNewEntry, 0666, 0555, true, "failed to remove file\n  `{path}" + denied},
  };
  // The child's user has to get through this directory to reach `d`; otherwise the refusal would
  // come from here and not from the modes under test.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
  if (auto why = second_user_cannot(SecondUserNeeds::Reach, dir.path())) GTEST_SKIP() << *why;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sub = dir.path() / "d";
    fs::create_directory(sub);
    const fs::path file = sub / "kestro.toml";
    write_text(file, c.text);
    ::chmod(file.c_str(), c.file_mode);
    ::chmod(sub.c_str(), c.dir_mode);
    const std::string expected = replace_all(c.error, "{path}", file.string());
    // The child reports by its return value: 0 for the expected error, 1 if the edit succeeded, 2
    // for another error, whose text it prints to the standard error stream.
    EXPECT_EQ(run_unprivileged([&] {
                auto failure = [](const auto& r) { return r ? std::string() : r.error().message(); };
                const std::string error = c.remove ? failure(remove_source_from_config(file, kIri))
                                                   : failure(add_project_source_to_config(file, kIri, kLibSource));
                if (error.empty()) return 1;
                if (error == expected) return 0;
                std::fprintf(stderr, "%s\n", error.c_str());
                return 2;
              }),
              0);
    ::chmod(sub.c_str(), 0755);
    ::chmod(file.c_str(), 0644);
    // The modes are opened again before this, since both the reading here and the removal of the
    // directory below may otherwise be refused.
    EXPECT_EQ(read_bytes(file), c.text);
    fs::remove_all(sub);
  }
}

TEST_F(ConfigEdit, AddThenRemoveGivesTheFileBack) {
  const std::string text = "# settings\n[[index]]\nurl = \"u\"\n";
  std::ofstream(path, std::ios::binary) << text;
  // On success the result holds the file's new text, which is compared with the disk below.
  auto added = add_project_source_to_config(path, kIri, kLibSource);
  ASSERT_TRUE(added);
  EXPECT_EQ(on_disk(), *added) << "the text returned is the text written";
  ASSERT_TRUE(remove_source_from_config(path, kIri));
  // The blank line that separated the added entry goes with it.
  EXPECT_EQ(on_disk(), text);
}

}  // namespace
}  // namespace kestro::model::config_edit_test
