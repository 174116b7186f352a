#include "kestro/utils/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "kestro/model/relative_path.hpp"
#include "kestro/project/kpar_error.hpp"
#include "kestro/project/paths.hpp"
#include "test_support.hpp"

namespace kestro::project {

using model::RelativePathError;

namespace {

TEST(FsIoErrorText, Variants) {
  auto enoent = IoError::from_errno(ENOENT);
  const std::string no_such = "No such file or directory (os error 2)";
  struct Case {
    FsIoError error;
    std::string expected;
    std::string debug;  // the variant's name and its fields
  } cases[] = {
      {FsIoError(FsIoError::Move{"/a/x", "/b/x", enoent}),
       "failed to move\n  `/a/x` to\n  `/b/x`:\n  " + no_such, "Move(\"/a/x\", \"/b/x\", " + no_such + ")"},
      {FsIoError(FsIoError::Seek{"/f", 42, enoent}), "failed to seek file `/f` to 42:\n  " + no_such,
       "Seek(\"/f\", 42, " + no_such + ")"},
      {FsIoError(FsIoError::MkTempDir{enoent}), "failed to create a temporary directory: " + no_such,
       "MkTempDir(" + no_such + ")"},
      {FsIoError(FsIoError::MetadataHandle{enoent}), "failed to get metadata for file: " + no_such,
       "MetadataHandle(" + no_such + ")"},
      {FsIoError(FsIoError::CreateTempFile{enoent}), "failed to create a temporary file: " + no_such,
       "CreateTempFile(" + no_such + ")"},
      {FsIoError(FsIoError::ReadFileHandle{enoent}), "failed to read file: " + no_such,
       "ReadFileHandle(" + no_such + ")"},
      {FsIoError(FsIoError::CurrentDir{enoent}), "failed to get path to current directory:\n  " + no_such,
       "CurrentDir(" + no_such + ")"},
      {FsIoError(FsIoError::OpenFile{fs::path("/x\xff" "y"), enoent}),
       "failed to open file\n  `/x\xEF\xBF\xBDy`:\n  " + no_such, "OpenFile(\"/x\xEF\xBF\xBDy\", " + no_such + ")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.expected);
    EXPECT_EQ(c.error.cause(), nullptr);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(RelativePathErrorText, NullIsQuoted) {
  RelativePathError e(RelativePathError::ContainsNull{std::string("a\0b", 3)});
  EXPECT_EQ(e.message(), "path `\"a\\0b\"` contains a NULL character");
  // Other non-printable characters, ASCII or not, as \u{hex}; printable ones as they are.
  RelativePathError controls(
      RelativePathError::ContainsNull{std::string("\0\x01\x7f\xc2\x85\xc2\xa0\xc2\xa9\xc3\xa9", 11)});
  EXPECT_EQ(controls.message(),
            "path `\"\\0\\u{1}\\u{7f}\\u{85}\\u{a0}\xc2\xa9\xc3\xa9\"` contains a NULL character");
  EXPECT_EQ(RelativePathError(RelativePathError::ContainsParent{"a/../b"}).message(),
            "path `a/../b` contains a forbidden relative component `..`");
}

TEST(ZipArchiveErrorText, Variants) {
  const zip::ZipError zip = zip::ZipError::io(IoError::custom("entry damaged"));
  struct Case {
    ZipArchiveError error;
    std::string message;
    std::string debug;
  } cases[] = {
      {ZipArchiveError::ReadArchive{"lib.kpar", zip}, "failed to parse zip archive `lib.kpar`: entry damaged",
       "ReadArchive(\"lib.kpar\", ZipError::Io(entry damaged))"},
      {ZipArchiveError::FileMeta{zip}, "failed to retrieve file from zip archive: entry damaged",
       "FileMeta(ZipError::Io(entry damaged))"},
      // The entry's name, not its zip error.
      {ZipArchiveError::NamedFileMeta{"p/a.sysml", zip}, "failed to retrieve file from zip archive: p/a.sysml",
       "NamedFileMeta(\"p/a.sysml\", ZipError::Io(entry damaged))"},
      {ZipArchiveError::InvalidPath{".project.json"},
       "zip archive path handling error: file `.project.json` in a zip archive is not contained in a directory",
       "InvalidPath(\".project.json\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.cause(), nullptr);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(Compression, Names) {
  EXPECT_EQ(parse_compression("STORED"), KparCompression::Stored);
  EXPECT_EQ(parse_compression("DEFLATED"), KparCompression::Deflated);
  EXPECT_EQ(parse_compression("ZSTD").error().message(), "Compile kestro with feature kpar-zstd to use ZSTD compression");
  EXPECT_EQ(parse_compression("zstd").error().message(), "Compression method `zstd` is invalid");
  EXPECT_EQ(parse_compression(" STORED").error().message(), "Compression method ` STORED` is invalid");
  EXPECT_EQ(parse_compression("XZ").error().debug(), "SuggestFeature { compression: \"XZ\", feature: \"kpar-xz\" }");
  EXPECT_EQ(parse_compression("xz").error().debug(), "Invalid(\"Compression method `xz` is invalid\")");
}

// A thread with a private table keeps only the standard streams and the
// descriptor it names; the process's table keeps all of its own, and what
// the thread opens or closes stays out of it.
TEST(PrivateDescriptorTable, KeepsOnlyTheNamedDescriptor) {
  TempDir dir;
  auto kept = open_path(dir.path(), O_PATH | O_DIRECTORY);
  auto other = open_path(dir.path(), O_PATH | O_DIRECTORY);
  ASSERT_TRUE(kept && other);
  auto is_open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  struct Seen {
    bool made, kept, other, stdout_open;
    int opened;  // a file opened below the kept directory
  } seen{};
  std::thread([&] {
    seen.made = use_private_descriptor_table(kept->get());
    seen.kept = is_open(kept->get());
    seen.other = is_open(other->get());
    seen.stdout_open = is_open(1);
    seen.opened = ::openat(kept->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(kept->get());
  }).join();
  ASSERT_TRUE(seen.made);
  EXPECT_TRUE(seen.kept);
  EXPECT_FALSE(seen.other);
  EXPECT_TRUE(seen.stdout_open);
  ASSERT_GE(seen.opened, 0);
  // The thread's closing did not reach the process's table.
  EXPECT_TRUE(is_open(kept->get()));
  EXPECT_TRUE(is_open(other->get()));
}

TEST(AtomicWrite, CreatesAndReplaces) {
  TempDir dir;
  auto target = dir.path() / "f.json";
  ASSERT_TRUE(write_atomic_at(target, "one"));
  EXPECT_EQ(*read_file(target), "one");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_atomic_at(target, "two"));
  EXPECT_EQ(*read_file(target), "two");
  struct stat st;
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// What writers killed midway left beside a file goes; a writer still at
// work, a link and a name the writer would not make stay.
TEST(AbandonedTemps, OnlyUnheldTemporariesOfTheFileGo) {
  TempDir dir;
  const fs::path target = dir.path() / "demo.kpar";
  write_text(dir.path() / "outside", "kept");
  const std::vector<std::string> abandoned = {"demo.kpar.tmp0123456789ab", "demo.kpar.tmpffffffffffff"};
  for (const std::string& name : abandoned) write_text(dir.path() / name, "part");
  const std::vector<std::string> others = {"demo.kpar.tmp0123", "demo.kpar.tmp0123456789AB", "other.kpar.tmp0123456789ab",
                                           "demo.kpar.tmp0123456789ab.x", "demo.kpar.tmpaaaaaaaaaaaa"};
  for (const std::string& name : others) write_text(dir.path() / name, "not a temporary of demo.kpar");
  fs::remove(dir.path() / others.back());
  fs::create_symlink(dir.path() / "outside", dir.path() / others.back());  // a link with a temporary's name
  ASSERT_EQ(::mkfifo((dir.path() / "demo.kpar.tmpbbbbbbbbbbbb").c_str(), 0600), 0);
  auto live = writer_at(target);
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->write("in the making"));

  auto tree = OwnedTree::open(dir.path());
  ASSERT_TRUE(tree);
  tree->remove_abandoned_temps(".", "demo.kpar");
  for (const std::string& name : abandoned) EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / name))) << name;
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / name))) << name;
  EXPECT_TRUE(fs::is_fifo(dir.path() / "demo.kpar.tmpbbbbbbbbbbbb"));
  EXPECT_EQ(read_bytes(dir.path() / "outside"), "kept");
  // The live writer's temporary is still there to be renamed into place.
  ASSERT_TRUE(std::move(*live).commit());
  EXPECT_EQ(read_bytes(target), "in the making");
}

// Processes forked from one parent draw temporary names of their own:
// children that each leave a writer's temporary beside one file (killed
// before committing) never run out of names, as they would if every child
// replayed the parent's sequence and met its siblings' names first.
TEST(AtomicWrite, ForkedWritersDrawDistinctTemporaries) {
  TempDir dir;
  const fs::path target = dir.path() / "env.toml";
  ASSERT_TRUE(write_atomic_at(target, "parent"));  // the parent has drawn names
  constexpr int kChildren = 17;                       // one more than a writer's attempts
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto writer = writer_at(target);
      // Gone without a destructor: the temporary stays, as a kill leaves it.
      ::_exit(writer ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i << " found no free name";
  }
  std::size_t temps = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (is_atomic_write_temp(entry.path().filename().native(), "env.toml")) ++temps;
  EXPECT_EQ(temps, std::size_t{kChildren});
}

TEST(AtomicWrite, FailureMidWriteKeepsPreviousContent) {
  TempDir dir;
  auto target = dir.path() / "index.json";
  ASSERT_TRUE(write_atomic_at(target, "previous"));
  // A file-size limit makes the write fail part-way, as a full disk would.
  auto result = with_file_size_limit(4096, [&] { return write_atomic_at(target, std::string(100000, 'x')); });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().holds<FsIoError::WriteFile>());
  EXPECT_EQ(*read_file(target), "previous");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Written straight into a staging tree: the same outcomes and error kinds as
// the atomic write, and never a second file beside the target.
TEST(DirectWrite, OutcomesAndErrorsAsTheAtomicWrite) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // the file's content first, none: absent
    ExistingFile existing;
    std::string name;        // of the target, in the directory
    std::string bytes;
    bool ok;
    bool create_error;       // else a write error, when not ok
    int code;                // the system error, when not ok
    std::string after;       // the content afterwards, when the file exists
  };
  const Case cases[] = {
      {"new file", std::nullopt, ExistingFile::Replace, "f", "one", true, false, 0, "one"},
      {"replaced", std::string("previous, longer"), ExistingFile::Replace, "f", "two", true, false, 0, "two"},
      {"kept", std::string("previous"), ExistingFile::Keep, "f", "two", false, true, EEXIST, "previous"},
      {"new file, keep", std::nullopt, ExistingFile::Keep, "f", "one", true, false, 0, "one"},
      {"missing directory", std::nullopt, ExistingFile::Replace, "no/f", "one", false, true, ENOENT, ""},
      {"too large", std::nullopt, ExistingFile::Replace, "f", std::string(100000, 'x'), false, false, EFBIG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path target = dir.path() / c.name;
    if (c.before) {
      ASSERT_TRUE(write_atomic_at(target, *c.before));
    }
    auto tree = OwnedTree::open(dir.path());
    ASSERT_TRUE(tree);
    auto result = with_file_size_limit(4096, [&] { return tree->write_directly(c.name, c.bytes, c.existing); });
    ASSERT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error().holds<FsIoError::CreateFile>(), c.create_error) << result.error().message();
      EXPECT_EQ(result.error().holds<FsIoError::WriteFile>(), !c.create_error) << result.error().message();
      EXPECT_EQ(result.error().io().code(), c.code) << result.error().message();
      EXPECT_NE(result.error().message().find(target.string()), std::string::npos) << result.error().message();
    }
    if (!c.after.empty()) {
      EXPECT_EQ(*read_file(target), c.after);
    }
    EXPECT_LE(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(AtomicWrite, StreamedPiecesLandWholeOrNotAtAll) {
  TempDir dir;
  auto target = dir.path() / "archive.kpar";
  auto files = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };
  ASSERT_TRUE(write_atomic_at(target, "previous"));
  // Pieces small and large, gathered or written straight through.
  std::string expected;
  {
    auto writer = writer_at(target, ExistingFile::Replace, 0600);
    ASSERT_TRUE(writer);
    for (std::size_t size : {1u, 70000u, 3u << 20, 5u, 1u << 20}) {
      std::string piece(size, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(writer->write(piece));
      expected += piece;
    }
    EXPECT_EQ(*read_file(target), "previous");  // nothing seen before the commit
    EXPECT_EQ(files(), 2);
    ASSERT_TRUE(std::move(*writer).commit());
  }
  EXPECT_EQ(*read_file(target), expected);
  EXPECT_EQ(files(), 1);
  // Dropped before the commit, or failing part-way: the temporary goes and
  // the previous content stays.
  {
    auto dropped = writer_at(target);
    ASSERT_TRUE(dropped && dropped->write("never seen"));
  }
  auto failed = with_file_size_limit(4096, [&]() -> std::expected<void, FsIoError> {
    auto writer = writer_at(target);
    if (!writer) return std::unexpected(std::move(writer.error()));
    for (int i = 0; i < 3; ++i)
      if (auto w = writer->write(std::string(1 << 20, 'x')); !w) return w;
    return std::move(*writer).commit();
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().holds<FsIoError::WriteFile>());
  EXPECT_EQ(*read_file(target), expected);
  EXPECT_EQ(files(), 1);
  // A file that may not be replaced is refused at the commit.
  auto keep = writer_at(target, ExistingFile::Keep);
  ASSERT_TRUE(keep && keep->write("new"));
  auto kept = std::move(*keep).commit();
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().holds<FsIoError::CreateFile>());
  EXPECT_EQ(*read_file(target), expected);
  EXPECT_EQ(files(), 1);
}

// Many rewrites of one file: each leaves the target holding exactly the
// bytes written (longer or shorter than before), with its permission bits,
// never writes into a file the writer did not put there itself (a link to
// the original keeps its bytes), keeps at most one spare beside it under a
// temporary's name, fails as the atomic write does with the previous bytes
// kept, and leaves the target alone once ended.
TEST(FileRewrites, EachWriteReplacesTheTargetWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "env.toml";
  const fs::path link = dir.path() / "link.toml";
  ASSERT_TRUE(write_atomic_at(target, "original"));
  ::chmod(target.c_str(), 0640);
  ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
  auto others = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path() != target && entry.path() != link) names.push_back(entry.path().filename().string());
    return names;
  };
  std::set<ino_t> inodes;  // the files the target has been: two, not one per write
  auto tree = OwnedTree::open(dir.path());
  ASSERT_TRUE(tree);
  {
    FileRewrites rewrites(tree->dir(), "env.toml", target);
    for (std::string text : {"one", "second, longer", "3", "fourth: longer than any before", "", "sixth"}) {
      ASSERT_TRUE(rewrites.write(text)) << text;
      EXPECT_EQ(*read_file(target), text);
      struct stat st;
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0640u) << text;
      EXPECT_EQ(st.st_nlink, 1u) << text;
      inodes.insert(st.st_ino);
      EXPECT_EQ(*read_file(link), "original") << text;
      const auto spares = others();
      ASSERT_LE(spares.size(), 1u);
      for (const std::string& name : spares) EXPECT_TRUE(is_atomic_write_temp(name, "env.toml")) << name;
    }
    EXPECT_EQ(inodes.size(), 2u);
    auto failed = with_file_size_limit(4096, [&] { return rewrites.write(std::string(100000, 'x')); });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().holds<FsIoError::WriteFile>());
    EXPECT_EQ(*read_file(target), "sixth");
    ASSERT_TRUE(rewrites.write("after the failure"));
    ASSERT_TRUE(rewrites.write("and again"));
    EXPECT_EQ(*read_file(target), "and again");
  }
  EXPECT_TRUE(others().empty());
  EXPECT_EQ(*read_file(target), "and again");
  EXPECT_EQ(*read_file(link), "original");
}

// A reader that holds the target or the spare open across rewrites keeps
// reading the bytes it opened: the file it holds is never written over,
// whether the file system proves who holds a file (leases) or not (stood in
// for by a proof that always fails as such a file system's does). The target
// holds each write's bytes; at most one spare stands beside it. With no
// reader and leases, the target takes turns between two files; without
// leases, once the spare's sole use cannot be proven, no spare is kept.
TEST(FileRewrites, AReaderKeepsTheFileItHolds) {
  enum class Holder { None, Target, Spare };
  struct Case {
    const char* name;
    Holder holder;
    FileRewrites::SoleOpenCheck sole_open;
  };
  const FileRewrites::SoleOpenCheck no_leases = [](int) { return EINVAL; };
  const Case cases[] = {
      {"no reader", Holder::None, check_sole_open},
      {"a reader of the target", Holder::Target, check_sole_open},
      {"a reader of the spare by its name", Holder::Spare, check_sole_open},
      {"no reader, no leases", Holder::None, no_leases},
      {"a reader of the target, no leases", Holder::Target, no_leases},
      {"a reader of the spare by its name, no leases", Holder::Spare, no_leases},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "env.toml";
    ASSERT_TRUE(write_atomic_at(target, "original"));
    auto spares = [&] {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path() != target) found.push_back(entry.path());
      return found;
    };
    auto inode = [](const fs::path& path) {
      struct stat st;
      return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    auto tree = OwnedTree::open(dir.path());
    ASSERT_TRUE(tree);
    FileRewrites rewrites(tree->dir(), "env.toml", target, c.sole_open);
    ASSERT_TRUE(rewrites.write("first"));
    ASSERT_TRUE(rewrites.write("second"));  // a spare beside the target from here on
    const std::vector<fs::path> spare = spares();
    ASSERT_EQ(spare.size(), 1u);
    UniqueFd held;
    std::string held_bytes;
    if (c.holder != Holder::None) {
      const fs::path& path = c.holder == Holder::Target ? target : spare.front();
      held = *open_path(path, O_RDONLY);
      held_bytes = *read_file(path);
    }
    std::set<ino_t> inodes = {inode(target)};
    bool no_spare_once_refused = true;
    for (std::string text : {"third", "fourth, longer than the rest", "5", "sixth", "seventh"}) {
      ASSERT_TRUE(rewrites.write(text)) << text;
      EXPECT_EQ(*read_file(target), text);
      inodes.insert(inode(target));
      const auto now = spares();
      ASSERT_LE(now.size(), 1u) << text;
      for (const fs::path& path : now) EXPECT_TRUE(is_atomic_write_temp(path.filename().string(), "env.toml"));
      if (c.sole_open == no_leases && !now.empty()) no_spare_once_refused = false;
      if (held) {
        char buffer[64];
        const ssize_t n = ::pread(held.get(), buffer, sizeof buffer, 0);
        EXPECT_EQ(std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n)), held_bytes) << text;
      }
    }
    EXPECT_TRUE(no_spare_once_refused);
    if (c.holder == Holder::None && c.sole_open == check_sole_open) {
      EXPECT_EQ(inodes.size(), 2u);
    }
  }
}

TEST(ReadFile, Errors) {
  auto r = read_file("/nonexistent/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to open file\n  `/nonexistent/x`:\n  No such file or directory (os error 2)");
  TempDir dir;
  auto r2 = read_file(dir.path());
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().holds<FsIoError::ReadFile>());
}

}  // namespace
}  // namespace kestro::project

namespace kestro::project::fs_test {
namespace {

TEST(PathsWithNul, AreRefusedNotShortened) {
  TempDir dir;
  write_text(dir.path() / "a", "content of a");
  std::string with_nul = (dir.path() / "a").string() + std::string("\0b", 2);
  auto read = read_file(with_nul);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().ends_with("file name contained an unexpected NUL byte"));
  auto write = write_atomic_at(with_nul, "x");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().holds<FsIoError::CreateFile>());
  EXPECT_EQ(*read_file(dir.path() / "a"), "content of a");
  struct stat st;
  EXPECT_FALSE(stat_path(with_nul, st));
}

}  // namespace
}  // namespace kestro::project::fs_test
