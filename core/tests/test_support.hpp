// Helpers shared by the C++ tests.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kestro/utils/owned_tree.hpp"

// Whether this program runs under AddressSanitizer (g++ and clang say so
// differently).
#if defined(__SANITIZE_ADDRESS__)
#define KESTRO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRO_TEST_ASAN 1
#endif
#endif

namespace kestro {

// The file `target` written atomically through an owned tree opened on its
// directory, the one way the product writes.
inline std::expected<void, FsIoError> write_atomic_at(const std::filesystem::path& target, std::string_view bytes,
                                                      ExistingFile existing = ExistingFile::Replace) {
  auto tree = OwnedTree::open(target.parent_path());
  if (!tree) return std::unexpected(std::move(tree.error()));
  return tree->write_atomic(target.filename(), bytes, existing);
}

// The same as a writer that takes the bytes in pieces.
inline std::expected<AtomicFileWriter, FsIoError> writer_at(const std::filesystem::path& target,
                                                            ExistingFile existing = ExistingFile::Replace,
                                                            unsigned mode = 0666,
                                                            Durability durability = Durability::Stable) {
  auto tree = OwnedTree::open(target.parent_path());
  if (!tree) return std::unexpected(std::move(tree.error()));
  return tree->writer(target.filename(), existing, mode, durability);
}

// Whether an error sum holds the variant V: a column of expected variants in
// a table of cases, as `HoldsCheck<E> expected = holds<E::Name>`.
template <typename E>
using HoldsCheck = bool (*)(const E&);
template <typename V, typename E>
bool holds(const E& error) {
  return error.template holds<V>();
}

// A fresh directory under the system's temporary area, removed with all it
// holds on scope exit. When it cannot be made the constructor throws with the
// reason (a test fails with that text, never runs on a bad path); when it
// cannot be removed, directories the test locked are opened and removal is
// tried again, and what still stays is reported on standard error.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
      // The variable the standard library took the directory from, in its order.
      std::string where = "`/tmp`";
      for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char* value = ::getenv(name)) {
          where = "`" + std::string(value) + "` ($" + name + ")";
          break;
        }
      throw std::runtime_error("cannot make a temporary directory under " + where + ": " + ec.message());
    }
    std::string tmpl = (base / "kestro-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary directory `" + tmpl + "`: " + std::strerror(errno));
    path_ = tmpl;
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (!ec) return;
    // Directories a test left without write or search rights.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    ec.clear();
    fs::remove_all(path_, ec);
    if (ec) std::fprintf(stderr, "warning: temporary directory `%s` left behind: %s\n", path_.c_str(), ec.message().c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets environment variables for one scope (nullopt unsets) and restores
// them after.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      set(k, v);
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) set(k, v);
  }

 private:
  static void set(const std::string& k, const std::optional<std::string>& v) {
    if (v)
      ::setenv(k.c_str(), v->c_str(), 1);
    else
      ::unsetenv(k.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Points the system's temporary area ($TMPDIR) at a fresh directory for its
// lifetime, so that the directories code under test creates can be counted.
class ScopedTmpdir {
 public:
  ScopedTmpdir() = default;
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()), {}));
  }
  // The directories alone (a temporary directory's owner mark beside it is
  // a file).
  std::size_t directories() const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) n += entry.is_directory() ? 1 : 0;
    return n;
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_{{{"TMPDIR", dir_.path().string()}}};
};

// Runs `body` in a forked child and returns its exit status; 126 when the
// child was killed, 127 when an exception left `body` (the child never
// returns into the test runner).
inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 127;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

// Runs `body` with files limited to `bytes` (a write past it fails with
// EFBIG, as on a full disk) and returns its result; the limit is lifted after.
template <typename Body>
auto with_file_size_limit(rlim_t bytes, Body&& body) {
  struct rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {bytes, old.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto result = body();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  return result;
}

// The user a test runs code as to meet permission failures when it runs as
// root (root may read and write anything): nobody.
inline constexpr uid_t kUnprivilegedUser = 65534;

// What a body run by `run_unprivileged` came to: its own result, or what
// kept it from one. Compares with a status and prints as what happened, so
// that a failing `EXPECT_EQ(run_unprivileged(...), 0)` says why.
struct UnprivilegedRun {
  int status = 0;       // the body's result; 125, 126, 127 when `failure` says why there is none
  std::string failure;  // empty when the body returned

  friend bool operator==(const UnprivilegedRun& run, int expected) { return run.status == expected; }
  friend std::ostream& operator<<(std::ostream& out, const UnprivilegedRun& run) {
    if (run.failure.empty()) return out << "the body returned " << run.status;
    return out << run.status << ": " << run.failure;
  }
};

// Runs `body` in a child process without privileges (as nobody when the
// tests run as root, as the current user otherwise) and returns its result,
// so that permission failures are real even under a root CI. Where nobody
// cannot reach the test's files the test skips (`second_user_cannot`).
inline UnprivilegedRun run_unprivileged(const std::function<int()>& body) {
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) return {125, std::string("cannot make a pipe: ") + std::strerror(errno)};
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(told[0]);
    ::close(told[1]);
    return {125, std::string("cannot fork: ") + std::strerror(error)};
  }
  if (pid == 0) {
    ::close(told[0]);
    const auto tell = [&](const std::string& text) { (void)!::write(told[1], text.data(), text.size()); };
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedUser) != 0 || ::setuid(kUnprivilegedUser) != 0)) {
      tell("cannot become user " + std::to_string(kUnprivilegedUser) + ": " + std::strerror(errno));
      ::_exit(125);
    }
    int code = 127;
    try {
      code = body();
    } catch (const std::exception& e) {
      tell(std::string("an exception left the body: ") + e.what());
    } catch (...) {
      tell("an exception of an unknown type left the body");
    }
    ::_exit(code);
  }
  ::close(told[1]);
  UnprivilegedRun run;
  char buffer[512];
  for (ssize_t n; (n = ::read(told[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) run.failure.append(buffer, static_cast<std::size_t>(n));
  ::close(told[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    run.status = 126;
    run.failure = std::string("killed by signal ") + ::strsignal(WTERMSIG(status));
  } else {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

// What the second user (the one `run_unprivileged` runs as) needs of a
// test's directory: to reach what lies in it, or to make entries in it too.
enum class SecondUserNeeds { Reach, Write };

// Why the second user cannot do what it needs in `dir`, or nothing when it
// can. A test that needs it skips with this reason where it cannot (a
// temporary area only root may enter or write in, say):
//   if (auto why = second_user_cannot(SecondUserNeeds::Reach, dir)) GTEST_SKIP() << *why;
inline std::optional<std::string> second_user_cannot(SecondUserNeeds need, const std::filesystem::path& dir) {
  const int mode = need == SecondUserNeeds::Write ? W_OK | X_OK : X_OK;
  const UnprivilegedRun run = run_unprivileged([&] { return ::access(dir.c_str(), mode) == 0 ? 0 : errno; });
  if (run.status == 0) return std::nullopt;
  const std::string user = ::geteuid() == 0 ? "user " + std::to_string(kUnprivilegedUser) : "this user";
  return "the test needs a second user, and " + user + " cannot " +
         (need == SecondUserNeeds::Write ? "write in `" : "reach `") + dir.string() +
         "`: " + (run.failure.empty() ? std::strerror(run.status) : run.failure);
}

// Runs `body` in a child process whose address space may grow by at most
// `extra_bytes` beyond what it holds when it starts, so that an oversized
// allocation fails for real; returns the child's result as run_in_child.
inline int run_with_memory_limit(std::uint64_t extra_bytes, const std::function<int()>& body) {
  return run_in_child([&] {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    if (pages <= 0) return 125;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + extra_bytes;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 125;
    return body();
  });
}

// Everything a reader (anything with `read(span) -> expected<size_t, ...>`)
// yields, up to its end or first failure.
template <typename Reader>
std::string read_to_end(Reader& reader) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = reader.read(buffer);
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

// open(2) of `path` with any flags, for a test's own files and devices (the
// product opens by path only to locate or to read).
inline std::expected<UniqueFd, IoError> open_path(const std::filesystem::path& path, int flags, unsigned mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(IoError::last());
  return UniqueFd(fd);
}

// Writes `text` to `path`, making its parent directories.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory on a file system other than the one `here` is on (a
// tmpfs at /dev/shm), or nothing when the machine has no second one at hand.
// The caller removes it.
inline std::optional<std::filesystem::path> other_file_system_dir(const std::filesystem::path& here) {
  struct ::stat a {}, b {};
  if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
  std::string tmpl = "/dev/shm/kestro-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(tmpl);
}

// The bytes of the file at `path` (empty when it cannot be read).
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs `work` on a thread whose stack is `bytes` large, and waits for it: a
// walk whose depth costs stack overflows it.
inline void on_small_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, bytes) != 0)
    throw std::runtime_error("cannot set a thread's stack size");
  pthread_t thread;
  auto* job = new std::function<void()>(work);
  const int made = ::pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* f = static_cast<std::function<void()>*>(arg);
        (*f)();
        delete f;
        return nullptr;
      },
      job);
  ::pthread_attr_destroy(&attr);
  if (made != 0) {
    delete job;
    throw std::runtime_error("cannot start a thread");
  }
  ::pthread_join(thread, nullptr);
}

}  // namespace kestro
