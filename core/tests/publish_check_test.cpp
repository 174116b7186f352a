// The rules a KPAR must pass before publishing, over archives from the
// project's zip writer, some of them byte-patched afterwards (flags, modes,
// names, local header lengths) to break one rule each.
#include "kestro/commands/publish/check.hpp"

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestro/utils/log.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/spdx.hpp"
#include "kestro/utils/zip_writer.hpp"
#include "test_support.hpp"
#include "zip_fixture.hpp"

namespace kestro::commands::publish_check_test {
namespace {

// The metamodel of a default project. Its family decides which source extension the check expects:
// with SysML it is `.sysml`, which is why the `.kerml` row fails and the KerML row swaps this
// value out. The last path segment is a date of eight digits, and a ninth is refused.
constexpr const char* kSysml = "https://www.omg.org/spec/SysML/20250201";
// Declares two packages although the default index names only `P`. That makes the default project
// an example of an index listing fewer symbols than its file exports, and it is where `["P", "R"]`
// in the expected messages comes from. Editing this text also changes the digests computed from
// it.
constexpr const char* kSource = "package P;\npackage R;\n";

struct File {
  std::string name;
  std::string data;
  // Deflate is the default because the check refuses stored files. A directory entry needs the
  // opposite and has to be given `kMethodStored`.
  std::uint16_t method = zip::kMethodDeflated;
};

// A project archive as the tests vary it; the defaults pass every rule.
struct Project {
  // Chosen so that normalising is visible: the capitals are lowered and the dot is kept, giving
  // `demo.lib`.
  std::string name = "Demo.Lib";
  // An empty optional leaves the key out of `.project.json` altogether, which is how the row
  // without a publisher is made.
  std::optional<std::string> publisher = "Acme Tools";
  // The pre-release part shows that a suffix after `-` may be published, in contrast to the
  // `+build` suffix that one of the failing rows uses.
  std::string version = "1.2.0-rc.1";
  std::optional<std::string> license = "MIT";
  // Raw JSON, pasted into the record unquoted. A row must therefore supply a complete array, or
  // one that is wrong on purpose.
  std::string usage = "[]";
  // Raw JSON from symbol name to file name. A row that renames the source has to change this as
  // well, or the index check fails before the rule under test.
  std::string index = R"({"P":"a.sysml"})";
  std::optional<std::string> metamodel = kSysml;
  // None: a.sysml with its digest.
  std::optional<std::string> checksum;
  // The tests reach into this list by position: the source is element 0, the readme 1, the
  // changelog 2, and the licence text is last, where `pop_back` removes it. Reordering or
  // inserting here changes what those rows do.
  std::vector<File> files = {{"a.sysml", kSource},
                             {"README.md", "# Demo\n"},
                             {"CHANGELOG.md", "## 1.2.0\n"},
                             {"LICENSES/MIT.txt", "MIT License\n"}};
  // Where the two records go inside the archive.
  std::string record_dir;
};

// Puts quotes around the text without escaping anything, so the values used in the tests must not
// contain quotes or backslashes.
std::string quoted(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", *text) : std::string("null");
}

// Assembles the record by hand so that a test can leave out a key or insert odd JSON. Doubled
// braces in the format strings come out as single ones.
std::string project_json(const Project& p) {
  std::string out = fmt::format(R"({{"name":"{}")", p.name);
  if (p.publisher) out += fmt::format(R"(,"publisher":{})", quoted(p.publisher));
  out += fmt::format(R"(,"version":"{}")", p.version);
  if (p.license) out += fmt::format(R"(,"license":{})", quoted(p.license));
  return out + fmt::format(R"(,"usage":{}}})", p.usage);
}

// The index and the checksum go in as raw JSON, while the metamodel is quoted, or left out when it
// is not set.
std::string meta_json(const Project& p) {
  // The fallback digest is taken from `kSource`, not from the file list. A row that changes only
  // the data of `a.sysml` thus gets a checksum mismatch, and one that renames the file must give
  // its own checksum.
  const std::string checksum =
      p.checksum.value_or(fmt::format(R"({{"a.sysml":{{"value":"{}","algorithm":"SHA256"}}}})", sha256_hex(kSource)));
  std::string out = fmt::format(R"({{"index":{},"created":"2025-01-02T03:04:05Z")", p.index);
  if (p.metamodel) out += fmt::format(R"(,"metamodel":{})", quoted(p.metamodel));
  return out + fmt::format(R"(,"checksum":{}}})", checksum);
}

// Builds the archive in memory, with the files in list order and the two records after them.
// `a.sysml` therefore normally comes before `README.md`, an order that `shared_data` relies on.
std::string archive_bytes(const Project& p) {
  zip::ZipWriter writer(zip::ZipWriteOptions{});
  std::string out;
  std::vector<File> files = p.files;
  // The directory is put directly in front of the record name, so it needs its own trailing slash:
  // `inner/` gives `inner/.project.json`.
  files.push_back({p.record_dir + ".project.json", project_json(p)});
  files.push_back({p.record_dir + ".meta.json", meta_json(p)});
  // EXPECT is used because the fatal ASSERT macros need a function returning void. A refused entry
  // marks the test as failed and names the file, and the loop carries on.
  for (const File& f : files) EXPECT_TRUE(writer.add(f.name, f.data, f.method, out)) << f.name;
  // Must come after the last `add`: it completes the archive with the directory and end record
  // that `headers_of` reads from the tail of these bytes.
  writer.finish(out);
  return out;
}

// The casts to unsigned char matter where char is signed: a byte such as 0xFF would otherwise
// become -1 and fill the high bits. The bytes 0x34 0x12 read as 0x1234.
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// The upper half is widened before the shift, because a 16-bit value is promoted to a signed int,
// and moving its top bit up by 16 places could overflow that.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
// Overwrites two bytes in place, low byte first. The length of the archive stays the same, so
// offsets found earlier remain valid after a patch.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Low half first, as ZIP stores numbers. The value 0xA1FF0000 ends up as the bytes 00 00 FF A1.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Offsets of one entry's central and local headers (archives without a
// comment or zip64 records, as the writer makes small ones).
struct Headers {
  std::size_t central;
  std::size_t local;
};
// Walks the central directory, which holds one header per entry, and returns the first whose name
// matches exactly. Patches that rename an entry must look it up under its old name, before they
// write.
Headers headers_of(const std::string& b, std::string_view name) {
  // The end record is 22 bytes long when the archive has no comment, so it can be located from the
  // end without searching for its signature.
  const std::size_t end = b.size() - 22;
  // The end record holds the start of the central directory at offset 16 and the number of entries
  // at offset 10.
  std::size_t at = le32(b, end + 16);
  for (std::uint16_t i = 0, n = le16(b, end + 10); i < n; ++i) {
    const std::uint16_t name_size = le16(b, at + 28);
    // The name follows the 46 fixed bytes of a central header, and offset 42 of that header says
    // where the entry's local header begins.
    if (std::string_view(b).substr(at + 46, name_size) == name) return {at, le32(b, at + 42)};
    // A central header has three parts of variable length: name, extra field and comment. For
    // `README.md` with neither of the latter two, the step is 46 + 9 = 55 bytes.
    at += 46 + name_size + le16(b, at + 30) + le16(b, at + 32);
  }
  // ADD_FAILURE records the failure but does not leave the function, so a value still has to be
  // returned. A misspelt entry name in a row is reported here.
  ADD_FAILURE() << "no entry " << name;
  return {0, 0};
}

using Patch = std::function<void(std::string&)>;

// The upper 16 bits of the external attributes, at offset 38 of the central header, hold the Unix
// mode, hence the shift. Octal 120777 is 0xA1FF and is stored as 0xA1FF0000. The lower half is
// overwritten with zeros.
Patch unix_mode(std::string name, std::uint32_t mode) {
  // Captures by value, since the patch is kept in a table of cases and runs long after the
  // arguments of this call are gone.
  return [=](std::string& b) { put32(b, headers_of(b, name).central + 38, mode << 16); };
}
Patch encrypted(std::string name) {
  return [=](std::string& b) {
    // Offset 8 of the central header is the general purpose flag word.
    const std::size_t at = headers_of(b, name).central + 8;
    // Bit 0 marks an entry as encrypted, and the OR keeps the other flags as the writer set them.
    // The data themselves stay as they were, so the flag alone has to trigger the rule.
    put16(b, at, le16(b, at) | 1);
  };
}
// The last byte of the entry's name becomes `/` in both headers.
Patch directory(std::string name) {
  return [=](std::string& b) {
    // Both offsets are fetched before anything is written, because the lookup goes by the name
    // that the next lines change.
    const Headers h = headers_of(b, name);
    // The name starts after 46 bytes in the central header and after 30 in the local one. `dirx`
    // turns into `dir/`, which keeps its length, so nothing behind it moves.
    b[h.central + 46 + name.size() - 1] = '/';
    b[h.local + 30 + name.size() - 1] = '/';
  };
}
// The local header of `first` claims an extra field that reaches up to
// where the data of `second` starts, so both data ranges start together.
Patch shared_data(std::string first, std::string second) {
  return [=](std::string& b) {
    // The entry called `first` must lie before `second` in the archive, and the distance between
    // their data must fit the 16-bit length field.
    const Headers a = headers_of(b, first);
    const Headers z = headers_of(b, second);
    // An entry's data begin after the 30 fixed bytes, the name and the extra field of its local
    // header. The lengths are read from that header because its extra field can differ from the
    // central one.
    const std::size_t a_data = a.local + 30 + le16(b, a.local + 26) + le16(b, a.local + 28);
    const std::size_t z_data = z.local + 30 + le16(b, z.local + 26) + le16(b, z.local + 28);
    // Only the length field grows, and no bytes move. Without an extra field, the data of
    // `a.sysml` at the front of the archive start at 30 + 7 = 37; if the other data started at
    // 100, the length would rise by 63.
    put16(b, a.local + 28, static_cast<std::uint16_t>(le16(b, a.local + 28) + (z_data - a_data)));
  };
}

// The archive's path inside `dir`.
std::string write_kpar(const TempDir& dir, const Project& p, const Patch& patch = {}) {
  const std::string path = (dir.path() / "project.kpar").string();
  std::string bytes = archive_bytes(p);
  // Rows without a patch pass an empty function, and calling that would throw, so it is tested
  // first.
  if (patch) patch(bytes);
  write_text(path, bytes);
  return path;
}

// Reduces a run to one string, either `passed` or the text of the error, so that a table can
// compare both outcomes in the same way. Paths in the text are replaced by `<kpar>`, which is what
// the expected messages contain.
std::string checked_message(const Project& p, const Patch& patch = {}) {
  // Declared first so that the directory outlives the check that reads from it. Each call gets its
  // own, and rows cannot see one another's archives.
  TempDir dir;
  const std::string path = write_kpar(dir, p, patch);
  auto checked = check_kpar_for_publish(path);
  if (checked) return "passed";
  std::string text = checked.error().message();
  // The archive's place differs from run to run.
  for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "<kpar>");
  return text;
}

// Starts from the passing defaults and applies one change, so a row in a table states just what
// sets it apart.
Project with(std::function<void(Project&)> change) {
  Project p;
  change(p);
  return p;
}

constexpr const char* kStdlib = "https://www.omg.org/spec/SysML/";

// An empty constraint leaves out the `versionConstraint` key instead of writing an empty string.
// The argument `rest` is the date and the file name, as in `20250201/Systems-Library.kpar`.
std::string stdlib_usage(std::string_view rest, std::string_view constraint = {}) {
  if (constraint.empty()) return fmt::format(R"([{{"resource":"{}{}"}}])", kStdlib, rest);
  return fmt::format(R"([{{"resource":"{}{}","versionConstraint":"{}"}}])", kStdlib, rest, constraint);
}

// Shared by the rows for a double space, a dot and a name that is too short, which differ only in
// the publisher quoted. The line breaks are part of what is compared.
std::string invalid_publisher(std::string_view publisher) {
  return fmt::format(
      "publisher `{}` cannot be used for publishing;\nit must be 3-50 characters, use only ASCII letters and\n"
      "numbers, may include single spaces or hyphens between\nwords, and must start and end with a letter or number",
      publisher);
}

// One row per rule, in the order the rules run.
TEST(PublishCheck, FailingArchivesInRuleOrder) {
  // The digest of the unchanged source, which the mismatch row expects to see as the recorded
  // value next to the digest of the shortened file.
  const std::string digest = sha256_hex(kSource);
  struct Case {
    const char* what;
    Project project;
    Patch patch;
    std::string message;
  };
  // A row reaches its own rule only if the earlier ones pass. Where a change would also trip an
  // earlier rule, the row has to undo that, as the `.kerml` row does by emptying the index.
  const std::vector<Case> cases = {
      {"project in a subdirectory", with([](Project& p) { p.record_dir = "inner/"; }), {},
       "archive `<kpar>` does not contain a project at its root,\nthe project is at `inner` within the archive;\n"
       "project must be at the root of the archive for publishing"},
      {"std-lib month 13", with([](Project& p) { p.usage = stdlib_usage("20251301/Systems-Library.kpar"); }), {},
       "project usage of standard library `https://www.omg.org/spec/SysML/20251301/Systems-Library.kpar` specifies "
       "invalid version `20251301`"},
      {"std-lib date of seven digits",
       with([](Project& p) { p.usage = stdlib_usage("2025020/Quantities-and-Units-Domain-Library.kpar"); }), {},
       "project usage of standard library "
       "`https://www.omg.org/spec/SysML/2025020/Quantities-and-Units-Domain-Library.kpar` specifies invalid version "
       "`2025020`"},
      {"std-lib with a constraint",
       with([](Project& p) { p.usage = stdlib_usage("20250201/Systems-Library.kpar", "^1"); }), {},
       "standard library usage `https://www.omg.org/spec/SysML/20250201/Systems-Library.kpar`\nhas a version "
       "constraint `^1`, but it is meaningless for direct URL usages"},
      {"std-lib file not listed", with([](Project& p) { p.usage = stdlib_usage("20250201/Semantic-Library.kpar"); }),
       {}, "project usage includes unknown standard library `https://www.omg.org/spec/SysML/20250201/Semantic-Library.kpar`"},
      {"another IRI", with([](Project& p) { p.usage = R"([{"resource":"https://example.org/lib.kpar"}])"; }), {},
       "project usage includes `https://example.org/lib.kpar`,\nwhich is neither in the index nor a SysML/KerML "
       "standard library"},
      {"directory usage",
       with([](Project& p) { p.usage = R"([{"dir":"dep","publisher":"acme","name":"dep"}])"; }), {},
       "project uses local project at `dep`\nand therefore cannot be published; if the project being published\n"
       "        uses projects that are not yet in the index, publish them first"},
      {"KPAR-path usage",
       with([](Project& p) { p.usage = R"([{"kparPath":"dep.kpar","publisher":"acme","name":"dep"}])"; }), {},
       "project uses local project at `dep.kpar`\nand therefore cannot be published; if the project being "
       "published\n        uses projects that are not yet in the index, publish them first"},
      {"no publisher", with([](Project& p) { p.publisher.reset(); }), {},
       "missing publisher in project info; publisher has\nto be set for publishing, for more details see\n"
       "https://kestro.quellgard.dev/docs/project-metadata/#name-and-publisher"},
      {"publisher with two spaces", with([](Project& p) { p.publisher = "Acme  Tools"; }), {},
       invalid_publisher("Acme  Tools")},
      {"publisher with a dot", with([](Project& p) { p.publisher = "Acme.Tools"; }), {}, invalid_publisher("Acme.Tools")},
      {"publisher of two letters", with([](Project& p) { p.publisher = "Ac"; }), {}, invalid_publisher("Ac")},
      {"name ending in a hyphen", with([](Project& p) { p.name = "demo-"; }), {},
       "name `demo-` cannot be used for publishing;\n        it must be 3-50 characters, use only ASCII letters and\n"
       "numbers, may include single spaces, hyphens, or dots\nbetween words, and must start and end with a letter or "
       "number"},
      {"build metadata", with([](Project& p) { p.version = "1.0.0+build"; }), {},
       "version `1.0.0+build` cannot be used for publishing: build\nmetadata (`+...`) cannot be used for projects in "
       "the index"},
      {"no licence", with([](Project& p) { p.license.reset(); }), {},
       "missing license in project info; it is required for publishing"},
      {"GNU licence with `+`", with([](Project& p) { p.license = "GPL-2.0+"; }), {},
       "license `GPL-2.0+` cannot be used for publishing; it must\nbe a valid SPDX license expression, but failed to "
       "parse:\n" + spdx::parse_expression("GPL-2.0+").error().message()},
      {"metamodel with nine date characters",
       with([](Project& p) { p.metamodel = "https://www.omg.org/spec/SysML/202502011"; }), {},
       "project metamodel `https://www.omg.org/spec/SysML/202502011` has invalid version `202502011`"},
      {"metamodel of another family", with([](Project& p) { p.metamodel = "https://www.omg.org/spec/UML/20250201"; }),
       {},
       "metamodel `https://www.omg.org/spec/UML/20250201` cannot be used; only SysML/KerML\nmetamodels are currently "
       "allowed in the index"},
      {"no metamodel", with([](Project& p) { p.metamodel.reset(); }), {}, "project does not have a metamodel set"},
      {"two entries sharing data", Project{}, shared_data("a.sysml", "README.md"),
       "archive is corrupt: it contains overlapping files"},
      {"symbolic link", Project{}, unix_mode("README.md", 0120777),
       "archive contains a symbolic link `README.md`; symbolic links\n        are forbidden for security reasons"},
      {"encrypted", Project{}, encrypted("a.sysml"),
       "archive contains an encrypted file `a.sysml`;\n        archives with encrypted files cannot be published"},
      {"compressed dir/",
       with([](Project& p) { p.files.insert(p.files.begin(), File{"dirx", ""}); }), directory("dirx"),
       "archive is corrupt: directory entry for `dir/`\n        is marked as compressed with Deflated, but directory "
       "entries\ndo not have any content to compress"},
      {"stored file", with([](Project& p) { p.files[1].method = zip::kMethodStored; }), {},
       "archive contains a file `README.md` which uses unsupported\nStored compression; published archives currently "
       "must use DEFLATE\ncompression for all files"},
      {"mode 0o100755", Project{}, unix_mode("CHANGELOG.md", 0100755),
       "archive contains a file with executable permissions `CHANGELOG.md`;\n        archive containing executable "
       "files cannot be published for security reasons"},
      {"missing LICENSES/LLVM-exception.txt", with([](Project& p) {
         // MIT has its text among the default files and Apache-2.0 gets one on the next line, so
         // the exception after WITH is the one thing left without a file.
         p.license = "MIT OR Apache-2.0 WITH LLVM-exception";
         p.files.push_back({"LICENSES/Apache-2.0.txt", "Apache\n"});
       }),
       {},
       "archive does not include license file `LICENSES/LLVM-exception.txt`, required because\nthe project's license "
       "is `MIT OR Apache-2.0 WITH LLVM-exception`, and every license/exception\nmust have its corresponding file; "
       "it is recommended to use\nSPDX license text files from https://spdx.org/licenses/ or\n"
       "https://github.com/spdx/license-list-data/tree/main/text\njust note that some of them have placeholder "
       "copyright\nholder/dates in the text that should be replaced"},
      {"licence files looked up in order", with([](Project& p) {
         p.license = "Apache-2.0 OR MIT";
         // Removes the MIT text, the last default file. Now both licences lack their files, and
         // the message tells which was looked up first: the one written first in the expression.
         p.files.pop_back();
       }),
       {},
       "archive does not include license file `LICENSES/Apache-2.0.txt`, required because\nthe project's license "
       "is `Apache-2.0 OR MIT`, and every license/exception\nmust have its corresponding file; "
       "it is recommended to use\nSPDX license text files from https://spdx.org/licenses/ or\n"
       "https://github.com/spdx/license-list-data/tree/main/text\njust note that some of them have placeholder "
       "copyright\nholder/dates in the text that should be replaced"},
      {"empty checksum", with([](Project& p) { p.checksum = "{}"; }), {},
       "project doesn't list any source files (empty `checksum` field in\n`.meta.json`); the project is not useful "
       "if it has no files\n(did you forget to include them?)"},
      // The digest is wrong too: the index is checked before any file is read.
      {"index file without checksum", with([](Project& p) {
         // The symbol `Q` points to `b.sysml`, which the checksum below does not mention.
         p.index = R"({"P":"a.sysml","Q":"b.sysml"})";
         // Sixty-four zeros have the length of a SHA-256 digest in hex, so the value is well
         // formed and differs only in content.
         p.checksum = fmt::format(R"({{"a.sysml":{{"value":"{}","algorithm":"SHA256"}}}})", std::string(64, '0'));
       }),
       {}, "project metadata does not include a checksum for source file `b.sysml`"},
      {".kerml under SysML", with([](Project& p) {
         // The default index names `a.sysml`, which after the renaming would have no checksum, and
         // the previous rule would fail first.
         p.index = "{}";
         p.files[0].name = "a.kerml";
         // The key follows the new name and the digest is correct, leaving the extension as the
         // only thing wrong.
         p.checksum = fmt::format(R"({{"a.kerml":{{"value":"{}","algorithm":"SHA256"}}}})", sha256_hex(kSource));
       }),
       {},
       "project includes source file `a.kerml`, which does not have expected\nfile extension `.sysml`; project "
       "metamodel `https://www.omg.org/spec/SysML/20250201`\nrequires all source files to be SysMLv2"},
      {"SHA1", with([](Project& p) {
         // Forty hex digits are the right length for SHA-1, so the row turns on the algorithm's
         // name and not on a malformed digest.
         p.checksum = fmt::format(R"({{"a.sysml":{{"value":"{}","algorithm":"SHA1"}}}})", std::string(40, 'a'));
       }),
       {}, "unsupported checksum algorithm `SHA1` for file `a.sysml`\nonly SHA256 is currently supported"},
      {"source not in the archive", with([](Project& p) { p.files.erase(p.files.begin()); }), {},
       "project does not include source file `a.sysml`,\nwhich is mentioned by `checksum` field of `.meta.json`"},
      {"mismatch", with([](Project& p) { p.files[0].data = "package P;\n"; }), {},
       fmt::format("project metadata has incorrect checksum for source file `a.sysml`:\nexpected: {}\n  actual: {}",
                   digest, sha256_hex("package P;\n"))},
      {"missing exported symbol", with([](Project& p) { p.index = R"({"P":"a.sysml","Q":"a.sysml"})"; }), {},
       "metadata indicates that project file `a.sysml`\nexports `Q`, but it does not; it exports:\n[\"P\", \"R\"]"},
      {"unexpected file", with([](Project& p) { p.files.push_back({"notes.txt", "n"}); }), {},
       "archive contains unexpected file `notes.txt`,\nwhich is not mentioned in project metadata and is not an "
       "expected\nlicense/readme/changelog file; remove this file from the archive"},
  };
  // EXPECT lets the remaining rows run after a failure, and the label tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(checked_message(c.project, c.patch), c.message) << c.what;
}

// Rows whose message comes from another layer: the variant and the value
// the check shows.
TEST(PublishCheck, FailuresCarryingAnotherLayersError) {
  {
    TempDir dir;
    // The usage entry has a key that fits none of the known kinds, so reading the record fails
    // before any publishing rule looks at it.
    auto checked = check_kpar_for_publish(write_kpar(dir, with([](Project& p) { p.usage = R"([{"what":"x"}])"; })));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "KPAR's `.project.json` is invalid");
    // The message names only the record. What was wrong inside it is left to the cause, which must
    // therefore be present.
    ASSERT_NE(checked.error().cause(), nullptr);
  }
  {
    TempDir dir;
    // This path is never created, so the check fails on the file itself and not on its content.
    const std::string path = (dir.path() / "missing.kpar").string();
    auto checked = check_kpar_for_publish(path);
    ASSERT_FALSE(checked);
    // Tests the variant and not the text, because the wording comes from the filesystem error.
    EXPECT_TRUE(checked.error().holds<PublishError::Io>()) << checked.error().debug();
  }
  {
    TempDir dir;
    const std::string path = (dir.path() / "not.kpar").string();
    // The file exists and can be read, which separates this case from the missing one above: the
    // failure now comes from parsing the archive.
    write_text(path, "not a zip archive");
    auto checked = check_kpar_for_publish(path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), fmt::format("failed to read KPAR `{}`", path));
    EXPECT_NE(checked.error().cause(), nullptr);
  }
  {
    // Two entries of one name: readers disagree on which one counts.
    TempDir dir;
    const std::string path = (dir.path() / "twice.kpar").string();
    const Project p;
    // The second `.project.json` describes a different project, so the answer would depend on
    // which record was picked. The check must refuse the archive instead of choosing.
    make_zip(path, {{".project.json", project_json(p), true},
                    {".meta.json", meta_json(p), true},
                    {".project.json", R"({"name":"Other","version":"9.9.9"})", true}});
    auto checked = check_kpar_for_publish(path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), fmt::format("failed to read KPAR `{}`", path));
    // The message on top says only that reading failed. The reason sits further down the chain of
    // causes, so the whole chain is rendered and searched.
    EXPECT_NE(render_error_chain(checked.error()).find("duplicate entry name `.project.json`"), std::string::npos)
        << render_error_chain(checked.error());
  }
}

TEST(PublishCheck, ArchiveWithoutProjectRecord) {
  Project p;
  // Uses the writer directly because `archive_bytes` adds both records to whatever it is given.
  zip::ZipWriter writer(zip::ZipWriteOptions{});
  std::string bytes;
  ASSERT_TRUE(writer.add("a.sysml", kSource, zip::kMethodDeflated, bytes));
  writer.finish(bytes);
  TempDir dir;
  const std::string path = (dir.path() / "p.kpar").string();
  write_text(path, bytes);
  auto checked = check_kpar_for_publish(path);
  ASSERT_FALSE(checked);
  // Differs from the failing row with a subdirectory: there a record exists in the wrong place and
  // the message names that place, while here none exists at all.
  EXPECT_EQ(checked.error().message(), "missing project info in kpar");
}

// The size limit is applied to the file before it is read: exactly the
// limit passes (here as zeros in front of a valid archive), one byte more
// fails naming both numbers.
TEST(PublishCheck, SizeLimit) {
  const std::string archive = archive_bytes(Project{});
  // The limit is 104857600 bytes, which is 100 * 1024 * 1024. The two sizes lie on either side of
  // the boundary.
  for (std::uint64_t size : {kMaxPublishKparSize, kMaxPublishKparSize + 1}) {
    TempDir dir;
    const std::string path = (dir.path() / "big.kpar").string();
    {
      // The inner block closes the stream, and so flushes it, before the check opens the file.
      std::ofstream out(path, std::ios::binary);
      // Seeking past the end of a new file and then writing leaves a gap that reads as zeros.
      // Starting at the size minus the archive's length makes the file end exactly at the wanted
      // size. Offsets inside the archive still count from its own first byte, so the reader has to
      // allow for the bytes in front.
      out.seekp(static_cast<std::streamoff>(size - archive.size()));
      out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    }
    auto checked = check_kpar_for_publish(path);
    if (size == kMaxPublishKparSize) {
      ASSERT_TRUE(checked) << checked.error().message();
      // The result holds the complete file, including the zeros, and not just the part with the
      // archive in it.
      EXPECT_EQ(checked->kpar->size(), size);
    } else {
      ASSERT_FALSE(checked);
      // The numbers are written out instead of being formatted from the constant, so changing the
      // limit makes this test fail.
      EXPECT_EQ(checked.error().message(),
                "KPAR file is unexpectedly large (104857601 bytes, limit is 104857600 bytes); verify you are "
                "publishing the correct file");
    }
  }
}

TEST(PublishCheck, ValidArchiveGivesUploadMetadata) {
  TempDir dir;
  const std::string path = write_kpar(dir, Project{});
  auto checked = check_kpar_for_publish(path);
  ASSERT_TRUE(checked) << checked.error().message();
  // Read back from disk, so the comparisons below are with the file as it lies there and not with
  // a second build of the archive.
  const std::string bytes = read_bytes(path);
  // `Acme Tools` is lowered and its space becomes a hyphen.
  EXPECT_EQ(checked->normalized_publisher, "acme-tools");
  EXPECT_EQ(checked->normalized_name, "demo.lib");
  EXPECT_EQ(checked->version, "1.2.0-rc.1");
  EXPECT_EQ(*checked->kpar, bytes);
  // Compared as text, so the order of the keys and the absence of spaces count too. The digest
  // covers the bytes of the whole archive, not those of a source file.
  EXPECT_EQ(checked->metadata,
            fmt::format(R"({{"normalized_publisher":"acme-tools","normalized_name":"demo.lib","version":"1.2.0-rc.1",)"
                        R"("license":"MIT","kpar_sha256_digest":"{}"}})",
                        sha256_hex(bytes)));
}

// Archives that pass although they look close to a failing row.
TEST(PublishCheck, PassingVariations) {
  const std::string upper = [] {
    std::string d = sha256_hex(kSource);
    // `toupper` is defined only for values of unsigned char and EOF, hence the cast. The decimal
    // digits stay as they are, and a to f become capitals.
    for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d;
  }();
  struct Case {
    const char* what;
    Project project;
    Patch patch;
  };
  const std::vector<Case> cases = {
      {"upper-case checksum",
       with([&](Project& p) {
         // Same digest, other letter case: the comparison with the computed value must ignore
         // case.
         p.checksum = fmt::format(R"({{"a.sysml":{{"value":"{}","algorithm":"SHA256"}}}})", upper);
       }),
       {}},
      {"stored directory entry", with([](Project& p) { p.files.push_back({"dirx", "", zip::kMethodStored}); }),
       directory("dirx")},
      {"mode 0o100644 spelled out", Project{}, unix_mode("a.sysml", 0100644)},
      {"no Unix attributes", Project{}, unix_mode("a.sysml", 0)},
      {"index lists fewer symbols than the file exports", Project{}, {}},
      {"std-lib usages of both languages", with([](Project& p) {
         // One standard library from each language, with different dates, and neither has a
         // constraint. The third usage is a project from the index, where a constraint is allowed.
         p.usage = R"([{"resource":"https://www.omg.org/spec/SysML/20250201/Systems-Library.kpar"},)"
                   R"({"resource":"https://www.omg.org/spec/KerML/20240201/Function-Library.kpar"},)"
                   R"({"resource":"pkg:kestro/acme/dep","versionConstraint":"^1"}])";
       }),
       {}},
      {"licence files looked up once each", with([](Project& p) {
         // MIT occurs twice in the expression but has a single file in the archive. Repeating a
         // licence must not ask for a second one.
         p.license = "MIT OR Apache-2.0 WITH LLVM-exception OR MIT";
         p.files.push_back({"LICENSES/Apache-2.0.txt", "Apache\n"});
         p.files.push_back({"LICENSES/LLVM-exception.txt", "LLVM\n"});
       }),
       {}},
      {"licence reference", with([](Project& p) {
         p.license = "LicenseRef-Acme-Internal AND MIT";
         p.files.push_back({"LICENSES/LicenseRef-Acme-Internal.txt", "Internal\n"});
       }),
       {}},
      {"KerML project", with([](Project& p) {
         // Switching the family means that file name, index and checksum key must all move to
         // `.kerml` together. `kSource` can stay, since its two package lines are accepted in this
         // language too.
         p.metamodel = "https://www.omg.org/spec/KerML/20250201";
         p.files[0].name = "a.kerml";
         p.index = R"({"P":"a.kerml"})";
         p.checksum = fmt::format(R"({{"a.kerml":{{"value":"{}","algorithm":"SHA256"}}}})", sha256_hex(kSource));
       }),
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(checked_message(c.project, c.patch), "passed") << c.what;
}

// Also expects the project to pass, because advice must not turn into a failure. The warnings come
// back in the order they were logged.
std::vector<std::string> warnings_of(const Project& p) {
  // Must exist before the check runs, or the records would go by uncaptured.
  log::ScopedCapture capture;
  EXPECT_EQ(checked_message(p), "passed");
  std::vector<std::string> out;
  for (const log::Record& r : capture.records())
    if (r.level == log::Level::Warn && r.target == "kestro_core::commands::publish") out.push_back(r.message);
  return out;
}

TEST(PublishCheck, AdviceIsLoggedAndTheCheckGoesOn) {
  // The messages contain runs of spaces after their line breaks, and those are compared exactly.
  // Spelling them as a named run keeps their number readable.
  const std::string eight(8, ' ');
  // The default index leaves out `R`, which the source exports, and still no advice is given. A
  // partly filled index is accepted silently.
  EXPECT_TRUE(warnings_of(Project{}).empty());
  EXPECT_EQ(warnings_of(with([](Project& p) {
              // The end of the range is exclusive, so this removes elements 1 and 2, the readme
              // and the changelog, and keeps the source and the licence text.
              p.files.erase(p.files.begin() + 1, p.files.begin() + 3);
            })),
            (std::vector<std::string>{
                "KPAR does not contain a readme file README.md; it is\n            " + eight +
                    " recommended to provide it to serve as introduction to users",
                "KPAR does not contain a changelog file CHANGELOG.md;\n" + eight +
                    " it is recommended to provide it to inform users of\n" + eight + " the changes between versions",
            }));
  // An empty index gives two pieces of advice, one about the project and one about `a.sysml`,
  // whose exports are then not mentioned at all.
  EXPECT_EQ(warnings_of(with([](Project& p) { p.index = "{}"; })),
            (std::vector<std::string>{
                "project doesn't list any symbols as exported (empty `index`\n            " + eight +
                    " field in `.meta.json`);\n" + eight + " it's unlikely to be useful if no symbols are exported\n" +
                    eight + " (did you forget to include source files?)",
                "project file `a.sysml` exports symbols [\"P\", \"R\"],\n" + eight +
                    " but they are not mentioned in `.meta.json`; this is valid,\n" + eight +
                    " but likely to be an error",
            }));
}

}  // namespace
}  // namespace kestro::commands::publish_check_test
