/*
 * Feeds hand-made Python diagnostics to the collectors and to the tiered report, and compares the
 * outcome as text. The fixture defines the Python helpers before each test; collected evaluates an
 * expression built from them, and the describe overloads turn each record into one line. The tests
 * follow a diagnostic through the severity filter, the reading of its texts, its location and
 * path, and the final split into blocking and non-blocking. Real files in a temporary directory
 * are needed because paths are canonicalised.
 */
#include "plovik/tables/session/soundness.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/python_fixture.hpp"
#include "test_support.hpp"

namespace plovik::tables::soundness_test {
namespace {

namespace fs = std::filesystem;
using kestro::modeler::SoundnessTier;
using kestro::TempDir;
using plovik::testing::eval_python;
using plovik::testing::run_python;

// `text` as a Python string literal.
std::string repr(const std::string& text) {
  // An unescaped quote would end the literal and a backslash would start an escape. Newlines pass
  // through as they are, so the text must fit on one line.
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Hand-made diagnostics: `msg(...)` makes an engine message whose attributes
// named in `raising` raise when read and whose `__str__` gives "str text"
// (or raises with `str_raises`); `diags(...)` an object with the three lists.
void define_helpers() {
  // `_raising` is set before the base constructor runs, because any attribute read on the object
  // goes through __getattribute__, which needs that set. It fetches the set with
  // object.__getattribute__; writing self._raising there would call itself without end. The
  // defaults of msg describe a readable error at 1:1 with no file, so a case spells out just what
  // it changes.
  run_python(
      "import types\n"
      "import _plovik\n"
      "from _plovik import core\n"
      "S = core.DiagnosticSeverity\n"
      "class Odd(_plovik.DiagnosticMessage):\n"
      "    def __init__(self, raising=(), str_raises=False, **kw):\n"
      "        self._raising = set(raising)\n"
      "        self._str_raises = str_raises\n"
      "        super().__init__(**kw)\n"
      "    def __getattribute__(self, name):\n"
      "        if name in object.__getattribute__(self, '_raising'):\n"
      "            raise RuntimeError(name)\n"
      "        return object.__getattribute__(self, name)\n"
      "    def __str__(self):\n"
      "        if self._str_raises:\n"
      "            raise RuntimeError('str')\n"
      "        return 'str text'\n"
      "def msg(message='m', severity=S.Error, filename=None, line=1, col=1, full_message='full', **kw):\n"
      "    made = Odd(message=message, severity=severity, filename=filename, line=line, col=col, **kw)\n"
      "    made.full_message = full_message\n"
      "    return made\n"
      "def diags(parser=(), sema=(), validation=()):\n"
      "    return _plovik.Diagnostics(list(parser), list(sema), list(validation))\n");
}

class Soundness : public ::testing::Test {
 protected:
  // Runs before each test, so a test also works alone or in another order.
  void SetUp() override { define_helpers(); }
  TempDir dir_;

  // The file has to exist, since fs::canonical throws for a missing path. The stream is a
  // temporary and closes at the end of its statement. Callers get the resolved path, which is the
  // form expected in results even when the temporary directory is reached through a link.
  std::string file(const std::string& name) {
    fs::path path = dir_.path() / name;
    std::ofstream(path) << "package P;\n";
    return fs::canonical(path).string();
  }
};

const char* source_name(DiagnosticSource source) {
  switch (source) {
    case DiagnosticSource::Parser: return "parser";
    case DiagnosticSource::Sema: return "sema";
    case DiagnosticSource::Validation: return "validation";
  }
  return "?";
}

std::string describe(const DiagnosticRecord& record) {
  // Any other severity shows as "? ", so a hint that slipped through the filter would spoil the
  // expected text.
  std::string out = record.severity == api::mirrors::DiagnosticSeverity::Error     ? "E "
                    : record.severity == api::mirrors::DiagnosticSeverity::Warning ? "W "
                                                                                   : "? ";
  out += record.message;
  out += " | " + record.full_message.value_or("<no full>");
  if (record.location) {
    const SourceLocation& at = *record.location;
    out += " | " + at.document + ":" + std::to_string(at.start_line) + ":" + std::to_string(at.start_character);
    // Mentions an end position only when there is one, so an unexpected end breaks the comparison.
    if (at.end_line || at.end_character) out += " (with end)";
  } else {
    out += " | <no location>";
  }
  return out;
}

// Adds the list a diagnostic came from and its path. The path stands apart from the location
// because it can be known when the location isn't.
std::vector<std::string> describe(const std::vector<CollectedDiagnostic>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    out.push_back(std::string(source_name(entry.source)) + " " + describe(entry.record) + " | " +
                  (entry.path ? entry.path->string() : "<no path>"));
  }
  return out;
}

std::vector<std::string> describe(const std::vector<DiagnosticRecord>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(describe(record));
  return out;
}

std::vector<CollectedDiagnostic> collected(const std::string& expression, bool include_warnings) {
  api::ObjectRef diagnostics = eval_python(expression);
  auto entries = collect_diagnostic_records(diagnostics.get(), include_warnings);
  EXPECT_FALSE(PyErr_Occurred()) << expression;
  // The leftover exception has been reported by the check above; clearing it keeps it from failing
  // the cases that follow.
  PyErr_Clear();
  return entries;
}

TEST_F(Soundness, KeepsErrorsAndAskedForWarningsInListOrder) {
  // Information and hints are dropped whatever the setting. v2 has a string as its severity and v3
  // raises on reading it: both are left out alone, while v1 in the same list is kept.
  const std::string made =
      "diags(parser=[msg('p1'), msg('p2', S.Warning)],"
      "      sema=[msg('s1', S.Information), msg('s2', S.Hint), msg('s3')],"
      "      validation=[msg('v1', S.Warning), msg('v2', 'Error'), msg('v3', raising=['severity'])])";
  EXPECT_EQ(describe(collected(made, true)), (std::vector<std::string>{
                                                 "parser E p1 | full | <no location> | <no path>",
                                                 "parser W p2 | full | <no location> | <no path>",
                                                 "sema E s3 | full | <no location> | <no path>",
                                                 "validation W v1 | full | <no location> | <no path>",
                                             }));
  // Without warnings p2 and v1 go as well, and the order of the rest is unchanged.
  EXPECT_EQ(describe(collected(made, false)), (std::vector<std::string>{
                                                  "parser E p1 | full | <no location> | <no path>",
                                                  "sema E s3 | full | <no location> | <no path>",
                                              }));
  api::ObjectRef diagnostics = eval_python(made);
  // Gives the same two errors as the call above, as bare records without list or path.
  EXPECT_EQ(describe(collect_error_records(diagnostics.get())),
            (std::vector<std::string>{"E p1 | full | <no location>", "E s3 | full | <no location>"}));
}

TEST_F(Soundness, UnreadableTextsFallBack) {
  struct Case {
    const char* message;
    const char* expected;
  };
  // The message falls back in two steps: first to str() of the diagnostic, then to a fixed text. A
  // message that isn't a string counts as unreadable, so 5 gives "str text" and not "5". The full
  // message has no fallback and is simply absent.
  const Case cases[] = {
      {"msg('plain')", "E plain | full | <no location>"},
      {"msg('m', raising=['message'])", "E str text | full | <no location>"},
      {"msg(5)", "E str text | full | <no location>"},
      {"msg('m', raising=['message'], str_raises=True)",
       "E diagnostic message unavailable (read failure) | full | <no location>"},
      {"msg('m', raising=['full_message'])", "E m | <no full> | <no location>"},
      {"msg('m', full_message=None)", "E m | <no full> | <no location>"},
  };
  for (const Case& c : cases) {
    auto entries = collected(std::string("diags(parser=[") + c.message + "])", false);
    // An unreadable text must not cost the diagnostic itself, and entries[0] is read next.
    ASSERT_EQ(entries.size(), 1u) << c.message;
    EXPECT_EQ(describe(entries[0].record), c.expected) << c.message;
  }
}

TEST_F(Soundness, LocationsAreFileUrlsOfCanonicalPaths) {
  const std::string spaced = file("a b.sysml");
  const std::string target = file("target.sysml");
  // The link shows that a location names the file behind it: link.sysml is reported as
  // target.sysml.
  fs::create_symlink(target, dir_.path() / "link.sysml");
  const std::string link = (dir_.path() / "link.sysml").string();
  // Built from the canonical directory, because the reported URLs are canonical too. In the URL a
  // space becomes %20, while the plain path keeps it.
  const std::string url_dir = "file://" + fs::canonical(dir_.path()).string();
  struct Case {
    std::string arguments;
    std::string location;
    std::string path;
  };
  // Line and column must fit 32 unsigned bits. 4294967295 is the largest kept; -1 and 4294967296
  // become 0, and this isn't plain truncation, which would turn -1 into 4294967295. 2**70, a
  // string, None or a raising attribute cost the whole location, but the path stays.
  const std::vector<Case> cases = {
      {"filename=" + repr(spaced) + ", line=3, col=4", url_dir + "/a%20b.sysml:3:4", spaced},
      {"filename=" + repr(link) + ", line=1, col=2", url_dir + "/target.sysml:1:2", target},
      {"filename=" + repr(spaced) + ", line=-1, col=4294967296", url_dir + "/a%20b.sysml:0:0", spaced},
      {"filename=" + repr(spaced) + ", line=4294967295, col=0", url_dir + "/a%20b.sysml:4294967295:0", spaced},
      {"filename=" + repr(spaced) + ", line=2**70, col=1", "<no location>", spaced},
      {"filename=" + repr(spaced) + ", line='3', col=1", "<no location>", spaced},
      {"filename=" + repr(spaced) + ", line=None, col=1", "<no location>", spaced},
      {"filename=" + repr(spaced) + ", line=1, col=1, raising=['col']", "<no location>", spaced},
      // Canonicalisation fails: the name as given, absolute or not.
      {"filename='/nonexistent dir/x.sysml', line=1, col=1", "file:///nonexistent%20dir/x.sysml:1:1",
       "/nonexistent dir/x.sysml"},
      {"filename='no/such.sysml', line=1, col=1", "<no location>", "no/such.sysml"},
      {"filename=None", "<no location>", "<no path>"},
      {"filename=''", "<no location>", "<no path>"},
      {"filename=7", "<no location>", "<no path>"},
      {"raising=['filename']", "<no location>", "<no path>"},
  };
  for (const Case& c : cases) {
    auto entries = collected("diags(sema=[msg('m', full_message=None, " + c.arguments + ")])", false);
    ASSERT_EQ(entries.size(), 1u) << c.arguments;
    EXPECT_EQ(describe(entries[0].record), "E m | <no full> | " + c.location) << c.arguments;
    // Checked on its own, because a relative name such as no/such.sysml gives a path but no URL.
    EXPECT_EQ(entries[0].path ? entries[0].path->string() : "<no path>", c.path) << c.arguments;
  }
}

TEST_F(Soundness, AnUnreadableListIsSkippedAsAWhole) {
  struct Case {
    const char* diagnostics;
    std::vector<std::string> messages;
  };
  // One bad item, the 5, discards its whole list, so `p` is lost while the sema list is still
  // read. A missing list, a string and a number are skipped in the same way. A tuple is accepted
  // like a list, and an object with no lists gives an empty result without an error.
  const Case cases[] = {
      {"types.SimpleNamespace(parser=[msg('p')], validation=[msg('v')])", {"p", "v"}},
      {"diags(parser=[msg('p'), 5], sema=[msg('s')])", {"s"}},
      {"types.SimpleNamespace(parser='text', sema=5, validation=(msg('v'),))", {"v"}},
      {"object()", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    for (const auto& entry : collected(c.diagnostics, true)) messages.push_back(entry.record.message);
    EXPECT_EQ(messages, c.messages) << c.diagnostics;
  }
}

TEST_F(Soundness, OnlyValidationOfExemptFilesUnderTheProjectTierIsNonBlocking) {
  const std::string exempt = file("exempt.sysml");
  const std::string other = file("other.sysml");
  // Each message varies one condition: the list it is in, the file it names or its severity. The
  // hint is in the exempt file as well, to show that it appears on neither side of the report.
  api::ObjectRef diagnostics = eval_python(
      "diags(parser=[msg('parser in exempt', filename=" + repr(exempt) + ")],"
      "      validation=[msg('validation in exempt', S.Warning, filename=" + repr(exempt) + "),"
      "                  msg('validation in other', filename=" + repr(other) + "),"
      "                  msg('validation without file'),"
      "                  msg('hint in exempt', S.Hint, filename=" + repr(exempt) + ")])");
  auto messages = [](const std::vector<DiagnosticRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.message);
    return out;
  };
  // What blocks when no exemption applies: everything but the hint.
  const std::vector<std::string> all = {"parser in exempt", "validation in exempt", "validation in other",
                                        "validation without file"};

  SoundnessScope scope{{fs::path(exempt)}, SoundnessTier::Project};
  // The exemption covers validation alone, so the parser error in the exempt file still blocks. A
  // validation message without a file can't match an exempt path and blocks too.
  SoundnessReport report = tiered_soundness_report(diagnostics.get(), scope);
  EXPECT_EQ(messages(report.blocking),
            (std::vector<std::string>{"parser in exempt", "validation in other", "validation without file"}));
  EXPECT_EQ(messages(report.non_blocking), (std::vector<std::string>{"validation in exempt"}));

  // The same file under another spelling is the same path.
  scope.exempt_paths = {fs::path(fs::path(exempt).parent_path().string() + "//exempt.sysml")};
  // std::filesystem compares paths by component, and the doubled slash adds none.
  EXPECT_EQ(messages(tiered_soundness_report(diagnostics.get(), scope).non_blocking),
            (std::vector<std::string>{"validation in exempt"}));

  // Under these tiers the exempt list has no effect, and the validation warning in the exempt file
  // blocks with the rest.
  for (SoundnessTier tier : {SoundnessTier::External, SoundnessTier::All}) {
    report = tiered_soundness_report(diagnostics.get(), SoundnessScope{{fs::path(exempt)}, tier});
    EXPECT_EQ(messages(report.blocking), all);
    EXPECT_TRUE(report.non_blocking.empty());
  }

  // What every gate of this library uses: errors and warnings block, hints never count.
  SoundnessScope standard = new_soundness_scope();
  EXPECT_TRUE(standard.exempt_paths.empty());
  EXPECT_EQ(standard.tier, SoundnessTier::Project);
  // With no exempt paths the Project tier gives the same result as the other two.
  report = tiered_soundness_report(diagnostics.get(), standard);
  EXPECT_EQ(messages(report.blocking), all);
  EXPECT_TRUE(report.non_blocking.empty());
}

}  // namespace
}  // namespace plovik::tables::soundness_test
