/*
 * Runs `write_source` of a `LocalSrcProject` against real temporary directories and compares the
 * bytes on disk, or the exact error text, with what is expected. The content comes from a
 * `SourceReader`: `BytesSourceReader` for plain text, or `ScriptedReader` where interrupted reads,
 * small pieces or a failing read matter. The failure tests also look at what a failed write leaves
 * behind. Several cases depend on the kernel's own answers, such as a file size limit or
 * permission bits, so they arrange that state around the call.
 */
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kestro/project/local_src.hpp"
#include "kestro/project/record_files.hpp"
#include "test_support.hpp"

namespace kestro::project::local_src_write_test {
namespace {

namespace fs = std::filesystem;

// Yields `bytes` in pieces, with an interrupted read before each piece,
// then fails (when `fail_after` is set) or ends.
class ScriptedReader : public SourceReader {
 public:
  ScriptedReader(std::string bytes, bool fail_after) : bytes_(std::move(bytes)), fail_after_(fail_after) {}
  std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
    // The flag flips on every call, so the first, third, fifth call and so on fail with EINTR and
    // the ones between deliver data, the end or EIO. A writer that treated EINTR as fatal would
    // fail each test that uses this reader.
    interrupted_ = !interrupted_;
    if (interrupted_) return std::unexpected(IoError::from_errno(EINTR));
    if (pos_ == bytes_.size()) {
      // The failure comes only after the last byte was handed out, so the writer has received the
      // whole content by then.
      if (fail_after_) return std::unexpected(IoError::from_errno(EIO));
      return 0;
    }
    // The cap of 5000 keeps pieces out of step with a larger power-of-two buffer. With 24593 bytes
    // and room for 5000 or more, the pieces are four of 5000 and one of 4593.
    const std::size_t n = std::min<std::size_t>({buffer.size(), bytes_.size() - pos_, 5000});
    std::copy_n(bytes_.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  bool fail_after_;
  bool interrupted_ = false;
  std::size_t pos_ = 0;
};

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The letters repeat every 23 bytes, a period that divides neither 5000 nor 8192. A piece that
  // is lost, doubled or out of place shifts the letters (5000 % 23 is 9, 8192 % 23 is 4) and shows
  // up in the comparison.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 23);
  return out;
}

TEST(LocalSrcWriteSource, WritesCreatesAndReplaces) {
  TempDir tmp;
  const LocalSrcProject project(tmp.path() / "proj");
  const std::string big = pattern(3 * 8192 + 17);
  ScriptedReader reader(big, false);
  // The path is resolved as text: `.` and the doubled slash vanish and `b/..` cancels, which
  // leaves `a/c/file.sysml`. The test creates neither `proj` nor the directories below it, so the
  // write has to.
  ASSERT_TRUE(project.write_source("./a//b/../c/file.sysml", reader));
  EXPECT_EQ(read_bytes(tmp.path() / "proj/a/c/file.sysml"), big);

  // The second content is far shorter than the first, so a file that was overwritten without being
  // cut would still end in old bytes.
  BytesSourceReader shorter("short");
  ASSERT_TRUE(project.write_source("a/c/file.sysml", shorter));
  EXPECT_EQ(read_bytes(tmp.path() / "proj/a/c/file.sysml"), "short");
}

// A project whose root its maker holds open is written through that
// descriptor: what the root's path names meanwhile (here a link to
// elsewhere) is never looked at.
TEST(LocalSrcWriteSource, AHeldRootIsWrittenThroughItsDescriptor) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "tree");
  fs::create_directories(tmp.path() / "elsewhere");
  LocalSrcProject project(tmp.path() / "tree");
  // The tree has to be opened before the rename below, because an open descriptor follows the
  // directory to its new name `moved`.
  auto held = OwnedTree::open(tmp.path() / "tree");
  ASSERT_TRUE(held);
  project.held_root = std::make_shared<const OwnedTree>(std::move(*held));
  fs::rename(tmp.path() / "tree", tmp.path() / "moved");
  // A relative link target is resolved from the directory holding the link, so `tree` now leads to
  // the sibling `elsewhere`. A write that went by path would land there and break the emptiness
  // check at the end.
  fs::create_directory_symlink("elsewhere", tmp.path() / "tree");
  BytesSourceReader reader("package P;\n");
  ASSERT_TRUE(project.write_source("src/p.sysml", reader));
  // Record files take a separate function, which must go through the held root just as sources do.
  ASSERT_TRUE(write_record_bytes(project, ".project.json", "{}", ExistingFile::Replace, Durability::Unflushed,
                                 RecordWrite::IntoPrivateTree));
  EXPECT_EQ(read_bytes(tmp.path() / "moved/src/p.sysml"), "package P;\n");
  EXPECT_EQ(read_bytes(tmp.path() / "moved/.project.json"), "{}");
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
}

TEST(LocalSrcWriteSource, Failures) {
  TempDir tmp;
  const fs::path root = tmp.path() / "proj";
  write_text(root / "plain", "x");
  fs::create_directories(root / "dir");
  const LocalSrcProject project(root);
  // The first three rows are refused for the path itself. In the others the file system objects:
  // `plain` is a file where a directory is needed, `dir` is a directory where a file is needed,
  // and the empty path names the root itself.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"../x", "path `../x` is unsafe: path attempts to escape original path"},
      {"a/../../x", "path `a/../../x` is unsafe: path attempts to escape original path"},
      {"/etc/passwd", "path `/etc/passwd` is absolute"},
      {"plain/x", fmt::format("failed to create directory\n  `{}/plain`:\n  Not a directory (os error 20)", root.string())},
      {"dir", fmt::format("failed to create file\n  `{}/dir`:\n  Is a directory (os error 21)", root.string())},
      {"", fmt::format("failed to create file\n  `{}`:\n  Is a directory (os error 21)", root.string())},
  };
  for (const Case& c : cases) {
    BytesSourceReader reader("content");
    auto r = project.write_source(c.path, reader);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.message) << c.path;
  }
  // This is where `../x` would have landed, next to the project root.
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
}

// A reader that fails midway is reported on the file written, which keeps
// what it got.
TEST(LocalSrcWriteSource, ReadFailureIsAWriteFailureOfTheTarget) {
  TempDir tmp;
  const LocalSrcProject project(tmp.path());
  ScriptedReader reader("partial", true);
  auto r = project.write_source("f.txt", reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("failed to write file\n  `{}/f.txt`:\n  Input/output error (os error 5)",
                                             tmp.path().string()));
  EXPECT_EQ(read_bytes(tmp.path() / "f.txt"), "partial");
}

// A write that the file system refuses part-way, as on a full disk.
TEST(LocalSrcWriteSource, WriteFailureNamesTheTarget) {
  TempDir tmp;
  const LocalSrcProject project(tmp.path());
  // The limit cuts the file at 10000 of the 30000 bytes, and a further write at the limit fails
  // with EFBIG. The bytes before the limit stay in the file, as the size check below shows.
  auto r = with_file_size_limit(10000, [&] {
    ScriptedReader reader(pattern(30000), false);
    return project.write_source("big.bin", reader);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("failed to write file\n  `{}/big.bin`:\n  File too large (os error 27)",
                                             tmp.path().string()));
  EXPECT_EQ(fs::file_size(tmp.path() / "big.bin"), 10000U);
}

// In a directory made read-only the file cannot be created; an existing
// file there is still replaced.
TEST(LocalSrcWriteSource, ReadOnlyDirectory) {
  TempDir tmp;
  const fs::path root = tmp.path() / "ro";
  // The file must exist before the directory loses its write bits, since mode 0555 forbids new
  // entries. Replacing it needs write permission on the file alone, which 0666 gives to other
  // users.
  write_text(root / "kept.txt", "old");
  ::chmod(root.c_str(), 0555);
  ::chmod((root / "kept.txt").c_str(), 0666);
  // The other user has to pass through the temporary directory to reach `root`.
  fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
  if (auto why = second_user_cannot(SecondUserNeeds::Reach, root)) GTEST_SKIP() << *why;
  const std::string expected =
      fmt::format("failed to create file\n  `{}/new.txt`:\n  Permission denied (os error 13)", root.string());
  // Root is not bound by permission bits, so the check runs without privileges. The result tells
  // which step went wrong: 1 for the refused creation, 2 for the replacement, 3 for the content
  // read back.
  EXPECT_EQ(run_unprivileged([&] {
              const LocalSrcProject project(root);
              BytesSourceReader fresh("new");
              auto r = project.write_source("new.txt", fresh);
              if (r || r.error().message() != expected) return 1;
              BytesSourceReader replacement("new");
              if (!project.write_source("kept.txt", replacement)) return 2;
              return read_bytes(root / "kept.txt") == "new" ? 0 : 3;
            }),
            0);
}

}  // namespace
}  // namespace kestro::project::local_src_write_test
