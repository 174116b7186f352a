/*
 * Writes CSV text through write_csv_file into a real temporary directory and checks what is then
 * on disk: bytes, permission bits, links, and whether a staged file was left behind. Failed writes
 * come back as an error holding a Python exception, which is unpacked into plain strings so that
 * class, file name and text can be compared. The fixture gives each test a fresh directory and a
 * fixed umask, so the expected modes do not depend on the environment. One test goes below the
 * writer and uses create_staging_file directly, checking names, modes and removal.
 */
#include "plovik/tables/csv/csv_output.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace plovik::tables::csv_output_test {
namespace {

using kestro::read_bytes;
using kestro::TempDir;
using kestro::write_text;

// The names of the staged files left in `dir`.
std::vector<std::string> staged_files(const fs::path& dir) {
  std::vector<std::string> names;
  // The iterator does not descend, so a staged file in a subfolder is seen only when that folder
  // itself is passed, as is done for `elsewhere` below.
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".plovik-grid-")) names.push_back(name);
  }
  return names;
}

// Uses lstat, so a link would report its own mode and not that of its target. The mask drops the
// file type but keeps the set-id and sticky bits: 0100644 becomes 0644, and a set-user-id file
// would still show as 04755.
unsigned mode_of(const fs::path& path) {
  struct ::stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The raised exception's class name and its `filename` and `str()`.
struct Raised {
  std::string type;
  std::string filename;
  std::string text;
};

// Expects the error to hold a Python exception. If it holds something else, the expectation fails
// and an empty Raised is returned, so the caller's comparisons fail too instead of dereferencing
// null.
Raised raised(const TablesError& error) {
  const auto* python = error.get_if<TablesError::Python>();
  EXPECT_NE(python, nullptr);
  if (python == nullptr) return {};
  PyObject* exception = python->exception.get();
  Raised out{Py_TYPE(exception)->tp_name, "", ""};
  api::ObjectRef filename = api::ObjectRef::steal(PyObject_GetAttrString(exception, "filename"));
  if (filename && PyUnicode_Check(filename.get())) out.filename = PyUnicode_AsUTF8(filename.get());
  // An exception without a `filename` attribute leaves an AttributeError pending. It has to go
  // before PyObject_Str, which must not be entered with an exception set.
  PyErr_Clear();
  api::ObjectRef text = api::ObjectRef::steal(PyObject_Str(exception));
  if (text) out.text = PyUnicode_AsUTF8(text.get());
  return out;
}

class CsvFiles : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the old value is kept and put back in TearDown, or
  // it would leak into later tests.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(CsvFiles, TheMarkGoesOnlyIntoFiles) {
  fs::path with = dir_.path() / "with.csv";
  fs::path without = dir_.path() / "without.csv";
  ASSERT_TRUE(write_csv_file("A\r\nx\r\n", with, true));
  ASSERT_TRUE(write_csv_file("A\r\nx\r\n", without, false));
  // The literal is split after \xBF because `A` is a hex digit and would otherwise be read as part
  // of the escape. The mark adds three bytes, so six bytes of text give a file of nine.
  EXPECT_EQ(read_bytes(with), "\xEF\xBB\xBF" "A\r\nx\r\n");
  EXPECT_EQ(read_bytes(without), "A\r\nx\r\n");
  EXPECT_EQ(mode_of(without), 0644u);  // 0666 less the umask
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

TEST_F(CsvFiles, ABareFileNameIsStagedInTheCurrentDirectory) {
  fs::path old = fs::current_path();
  fs::current_path(dir_.path());
  auto written = write_csv_file("A\r\n", "bare.csv", false);
  // Restored before the first ASSERT, since a failing ASSERT returns at once and would leave the
  // whole process in the temporary directory.
  fs::current_path(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_bytes(dir_.path() / "bare.csv"), "A\r\n");
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

TEST_F(CsvFiles, AnExistingTargetKeepsItsPermissionBitsOnly) {
  fs::path target = dir_.path() / "t.csv";
  write_text(target, "old");
  // 0640 differs from the 0644 a new file gets under this umask, so the later check can tell kept
  // bits from default ones.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_csv_file("new", target, false));
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);

  // Set-user-id and sticky bits of the old file are not carried over.
  ASSERT_EQ(::chmod(target.c_str(), 04755 | 01000), 0);
  // The old mode is 05755 here; only the lower nine bits survive the replacement, which gives
  // 0755.
  ASSERT_TRUE(write_csv_file("newer", target, false));
  EXPECT_EQ(mode_of(target), 0755u);
}

TEST_F(CsvFiles, ALinkTheCallerNamesIsWrittenThroughAndKept) {
  fs::path linked = dir_.path() / "linked.csv";
  write_text(linked, "kept");
  ASSERT_EQ(::chmod(linked.c_str(), 0600), 0);
  fs::create_directory(dir_.path() / "folder");
  struct Case {
    const char* link;
    const char* to;
    const char* lands;  // none: refused
    const char* refusal;  // the exception's class when refused
  };
  // The order matters: `hop.csv` points at `link.csv`, which exists only because the case before
  // it created it and the write kept it.
  const Case cases[] = {
      {"link.csv", "linked.csv", "linked.csv", nullptr},
      {"hop.csv", "link.csv", "linked.csv", nullptr},
      // A dangling link is refused: nothing is made where it leads.
      {"ahead.csv", "made.csv", nullptr, "OSError"},
      {"folder.csv", "folder", nullptr, "IsADirectoryError"},
  };
  for (const Case& c : cases) {
    const fs::path link = dir_.path() / c.link;
    fs::create_symlink(c.to, link);
    auto written = write_csv_file("new", link, false);
    // Checked for refused and accepted writes alike. Renaming a staged file over the link would
    // leave a regular file here.
    EXPECT_TRUE(fs::is_symlink(link)) << c.link;
    EXPECT_EQ(fs::read_symlink(link), c.to) << c.link;
    if (c.lands != nullptr) {
      ASSERT_TRUE(written) << c.link;
      EXPECT_EQ(read_bytes(dir_.path() / c.lands), "new") << c.link;
    } else {
      ASSERT_FALSE(written) << c.link;
      Raised r = raised(written.error());
      EXPECT_EQ(r.type, c.refusal) << c.link;
      // The dangling link is told apart by its message, which names where the link leads. For the
      // folder, the exception carries the link's path as the caller gave it, not the path of
      // `folder`.
      if (r.type == "OSError")
        EXPECT_EQ(r.text, "a symbolic link to `made.csv`, which leads to no file") << c.link;
      else
        EXPECT_EQ(r.filename, link.string()) << c.link;
      EXPECT_TRUE(fs::is_empty(dir_.path() / "folder")) << c.link;
      EXPECT_FALSE(fs::exists(dir_.path() / "made.csv")) << c.link;
    }
  }
  // Links that lead round to themselves are refused, and kept.
  fs::create_symlink("loop-b.csv", dir_.path() / "loop-a.csv");
  // Each of the two links names the other, so following them never reaches a file. The error names
  // `loop-a.csv`, the one the caller passed.
  fs::create_symlink("loop-a.csv", dir_.path() / "loop-b.csv");
  auto looped = write_csv_file("new", dir_.path() / "loop-a.csv", false);
  ASSERT_FALSE(looped);
  EXPECT_EQ(raised(looped.error()).filename, (dir_.path() / "loop-a.csv").string());
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "loop-a.csv"));
  // The file a link stands for keeps its permission bits.
  EXPECT_EQ(mode_of(linked), 0600u);
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

TEST_F(CsvFiles, AFolderTheCallerNamesThroughALinkIsWrittenToAndADanglingOneIsNot) {
  fs::create_directory(dir_.path() / "elsewhere");
  fs::create_directory_symlink("elsewhere", dir_.path() / "out");
  ASSERT_TRUE(write_csv_file("A\r\n", dir_.path() / "out" / "t.csv", false));
  EXPECT_EQ(read_bytes(dir_.path() / "elsewhere" / "t.csv"), "A\r\n");
  // Looks in the real folder, where a file staged next to the target would lie.
  EXPECT_TRUE(staged_files(dir_.path() / "elsewhere").empty());
  fs::create_directory_symlink("nowhere", dir_.path() / "gone");
  auto written = write_csv_file("A\r\n", dir_.path() / "gone" / "t.csv", false);
  ASSERT_FALSE(written);
  EXPECT_EQ(raised(written.error()).type, "OSError");
  EXPECT_FALSE(fs::exists(dir_.path() / "nowhere"));
}

TEST_F(CsvFiles, ADirectoryTargetFailsAndLeavesNoStagedFile) {
  fs::path target = dir_.path() / "d.csv";
  fs::create_directory(target);
  // Content inside the directory shows that it was left as it was, not removed and made again.
  write_text(target / "inside", "x");
  auto written = write_csv_file("A\r\n", target, false);
  ASSERT_FALSE(written);
  Raised r = raised(written.error());
  EXPECT_EQ(r.type, "IsADirectoryError");
  EXPECT_EQ(r.filename, target.string());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read_bytes(target / "inside"), "x");
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

TEST_F(CsvFiles, AMissingDirectoryIsFileNotFoundNamingTheTarget) {
  fs::path target = dir_.path() / "missing" / "t.csv";
  auto written = write_csv_file("A\r\n", target, false);
  ASSERT_FALSE(written);
  Raised r = raised(written.error());
  EXPECT_EQ(r.type, "FileNotFoundError");
  EXPECT_EQ(r.filename, target.string());
  // This is Python's own wording for an OSError built from an errno, a message and a file name.
  EXPECT_EQ(r.text, "[Errno 2] No such file or directory: '" + target.string() + "'");
  EXPECT_EQ(r.text.find("(os error"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(CsvFiles, AWriteCutShortLeavesTheTargetAndNoStagedFile) {
  fs::path target = dir_.path() / "t.csv";
  write_text(target, "old content");
  // 65536 bytes against a limit of 4096, so the write cannot complete and the old target must
  // still be whole.
  std::string big(64 * 1024, 'x');
  auto written = kestro::with_file_size_limit(4096, [&] { return write_csv_file(big, target, false); });
  ASSERT_FALSE(written);
  EXPECT_EQ(raised(written.error()).type, "OSError");  // EFBIG has no subclass of its own
  EXPECT_EQ(read_bytes(target), "old content");
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

TEST_F(CsvFiles, StagedFilesAreFreshAbsoluteAndGoWhenDropped) {
  fs::path first;
  {
    auto staged = create_staging_file(dir_.path(), 0600);
    ASSERT_TRUE(staged);
    // Copied out so that the path can still be checked after the staged file's owner has gone out
    // of scope.
    first = staged->path();
    EXPECT_TRUE(first.is_absolute());
    EXPECT_TRUE(first.filename().string().starts_with(".plovik-grid-" + std::to_string(::getpid()) + "-"));
    EXPECT_TRUE(first.filename().string().ends_with(".csv.tmp"));
    EXPECT_EQ(mode_of(first), 0600u);
    // Without a given mode the file gets 0666 less the umask, 0644 here. The first staged file
    // still exists at this point, so the second needs another name.
    auto second = create_staging_file(dir_.path(), std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_NE(second->path(), first);
    EXPECT_EQ(mode_of(second->path()), 0644u);
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(staged_files(dir_.path()).empty());
}

}  // namespace
}  // namespace plovik::tables::csv_output_test
