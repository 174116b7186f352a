// The file helpers against what a directory can hold besides plain files:
// links, FIFOs, devices, huge sparse files, and a refused fchmod.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <optional>
#include <thread>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/owned_tree.hpp"
#include "test_support.hpp"

namespace kestro::fs_links_test {
namespace {

static_assert(std::is_same_v<decltype(locate_path(""))::value_type, UniqueFd>);
static_assert(!std::is_copy_constructible_v<UniqueFd> && std::is_nothrow_move_constructible_v<UniqueFd>);

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, OwnsOneDescriptor) {
  TempDir dir;
  write_text(dir.path() / "f", "x");
  int raw = -1;
  {
    auto opened = open_path(dir.path() / "f", O_RDONLY);
    ASSERT_TRUE(opened);
    raw = opened->get();
    UniqueFd moved = std::move(*opened);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));  // closed with its owner
  UniqueFd owner = std::move(*open_path(dir.path() / "f", O_RDONLY));
  raw = owner.release();
  EXPECT_FALSE(owner);
  owner = UniqueFd();
  EXPECT_TRUE(is_open(raw));  // released: the caller's to close
  owner.reset(raw);
  owner.reset();
  EXPECT_FALSE(is_open(raw));
}

mode_t mode_of(const fs::path& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The first symbolic link on the way from a root down a relative path,
// found without following any; the last component only when asked.
TEST(FirstLinkBelow, NamesTheFirstLinkOnTheWay) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "real" / "deeper");
  fs::create_directory_symlink(dir.path(), root / "out");
  fs::create_directory_symlink(dir.path(), root / "real" / "last");
  write_text(root / "file", "x");
  struct Case {
    std::string relative;
    bool including_last;
    std::optional<fs::path> link;
  };
  const Case cases[] = {
      {"real/deeper/x", false, std::nullopt},
      {"out/x", false, root / "out"},
      {"out", false, std::nullopt},
      {"out", true, root / "out"},
      {"real/last", false, std::nullopt},
      {"real/last", true, root / "real" / "last"},
      {"./real//last/x/y", false, root / "real" / "last"},
      {"missing/out/x", false, std::nullopt},
      {"file/out/x", false, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(first_link_below(root, c.relative, c.including_last), c.link);
  }
}

// A file written through the owned tree replaces a link found at its path: what the link leads
// to is never written, and no temporary is left.
TEST(AtomicWrite, ReplacingALinkLeavesWhatItLeadsTo) {
  struct Case {
    const char* name;
    const char* link_to;
  } cases[] = {{"link to a file", "real/target.json"},
               {"dangling link", "real/absent.json"},
               {"link to a directory", "real"}};
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.path() / "real/target.json", "previous");
    fs::create_symlink(c.link_to, dir.path() / "link");
    ASSERT_TRUE(write_atomic_at(dir.path() / "link", "new bytes")) << c.name;
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link")) << c.name;
    EXPECT_EQ(*read_file(dir.path() / "link"), "new bytes") << c.name;
    EXPECT_EQ(*read_file(dir.path() / "real/target.json"), "previous") << c.name;
    EXPECT_EQ(entries(dir.path() / "real"), 1u) << c.name;
    EXPECT_EQ(entries(dir.path()), 2u) << c.name;

    // Where nothing may be replaced, the link itself is what exists.
    fs::remove(dir.path() / "link");
    fs::create_symlink(c.link_to, dir.path() / "link");
    auto kept = write_atomic_at(dir.path() / "link", "new", ExistingFile::Keep);
    ASSERT_FALSE(kept) << c.name;
    EXPECT_EQ(kept.error().io().code(), EEXIST) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link")) << c.name;
    EXPECT_EQ(entries(dir.path()), 2u) << c.name;
  }
}

// A link at the target is what exists there, dangling or not: it is never
// followed.
TEST(AtomicWrite, KeepRefusesAnExistingTargetAtTheRename) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> make;
    bool exists;
  } cases[] = {
      {"absent", [](const fs::path&) {}, false},
      {"file", [](const fs::path& t) { write_text(t, "previous"); }, true},
      {"directory", [](const fs::path& t) { fs::create_directory(t); }, true},
      {"link to a file",
       [](const fs::path& t) {
         write_text(t.parent_path() / "other", "previous");
         fs::create_symlink("other", t);
       },
       true},
      {"dangling link", [](const fs::path& t) { fs::create_symlink("other", t); }, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto target = dir.path() / "t";
    c.make(target);
    std::size_t before = entries(dir.path());
    auto r = write_atomic_at(target, "new", ExistingFile::Keep);
    if (c.exists) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().holds<FsIoError::CreateFile>()) << c.name;
      EXPECT_EQ(r.error().io().code(), EEXIST) << c.name;
      EXPECT_EQ(entries(dir.path()), before) << c.name;  // the temporary is gone
      if (fs::is_regular_file(target)) {
        EXPECT_EQ(*read_file(target), "previous") << c.name;
      }
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*read_file(target), "new") << c.name;
    }
  }
}

// Makes every later fchmod(2) of this process fail with EPERM.
bool refuse_fchmod() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(AtomicWrite, FailedModeCopyFailsTheWrite) {
  // A replaced file whose permission bits cannot be carried over is not
  // replaced by one with other bits.
  TempDir dir;
  auto target = dir.path() / "t.json";
  write_text(target, "previous");
  ::chmod(target.c_str(), 0640);
  int status = run_in_child([&] {
    if (!refuse_fchmod()) return 2;
    auto r = write_atomic_at(target, "new");
    if (r) return 3;
    return r.error().holds<FsIoError::WriteFile>() && r.error().io().code() == EPERM ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(*read_file(target), "previous");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(OpenForReading, RefusesWhatIsNoRecord) {
  TempDir dir;
  auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  auto sparse = dir.path() / "sparse";
  {
    UniqueFd f = std::move(*open_path(sparse, O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::ftruncate(f.get(), static_cast<off_t>(kMaxDocumentFileSize + 1)), 0);
  }
  write_text(dir.path() / "plain", "{}");
  fs::create_directory(dir.path() / "dir");
  struct Case {
    const char* name;
    const char* error;  // null: opened
  } cases[] = {
      {"fifo", "not a regular file"},
      {"zero", "not a regular file"},
      {"sparse", "file too large"},
      {"plain", nullptr},
      {"dir", nullptr},  // reading it fails, as reading a directory does
  };
  // In a child with an alarm, so that an opening that waits fails the test
  // instead of hanging it.
  for (const auto& c : cases) {
    int status = run_in_child([&] {
      ::alarm(10);
      auto opened = open_for_reading(dir.path() / c.name, kMaxDocumentFileSize);
      if (!c.error) return opened && (::fcntl(opened->get(), F_GETFL) & O_NONBLOCK) == 0 ? 0 : 1;
      if (opened) return 2;
      return opened.error().holds<FsIoError::ReadFile>() && opened.error().io().message() == c.error ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << c.name;
  }
  // A file that grows past the bound while it is read.
  UniqueFd zero = std::move(*open_path("/dev/zero", O_RDONLY));
  auto content = read_fd(zero.get(), 1 << 20);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message(), "file too large");
}

// The one whole-file read, by path and below an owned tree: a FIFO, a
// device, a directory and a file past the limit each fail at once with
// ReadFile naming the file and what it is.
TEST(ReadFile, RefusesWhatIsNoRegularFileOfBoundedSize) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_directory(dir.path() / "dir");
  write_text(dir.path() / "large", std::string(100, 'x'));
  write_text(dir.path() / "plain", "{}");
  struct Case {
    const char* name;
    const char* error;  // null: read
    bool by_path_only;  // below a tree the link is refused as a link
  } cases[] = {
      {"fifo", "not a regular file (a FIFO)", false},
      {"zero", "not a regular file (a character device)", true},
      {"dir", "Is a directory (os error 21)", false},
      {"large", "file too large", false},
      {"plain", nullptr, false},
  };
  auto tree = OwnedTree::open(dir.path());
  ASSERT_TRUE(tree);
  for (const auto& c : cases) {
    for (bool below_tree : {false, true}) {
      if (below_tree && c.by_path_only) continue;
      // In a child with an alarm: a read that waits fails instead of hanging.
      int status = run_in_child([&] {
        ::alarm(10);
        auto read = below_tree ? tree->read_file(c.name, 99) : read_file(dir.path() / c.name, 99);
        if (!c.error) return read && *read == "{}" ? 0 : 1;
        if (read) return 2;
        if (!read.error().holds<FsIoError::ReadFile>() || read.error().io().message() != c.error) return 3;
        return read.error().message().find((dir.path() / c.name).string()) != std::string::npos ? 0 : 4;
      });
      EXPECT_EQ(status, 0) << c.name << (below_tree ? " below the tree" : " by path");
    }
  }
}

// The kernel's pseudo-files (a process's environment, command line, memory
// map) hold no project's file: each is refused by the one read, by path,
// through a link, and as an opened descriptor, with ReadFile naming the
// path, and nothing of what it holds in the error. The kernel's own reads
// take them.
TEST(ReadFile, RefusesTheKernelsPseudoFiles) {
  TempDir dir;
  fs::create_symlink("/proc/self/environ", dir.path() / "env.toml");
  const std::string refused = "not a regular file (a pseudo-file of the kernel)";
  for (const fs::path& path : {fs::path("/proc/self/environ"), fs::path("/proc/self/cmdline"),
                              fs::path("/proc/self/maps"), dir.path() / "env.toml"}) {
    auto by_path = read_file(path, kMaxRecordFileSize);
    ASSERT_FALSE(by_path) << path;
    EXPECT_TRUE(by_path.error().holds<FsIoError::ReadFile>()) << path;
    EXPECT_EQ(by_path.error().message(), fmt::format("failed to read file\n  `{}`:\n  {}", path.string(), refused));
    auto opened = open_for_reading(path, kMaxRecordFileSize);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().io().message(), refused) << path;
    auto held = open_path(path, O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(held) << path;
    auto by_descriptor = read_opened_file(std::move(*held), path, kMaxRecordFileSize);
    ASSERT_FALSE(by_descriptor) << path;
    EXPECT_EQ(by_descriptor.error().io().message(), refused) << path;
  }
  auto kernel = read_kernel_file("/proc/self/cmdline", kMaxRecordFileSize);
  ASSERT_TRUE(kernel) << kernel.error().message();
  EXPECT_FALSE(kernel->empty());
}

// What a path names is known before it is opened for reading: a FIFO (or a
// link to one) is refused without an open of it, which inotify would see;
// a regular file is opened and read once. The reopening goes through the
// calling thread's own descriptor, also in a thread with a table of its own.
TEST(ReadFile, LearnsTheKindBeforeOpening) {
  TempDir dir;
  auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.path() / "link");
  write_text(dir.path() / "plain", "{}");
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(watch.get(), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), fifo.c_str(), IN_OPEN), 0);
  ASSERT_GE(::inotify_add_watch(watch.get(), (dir.path() / "plain").c_str(), IN_OPEN), 0);
  auto opens = [&] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n; ++count) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  };
  for (const char* name : {"fifo", "link"}) {
    EXPECT_FALSE(read_file(dir.path() / name, 99)) << name;
    EXPECT_FALSE(open_for_reading(dir.path() / name, 99)) << name;
  }
  EXPECT_EQ(opens(), 0);
  EXPECT_EQ(read_file(dir.path() / "plain", 99).value_or("failed"), "{}");
  EXPECT_EQ(opens(), 1);
  // An open of the FIFO is seen.
  UniqueFd reader = std::move(*open_path(fifo, O_RDONLY | O_NONBLOCK));
  EXPECT_EQ(opens(), 1);
  std::string in_thread;
  std::thread([&] {
    if (!use_private_descriptor_table(-1)) return;
    in_thread = read_file(dir.path() / "plain", 99).value_or("failed");
  }).join();
  EXPECT_TRUE(in_thread.empty() || in_thread == "{}") << in_thread;
}

// One string read into in turn: each read leaves exactly that file's bytes,
// whatever the string held before, and reuses its storage when it is large
// enough.
TEST(ReadFdInto, ReplacesTheContentAndReusesTheStorage) {
  TempDir dir;
  const std::string large(200000, 'x');
  const std::string piped = std::string(70000, 'p') + "end";  // past the first 64 KiB of an unsized read
  write_text(dir.path() / "large", large);
  write_text(dir.path() / "small", "ab");
  write_text(dir.path() / "empty", "");
  struct Case {
    const char* name;  // null: `piped` through a pipe
    const std::string& expected;
    bool same_storage;  // the string already had room
  };
  const std::string small = "ab";
  const std::string empty;
  const Case cases[] = {
      {"small", small, false}, {"large", large, false}, {"small", small, true},
      {"empty", empty, true},  {nullptr, piped, true},  {"large", large, true},
  };
  std::string text;
  for (const auto& c : cases) {
    const char* before = text.data();
    UniqueFd fd;
    if (c.name != nullptr) {
      fd = std::move(*open_path(dir.path() / c.name, O_RDONLY));
    } else {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      UniqueFd writer(ends[1]);
      fd = UniqueFd(ends[0]);
      ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 0);  // room for all of it, unread
      ASSERT_TRUE(write_all(ends[1], piped));
    }
    ASSERT_TRUE(read_fd_into(fd.get(), text)) << (c.name ? c.name : "pipe");
    EXPECT_EQ(text, c.expected) << (c.name ? c.name : "pipe");
    if (c.same_storage) {
      EXPECT_EQ(text.data(), before) << (c.name ? c.name : "pipe");
    }
  }
  // A failed read leaves an error, as read_fd's does.
  UniqueFd zero = std::move(*open_path("/dev/zero", O_RDONLY));
  auto read = read_fd_into(zero.get(), text, 1 << 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "file too large");
}

// A size the caller asked before the read is a hint: a file that has grown
// or shrunk since is still read whole, neither cut at the old size nor
// padded to it.
TEST(ReadFdInto, ReadsTheWholeFileWhateverTheSizeAskedBefore) {
  TempDir dir;
  const std::string content = "0123456789";
  write_text(dir.path() / "file", content);
  UniqueFd fd = std::move(*open_path(dir.path() / "file", O_RDONLY));
  struct ::stat st;
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  for (const ::off_t asked : {::off_t{10}, ::off_t{3}, ::off_t{9}, ::off_t{11}, ::off_t{64}}) {
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    struct ::stat known = st;
    known.st_size = asked;
    std::string text = "old";
    ASSERT_TRUE(read_fd_into(fd.get(), text, 1 << 10, known)) << asked;
    EXPECT_EQ(text, content) << asked;
  }
}

}  // namespace
}  // namespace kestro::fs_links_test
