#include "kestro/utils/owned_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kestro/utils/interrupt.hpp"

namespace kestro {

namespace {

// openat2 beneath `dir`, refusing every link and every escape.
int open_no_links(int dir, const std::string& relative, int flags, unsigned mode) {
  struct ::open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // O_TMPFILE holds the bit of O_DIRECTORY: only the whole of it asks for a
  // mode, else openat2 refuses a mode with EINVAL.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
}

// openat2 of a file beneath `dir` for reading, links followed as long as
// they stay beneath it.
int open_beneath_following(int dir, const std::string& relative) {
  struct ::open_how how {};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
}

// The message of a failure to resolve a name below a root: a link on the
// way is named, with where it leads.
// `last` is what the name itself stands for; a link above it stands for a
// directory.
IoError resolve_error(int code, const fs::path& root, const std::string& relative,
                      LinkStandsFor last = LinkStandsFor::Directory) {
  if (code == ELOOP || code == EXDEV) {
    fs::path at = root;
    const fs::path whole(relative);
    for (auto part = whole.begin(); part != whole.end(); ++part) {
      at /= *part;
      struct ::stat st {};
      if (::lstat(at.c_str(), &st) != 0) break;
      if (S_ISLNK(st.st_mode))
        return IoError::custom(link_refusal_text(at, std::next(part) == whole.end() ? last : LinkStandsFor::Directory));
      if (!S_ISDIR(st.st_mode)) break;
    }
  }
  return IoError::from_errno(code);
}

IoError interrupted_error() { return IoError::custom(std::string(kInterruptedText)); }

// A directory being walked: its descriptor, a stream over it, and its path
// below the root (for messages and for removing it once empty).
struct WalkDir {
  DIR* stream = nullptr;
  std::string relative;

  WalkDir(DIR* s, std::string r) : stream(s), relative(std::move(r)) {}
  WalkDir(WalkDir&& other) noexcept : stream(std::exchange(other.stream, nullptr)), relative(std::move(other.relative)) {}
  WalkDir& operator=(WalkDir&&) = delete;
  ~WalkDir() {
    if (stream != nullptr) ::closedir(stream);
  }
  int fd() const { return ::dirfd(stream); }
};

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  out += '/';
  out += name;
  return out;
}

DIR* open_stream(int fd) {
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) ::close(fd);
  return stream;
}

// The entry's own type: the listing's, else the entry's status without
// following it.
std::optional<int> entry_type(int dir, const ::dirent& entry, IoError& failed) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct ::stat st {};
  if (::fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    failed = IoError::last();
    return std::nullopt;
  }
  return S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
}

bool is_dot_name(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Copies the regular file open as `in` (of status `st`) into `out`, from
// where each stands, and gives `out` its permission bits; false with errno
// set on failure.
bool copy_contents(int in, int out, const struct ::stat& st) {
  off_t left = st.st_size;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= n;
  }
  if (left > 0) {
    // No kernel copy between these files (or it stopped): read and write.
    std::string buffer(std::size_t{1} << 16, '\0');
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      if (!write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
    }
  }
  return ::fchmod(out, st.st_mode & 07777) == 0;
}

// The last component of a root that names something, as open() takes it:
// `env/.` is `env`.
fs::path spelled_root(const fs::path& root) {
  fs::path spelled = root;
  while (spelled.has_relative_path() && (spelled.filename() == "." || spelled.filename().empty()))
    spelled = spelled.parent_path();
  if (spelled.empty()) spelled = ".";
  return spelled;
}

}  // namespace

std::optional<std::string> owned_relative_text(const fs::path& relative) {
  if (relative.is_absolute() || relative.native().find('\0') != std::string::npos) return std::nullopt;
  std::string out;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part.native();
  }
  return out;
}

std::string link_refusal_text(const fs::path& link, LinkStandsFor stands_for) {
  const std::string_view advice = stands_for == LinkStandsFor::Directory ? "; replace the link by a directory"
                                                                          : "; replace the link by a copy of the file";
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return fmt::format("`{}` is a symbolic link, which is not followed{}", display_path(link), advice);
  return fmt::format("`{}` is a symbolic link (to `{}`), which is not followed{}", display_path(link),
                     display_path(target), advice);
}

fs::path resolve_user_root(const fs::path& root) {
  if (root.native().find('\0') != std::string::npos) return root;
  const fs::path spelled = spelled_root(root.empty() ? fs::path(".") : root);
  fs::path existing = spelled;
  // Walk up to the longest part that exists; what is below it is appended
  // as spelled. One step per component: the walk ends at `.` or `/`.
  std::vector<fs::path> missing;
  for (;;) {
    auto real = real_path(existing);
    if (real) {
      fs::path resolved = std::move(*real);
      for (auto part = missing.rbegin(); part != missing.rend(); ++part) resolved /= *part;
      return resolved;
    }
    if (!real.error().is_not_found() || !existing.has_relative_path() || existing.filename() == "..") return spelled;
    missing.push_back(existing.filename());
    existing = existing.has_parent_path() ? existing.parent_path() : fs::path(".");
  }
}

std::expected<OwnedTree, FsIoError> OwnedTree::open(const fs::path& root) { return open_named(root, root); }

std::expected<OwnedTree, FsIoError> OwnedTree::open_named(const fs::path& root, const fs::path& shown) {
  const auto failed = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::OpenFile{shown, std::move(io)})); };
  if (root.native().find('\0') != std::string::npos) return failed(IoError::custom("file name contained an unexpected NUL byte"));
  const fs::path spelled = spelled_root(root);
  const fs::path name = spelled.filename();
  int fd = -1;
  if (!spelled.has_relative_path() || name == "." || name == "..") {
    // The file-system root, `.` or `..`: no link can stand there.
    fd = ::open(spelled.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const fs::path parent = spelled.has_parent_path() ? spelled.parent_path() : fs::path(".");
    UniqueFd up(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return failed(IoError::last());
    fd = ::openat(up.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      struct ::stat st {};
      if (::fstatat(up.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return failed(IoError::custom(link_refusal_text(spelled_root(shown))));
      errno = ENOTDIR;
    }
  }
  if (fd < 0) return failed(IoError::last());
  return OwnedTree(shown, UniqueFd(fd));
}

std::expected<OwnedTree, FsIoError> OwnedTree::open_or_create(const fs::path& root, bool* created) {
  return open_or_create_named(root, root, created);
}

std::expected<OwnedTree, FsIoError> OwnedTree::open_or_create_named(const fs::path& root, const fs::path& shown,
                                                                    bool* created) {
  if (created != nullptr) *created = false;
  auto opened = open_named(root, shown);
  if (opened || opened.error().io().code() != ENOENT) return opened;
  if (::mkdir(root.c_str(), 0777) == 0) {
    if (created != nullptr) *created = true;
  } else if (errno != EEXIST) {
    return std::unexpected(FsIoError(FsIoError::MkDir{shown, IoError::last()}));
  }
  return open_named(root, shown);
}

std::expected<OwnedTree, FsIoError> OwnedTree::open_or_create_all(const fs::path& root) {
  return open_or_create_all_named(root, root);
}

namespace {

// An empty root is the current directory, named `.`.
fs::path shown_root(const fs::path& root) { return root.empty() ? fs::path(".") : root; }

}  // namespace

std::expected<OwnedTree, FsIoError> OwnedTree::open_user_root(const fs::path& root) {
  return open_named(resolve_user_root(root), shown_root(root));
}

std::expected<OwnedTree, FsIoError> OwnedTree::open_user_root_or_create(const fs::path& root, bool* created) {
  return open_or_create_named(resolve_user_root(root), shown_root(root), created);
}

std::expected<OwnedTree, FsIoError> OwnedTree::open_user_root_or_create_all(const fs::path& root,
                                                                          std::vector<fs::path>* made) {
  return open_or_create_all_named(resolve_user_root(root), shown_root(root), made);
}

namespace {

fs::path parent_of_file(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

}  // namespace

std::expected<OwnedTree, FsIoError> OwnedTree::open_parent(const fs::path& file) { return open(parent_of_file(file)); }

std::expected<OwnedTree, FsIoError> OwnedTree::open_user_parent(const fs::path& file) {
  return open_user_root(parent_of_file(file));
}

std::expected<OwnedTree, FsIoError> OwnedTree::open_or_create_all_named(const fs::path& root, const fs::path& shown,
                                                                        std::vector<fs::path>* made) {
  bool created = false;
  auto made_root = [&](std::expected<OwnedTree, FsIoError> opened) {
    if (opened && created && made != nullptr) made->push_back(root);
    return opened;
  };
  auto opened = open_or_create_named(root, shown, &created);
  if (opened || opened.error().io().code() != ENOENT || !root.has_parent_path()) return made_root(std::move(opened));
  // The directories above, made one at a time from the top.
  fs::path prefix;
  for (const fs::path& part : root.parent_path()) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      if (made != nullptr) made->push_back(prefix);
    } else if (errno != EEXIST) {
      return std::unexpected(FsIoError(FsIoError::MkDir{prefix, IoError::last()}));
    }
  }
  return made_root(open_or_create_named(root, shown, &created));
}

std::expected<void, FsIoError> OwnedTree::remove_root(const fs::path& root) {
  const auto failed = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::RmDir{root, std::move(io)})); };
  if (root.native().find('\0') != std::string::npos) return failed(IoError::custom("file name contained an unexpected NUL byte"));
  const fs::path spelled = spelled_root(root);
  const fs::path name = spelled.filename();
  // The file-system root, `.` or `..` are no directory of their own to remove.
  if (!spelled.has_relative_path() || name == "." || name == "..") return failed(IoError::from_errno(EBUSY));
  const fs::path parent = spelled.has_parent_path() ? spelled.parent_path() : fs::path(".");
  UniqueFd up(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!up) return failed(IoError::last());
  if (::unlinkat(up.get(), name.c_str(), AT_REMOVEDIR) != 0) return failed(IoError::last());
  return {};
}

fs::path OwnedTree::at(const fs::path& relative) const {
  auto text = owned_relative_text(relative);
  if (!text || text->empty()) return text ? path_ : path_ / relative;
  return path_ / *text;
}

std::expected<OwnedTree::Parent, IoError> OwnedTree::parent_of(const fs::path& relative) const {
  auto text = owned_relative_text(relative);
  if (!text || text->empty()) return std::unexpected(IoError::from_errno(EINVAL));
  const auto slash = text->rfind('/');
  if (slash == std::string::npos) return Parent{OwnedDir(), std::move(*text)};
  const std::string dir = text->substr(0, slash);
  const int fd = open_no_links(fd_.get(), dir, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return std::unexpected(resolve_error(errno, path_, dir));
  return Parent{OwnedDir(UniqueFd(fd)), text->substr(slash + 1)};
}

std::expected<OwnedTree, FsIoError> OwnedTree::subtree(const fs::path& relative) const {
  const fs::path shown = at(relative);
  auto text = owned_relative_text(relative);
  if (!text) return std::unexpected(FsIoError(FsIoError::OpenFile{shown, IoError::from_errno(EXDEV)}));
  const int fd = open_no_links(fd_.get(), *text, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return std::unexpected(FsIoError(FsIoError::OpenFile{shown, resolve_error(errno, path_, *text)}));
  return OwnedTree(shown, UniqueFd(fd));
}

std::expected<OwnedTree, FsIoError> OwnedTree::make_subtree(const fs::path& relative) const {
  if (auto made = create_dirs(relative); !made) return std::unexpected(std::move(made.error()));
  return subtree(relative);
}

std::expected<UniqueFd, FsIoError> OwnedTree::open_file(const fs::path& relative, int flags, unsigned mode) const {
  const fs::path shown = at(relative);
  const auto failed = [&](IoError io) {
    if ((flags & O_CREAT) != 0) return std::unexpected(FsIoError(FsIoError::CreateFile{shown, std::move(io)}));
    return std::unexpected(FsIoError(FsIoError::OpenFile{shown, std::move(io)}));
  };
  auto text = owned_relative_text(relative);
  if (!text) return failed(IoError::from_errno(EXDEV));
  const int fd = open_no_links(fd_.get(), *text, flags, mode);
  if (fd < 0)
    return failed(resolve_error(errno, path_, *text,
                                (flags & O_DIRECTORY) != 0 ? LinkStandsFor::Directory : LinkStandsFor::File));
  return UniqueFd(fd);
}

std::expected<std::string, FsIoError> OwnedTree::read_file(const fs::path& relative, std::uint64_t max_size) const {
  // What stands there is learnt before it is opened for reading.
  auto located = open_file(relative, O_PATH);
  if (!located) return std::unexpected(std::move(located.error()));
  return read_located_file(std::move(*located), at(relative), max_size);
}

std::optional<struct ::stat> OwnedTree::status(const fs::path& relative) const {
  auto text = owned_relative_text(relative);
  if (!text) return std::nullopt;
  struct ::stat st {};
  if (text->empty()) {
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return st;
  }
  auto parent = parent_of(relative);
  if (!parent || ::fstatat(parent->fd(*this), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

std::expected<std::vector<std::string>, FsIoError> OwnedTree::list(const fs::path& relative) const {
  auto dir = open_file(relative, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(FsIoError(FsIoError::ReadDir{at(relative), dir.error().io()}));
  DIR* stream = open_stream(dir->release());
  if (stream == nullptr) return std::unexpected(FsIoError(FsIoError::ReadDir{at(relative), IoError::last()}));
  WalkDir walk(stream, "");
  std::vector<std::string> out;
  for (;;) {
    errno = 0;
    const ::dirent* entry = ::readdir(walk.stream);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(FsIoError(FsIoError::ReadDir{at(relative), IoError::last()}));
      break;
    }
    if (!is_dot_name(entry->d_name)) out.emplace_back(entry->d_name);
  }
  return out;
}

std::expected<fs::path, FsIoError> OwnedTree::follow_inside(const fs::path& relative) const {
  const auto failed = [&](const fs::path& at_relative, IoError io) {
    return std::unexpected(FsIoError(FsIoError::CreateFile{at(at_relative), std::move(io)}));
  };
  auto text = owned_relative_text(relative);
  if (!text || text->empty()) return failed(relative, IoError::from_errno(EXDEV));
  fs::path current = *text;
  constexpr int kMaxHops = 40;  // the kernel's own bound on a chain of links
  for (int hop = 0; hop <= kMaxHops; ++hop) {
    auto parent = parent_of(current);
    if (!parent) return failed(current, std::move(parent.error()));
    struct ::stat st {};
    if (::fstatat(parent->fd(*this), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      return current;
    if (hop == kMaxHops) break;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlinkat(parent->fd(*this), parent->name.c_str(), target.data(), target.size());
    if (length < 0) return failed(current, IoError::last());
    if (static_cast<std::size_t>(length) >= target.size()) return failed(current, IoError::from_errno(ENAMETOOLONG));
    target.resize(static_cast<std::size_t>(length));
    fs::path next;
    if (fs::path(target).is_absolute()) {
      // An absolute target counts as inside when it names a place below
      // the root's real path.
      auto root = real_path(path_);
      if (root) {
        const fs::path below = fs::path(target).lexically_normal().lexically_relative(*root);
        if (!below.empty() && *below.begin() != ".." && below != ".") next = below;
      }
    } else {
      const fs::path joined = (current.parent_path() / target).lexically_normal();
      if (!joined.empty() && *joined.begin() != ".." && joined != ".") next = joined;
    }
    auto next_text = next.empty() ? std::nullopt : owned_relative_text(next);
    if (!next_text || next_text->empty()) return failed(current, IoError::custom(link_refusal_text(at(current), LinkStandsFor::File)));
    current = *next_text;
  }
  return failed(relative, IoError::from_errno(ELOOP));
}

void OwnedTree::remove_abandoned_temps(const fs::path& relative, std::string_view target_name) const {
  auto dir = open_file(relative, O_RDONLY | O_DIRECTORY);
  if (!dir) return;
  auto names = list(relative);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!is_atomic_write_temp(name, target_name)) continue;
    // Never through a link, never anything but a regular file.
    UniqueFd opened(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct ::stat held {}, named {};
    if (!opened || ::fstat(opened.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // A live writer holds its temporary locked until it is renamed.
    if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::fstatat(dir->get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlinkat(dir->get(), name.c_str(), 0);
  }
}

std::expected<void, FsIoError> OwnedTree::create_dir(const fs::path& relative, unsigned mode) const {
  const auto failed = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::MkDir{at(relative), std::move(io)})); };
  auto parent = parent_of(relative);
  if (!parent) return failed(std::move(parent.error()));
  if (::mkdirat(parent->fd(*this), parent->name.c_str(), mode) != 0) return failed(IoError::last());
  return {};
}

std::expected<fs::path, FsIoError> OwnedTree::create_fresh_dir(const fs::path& dir, std::string_view prefix,
                                                               unsigned mode) const {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0;; ++attempt) {
    // Drawn afresh in every call: processes forked from one parent draw
    // names of their own.
    std::array<unsigned char, kFreshDirRandom> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      std::random_device random;
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    }
    std::string name(prefix);
    for (unsigned char b : bytes) name += kChars[b % kChars.size()];
    fs::path made = dir / name;
    auto created = create_dir(made, mode);
    if (created) return made;
    const auto* mkdir = created.error().get_if<FsIoError::MkDir>();
    if (mkdir == nullptr || mkdir->io.code() != EEXIST || attempt == 99) return std::unexpected(std::move(created.error()));
  }
}

std::expected<void, FsIoError> OwnedTree::create_dirs(const fs::path& relative) const {
  auto text = owned_relative_text(relative);
  if (!text) return std::unexpected(FsIoError(FsIoError::MkDir{at(relative), IoError::from_errno(EXDEV)}));
  UniqueFd current;
  std::string done;
  for (const fs::path& part : fs::path(*text)) {
    const int dir = current ? current.get() : fd_.get();
    const std::string name = part.native();
    done = join(done, name);
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(FsIoError(FsIoError::MkDir{path_ / done, IoError::last()}));
    const int next = open_no_links(dir, name, O_PATH | O_DIRECTORY, 0);
    if (next < 0) return std::unexpected(FsIoError(FsIoError::MkDir{path_ / done, resolve_error(errno, path_, done)}));
    current.reset(next);
  }
  return {};
}

std::expected<void, FsIoError> OwnedTree::write_atomic(const fs::path& relative, std::string_view bytes,
                                                       ExistingFile existing, Durability durability) const {
  auto writer = this->writer(relative, existing, 0666, durability);
  if (!writer) return std::unexpected(std::move(writer.error()));
  if (auto written = writer->write(bytes); !written) return written;
  return std::move(*writer).commit();
}

std::expected<AtomicFileWriter, FsIoError> OwnedTree::writer(const fs::path& relative, ExistingFile existing,
                                                             unsigned mode, Durability durability) const {
  auto parent = parent_of(relative);
  if (!parent) return std::unexpected(FsIoError(FsIoError::CreateFile{at(relative), std::move(parent.error())}));
  return AtomicFileWriter::create_at(parent->handle(*this), parent->name, at(relative), existing, mode, durability);
}

std::expected<AtomicFileWriter, FsIoError> OwnedTree::writer_in_place(const fs::path& relative, unsigned mode,
                                                                      Durability durability) const {
  auto parent = parent_of(relative);
  if (!parent) return std::unexpected(FsIoError(FsIoError::CreateFile{at(relative), std::move(parent.error())}));
  return AtomicFileWriter::create_in_place_at(parent->handle(*this), parent->name, at(relative), mode, durability);
}

std::expected<void, FsIoError> OwnedTree::write_directly(const fs::path& relative, std::string_view bytes,
                                                         ExistingFile existing) const {
  const int exclusive = existing == ExistingFile::Keep ? O_EXCL : O_TRUNC;
  auto file = open_file(relative, O_WRONLY | O_CREAT | exclusive, 0666);
  if (!file) return std::unexpected(std::move(file.error()));
  if (!write_all(file->get(), bytes) || !file->close())
    return std::unexpected(FsIoError(FsIoError::WriteFile{at(relative), IoError::last()}));
  return {};
}

std::expected<void, FsIoError> OwnedTree::rename(const fs::path& from, const fs::path& to, RenameHow how) const {
  return rename_between(*this, from, *this, to, how);
}

std::expected<void, FsIoError> OwnedTree::rename_between(const OwnedTree& from_tree, const fs::path& from,
                                                         const OwnedTree& to_tree, const fs::path& to,
                                                         RenameHow how) {
  const auto failed = [&](IoError io) {
    return std::unexpected(FsIoError(FsIoError::Move{from_tree.at(from), to_tree.at(to), std::move(io)}));
  };
  auto source = from_tree.parent_of(from);
  if (!source) return failed(std::move(source.error()));
  auto destination = to_tree.parent_of(to);
  if (!destination) return failed(std::move(destination.error()));
  unsigned flags = 0;
  if (how == RenameHow::NoReplace) flags = RENAME_NOREPLACE;
  if (how == RenameHow::Exchange) flags = RENAME_EXCHANGE;
  if (::renameat2(source->fd(from_tree), source->name.c_str(), destination->fd(to_tree), destination->name.c_str(),
                  flags) != 0)
    return failed(IoError::last());
  return {};
}

std::expected<void, FsIoError> OwnedTree::remove_file(const fs::path& relative) const {
  const auto failed = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::RmFile{at(relative), std::move(io)})); };
  auto parent = parent_of(relative);
  if (!parent) return failed(std::move(parent.error()));
  if (::unlinkat(parent->fd(*this), parent->name.c_str(), 0) != 0) return failed(IoError::last());
  return {};
}

std::expected<void, FsIoError> OwnedTree::remove_dir(const fs::path& relative) const {
  const auto failed = [&](IoError io) { return std::unexpected(FsIoError(FsIoError::RmDir{at(relative), std::move(io)})); };
  auto parent = parent_of(relative);
  if (!parent) return failed(std::move(parent.error()));
  if (::unlinkat(parent->fd(*this), parent->name.c_str(), AT_REMOVEDIR) != 0) return failed(IoError::last());
  return {};
}

bool OwnedTree::clear_contents(const fs::path& relative, const RemoveObserver& observer, const StopProbe& stop) const {
  const auto tell = [&](RemoveFailure::Step step, const std::string& at_relative, IoError io) {
    if (observer) observer(RemoveFailure{step, path_ / at_relative, std::move(io)});
  };
  auto text = owned_relative_text(relative);
  if (!text) {
    tell(RemoveFailure::Step::ReadDir, relative.native(), IoError::from_errno(EXDEV));
    return true;
  }
  const int top = open_no_links(fd_.get(), *text, O_RDONLY | O_DIRECTORY, 0);
  DIR* top_stream = top < 0 ? nullptr : open_stream(top);
  if (top_stream == nullptr) {
    tell(RemoveFailure::Step::ReadDir, *text, resolve_error(errno, path_, *text));
    return true;
  }
  // Each directory on the stack is being emptied; once its listing ends it
  // is removed from the one below it (the first, `relative`, stays).
  std::vector<WalkDir> stack;
  stack.emplace_back(top_stream, *text);
  while (!stack.empty()) {
    if (stop && stop()) return false;
    WalkDir& dir = stack.back();
    errno = 0;
    const ::dirent* entry = ::readdir(dir.stream);
    if (entry == nullptr) {
      if (errno != 0) tell(RemoveFailure::Step::ReadDir, dir.relative, IoError::last());
      const std::string done = dir.relative;
      stack.pop_back();
      if (!stack.empty()) {
        const std::string_view name = std::string_view(done).substr(done.rfind('/') + 1);
        if (::unlinkat(stack.back().fd(), std::string(name).c_str(), AT_REMOVEDIR) != 0)
          tell(RemoveFailure::Step::RemoveDir, done, IoError::last());
      }
      continue;
    }
    if (is_dot_name(entry->d_name)) continue;
    const std::string child = join(dir.relative, entry->d_name);
    IoError type_failure = IoError::from_errno(0);
    const auto type = entry_type(dir.fd(), *entry, type_failure);
    if (!type) {
      tell(RemoveFailure::Step::FileType, child, std::move(type_failure));
      continue;
    }
    if (*type == DT_DIR) {
      const int fd = ::openat(dir.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      DIR* stream = fd < 0 ? nullptr : open_stream(fd);
      if (stream == nullptr) {
        tell(RemoveFailure::Step::ReadDir, child, IoError::last());
        continue;
      }
      stack.emplace_back(stream, child);
      continue;
    }
    if (::unlinkat(dir.fd(), entry->d_name, 0) != 0) tell(RemoveFailure::Step::RemoveFile, child, IoError::last());
  }
  return true;
}

std::expected<void, FsIoError> OwnedTree::remove_all(const fs::path& relative, const StopProbe& stop) const {
  auto text = owned_relative_text(relative);
  if (!text || text->empty()) return std::unexpected(FsIoError(FsIoError::RmDir{at(relative), IoError::from_errno(EINVAL)}));
  auto st = status(relative);
  if (!st) {
    // Nothing there, or a link on the way (which is not ours to follow).
    auto parent = parent_of(relative);
    if (!parent && parent.error().code() != ENOENT)
      return std::unexpected(FsIoError(FsIoError::RmDir{at(relative), std::move(parent.error())}));
    return {};
  }
  if (!S_ISDIR(st->st_mode)) {
    auto removed = remove_file(relative);
    if (!removed && removed.error().io().code() == ENOENT) return {};
    return removed;
  }
  std::optional<FsIoError> first;
  bool stopped = false;
  const bool finished = clear_contents(
      relative,
      [&](const RemoveFailure& failure) {
        if (first) return;
        switch (failure.step) {
          case RemoveFailure::Step::ReadDir:
          case RemoveFailure::Step::FileType: first.emplace(FsIoError::ReadDir{failure.path, failure.io}); break;
          case RemoveFailure::Step::RemoveFile: first.emplace(FsIoError::RmFile{failure.path, failure.io}); break;
          case RemoveFailure::Step::RemoveDir: first.emplace(FsIoError::RmDir{failure.path, failure.io}); break;
        }
      },
      [&] {
        if (first) return true;
        stopped = stop && stop();
        return stopped;
      });
  if (first) return std::unexpected(std::move(*first));
  if (!finished || stopped) return std::unexpected(FsIoError(FsIoError::ReadDir{at(relative), interrupted_error()}));
  return remove_dir(relative);
}

std::expected<std::uint64_t, FsIoError> OwnedTree::copy_file(const fs::path& from, const OwnedTree& to_tree,
                                                             const fs::path& to) const {
  const auto failed = [&](IoError io) {
    return std::unexpected(FsIoError(FsIoError::CopyFile{at(from), to_tree.at(to), std::move(io)}));
  };
  auto input = open_file(from, O_RDONLY | O_NONBLOCK);
  if (!input) return failed(input.error().io());
  struct ::stat st {};
  if (::fstat(input->get(), &st) != 0) return failed(IoError::last());
  if (!S_ISREG(st.st_mode)) return failed(IoError::custom("not a regular file"));
  auto output = to_tree.open_file(to, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
  if (!output) return failed(output.error().io());
  if (!copy_contents(input->get(), output->get(), st) || !output->close()) return failed(IoError::last());
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, FsIoError> OwnedTree::copy_tree(const fs::path& from, const OwnedTree& to_tree,
                                                    const fs::path& to) const {
  auto from_text = owned_relative_text(from);
  auto to_text = owned_relative_text(to);
  if (!from_text || !to_text || to_text->empty())
    return std::unexpected(FsIoError(FsIoError::CopyFile{at(from), to_tree.at(to), IoError::from_errno(EXDEV)}));
  if (auto made = to_tree.create_dir(*to_text); !made) return made;
  const int top = open_no_links(fd_.get(), *from_text, O_RDONLY | O_DIRECTORY, 0);
  DIR* top_stream = top < 0 ? nullptr : open_stream(top);
  if (top_stream == nullptr)
    return std::unexpected(FsIoError(FsIoError::ReadDir{at(from), resolve_error(errno, path_, *from_text)}));
  struct Level {
    WalkDir source;
    UniqueFd target;
    std::string target_relative;
  };
  const int target_top = open_no_links(to_tree.fd(), *to_text, O_PATH | O_DIRECTORY, 0);
  if (target_top < 0) {
    ::closedir(top_stream);
    return std::unexpected(FsIoError(FsIoError::MkDir{to_tree.at(to), IoError::last()}));
  }
  std::vector<Level> stack;
  stack.push_back(Level{WalkDir(top_stream, *from_text), UniqueFd(target_top), *to_text});
  while (!stack.empty()) {
    Level& level = stack.back();
    errno = 0;
    const ::dirent* entry = ::readdir(level.source.stream);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(FsIoError(FsIoError::ReadDir{path_ / level.source.relative, IoError::last()}));
      stack.pop_back();
      continue;
    }
    if (is_dot_name(entry->d_name)) continue;
    const std::string source = join(level.source.relative, entry->d_name);
    const std::string target = join(level.target_relative, entry->d_name);
    IoError type_failure = IoError::from_errno(0);
    const auto type = entry_type(level.source.fd(), *entry, type_failure);
    if (!type) return std::unexpected(FsIoError(FsIoError::ReadDir{path_ / source, std::move(type_failure)}));
    if (*type == DT_DIR) {
      if (::mkdirat(level.target.get(), entry->d_name, 0777) != 0)
        return std::unexpected(FsIoError(FsIoError::MkDir{to_tree.path() / target, IoError::last()}));
      const int in = ::openat(level.source.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      DIR* stream = in < 0 ? nullptr : open_stream(in);
      if (stream == nullptr) return std::unexpected(FsIoError(FsIoError::ReadDir{path_ / source, IoError::last()}));
      const int out = ::openat(level.target.get(), entry->d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (out < 0) {
        ::closedir(stream);
        return std::unexpected(FsIoError(FsIoError::MkDir{to_tree.path() / target, IoError::last()}));
      }
      stack.push_back(Level{WalkDir(stream, source), UniqueFd(out), target});
      continue;
    }
    const auto copy_failed = [&](IoError io) {
      return std::unexpected(FsIoError(FsIoError::CopyFile{path_ / source, to_tree.path() / target, std::move(io)}));
    };
    // A link is read through only to a regular file inside this tree.
    const int in = *type == DT_LNK ? open_beneath_following(fd_.get(), source)
                                   : ::openat(level.source.fd(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return copy_failed(IoError::last());
    UniqueFd input(in);
    struct ::stat st {};
    if (::fstat(input.get(), &st) != 0) return copy_failed(IoError::last());
    if (!S_ISREG(st.st_mode)) return copy_failed(IoError::custom("not a regular file"));
    UniqueFd output(::openat(level.target.get(), entry->d_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             st.st_mode & 07777));
    if (!output) return copy_failed(IoError::last());
    if (!copy_contents(input.get(), output.get(), st) || !output.close()) return copy_failed(IoError::last());
  }
  return {};
}

}  // namespace kestro
