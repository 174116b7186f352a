// File reading, and the descriptor-based writers the owned tree
// (kestro/utils/owned_tree.hpp) is built from: every product write goes
// through that tree, which names files below a descriptor of its root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/unique_fd.hpp"

struct open_how;  // <linux/openat2.h>

namespace kestro {

// The file at `path`, links followed, located without being opened
// (O_PATH): a descriptor that names it for the *at calls, fstat and
// read_located_file, and through which nothing is read or written. Files
// are opened by path only for reading (open_for_reading, read_file); every
// write goes below an owned tree. A path holding a NUL byte is refused (the
// system call would stop at the NUL and locate another file).
std::expected<UniqueFd, IoError> locate_path(const fs::path& path);
// The same for a directory: anything else fails with ENOTDIR.
std::expected<UniqueFd, IoError> locate_directory(const fs::path& path);

class OwnedTree;

// A directory the writers below (AtomicFileWriter, FileRewrites) write in:
// only an owned tree makes one (its root, OwnedTree::dir, or a directory
// below it for its own writers), so that no writer takes a descriptor
// opened anywhere else. Move-only; it closes its descriptor when dropped.
class OwnedDir {
 public:
  // No directory: every write through it fails (EBADF).
  OwnedDir() = default;
  OwnedDir(OwnedDir&&) noexcept = default;
  OwnedDir& operator=(OwnedDir&&) noexcept = default;
  OwnedDir(const OwnedDir&) = delete;
  OwnedDir& operator=(const OwnedDir&) = delete;

  int get() const { return fd_.get(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }
  // A second handle of the same directory (a copy of the descriptor);
  // none when the copy cannot be made (errno tells why).
  OwnedDir copy() const { return OwnedDir(UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0))); }

 private:
  friend class OwnedTree;
  explicit OwnedDir(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A size far above any real record or document: reading more than this from
// one file is refused rather than growing memory without bound.
inline constexpr std::uint64_t kMaxDocumentFileSize = std::uint64_t{256} << 20;

// Opens a file that is to be read whole, links followed, once what the path
// names is known: anything but a regular file is refused unopened (ReadFile
// "not a regular file (a FIFO)", a character device, ...), as is a
// pseudo-file of the kernel (/proc, /sys and their kind: "not a regular file
// (a pseudo-file of the kernel)") and a file larger than `max_size` (ReadFile
// "file too large"); a directory is let through, so that reading it fails as
// it always does. The file checked is the file opened; opening never blocks,
// and the descriptor is then made blocking again. A failure to open is
// OpenFile.
std::expected<UniqueFd, FsIoError> open_for_reading(const fs::path& path, std::uint64_t max_size);
// The same with the opened file's status in `st`.
std::expected<UniqueFd, FsIoError> open_for_reading(const fs::path& path, std::uint64_t max_size, struct ::stat& st);
// The checks of `open_for_reading` on `fd`, opened from `path` without
// blocking (anything but a regular file or a directory is "not a regular
// file"); the file's status in `st`. The descriptor stays non-blocking,
// which reading a regular file ignores.
std::expected<void, FsIoError> ready_for_reading(int fd, const fs::path& path, std::uint64_t max_size,
                                                 struct ::stat& st);
// Opens `relative` below the directory `dir_fd` without blocking, resolving
// every component (links included) without ever leaving that directory.
// None on any failure, leaving the caller to open it the long way and say
// why: a link out of the directory, an absolute link, a kernel without the
// call.
std::optional<UniqueFd> open_beneath(int dir_fd, const std::string& relative);
// The mode and resolution `open_beneath` asks of openat2, for every open
// meant to be the same (a batch of them submitted at once, say).
void set_beneath_open_how(::open_how& how);
// Gives the calling thread a descriptor table of its own that holds only the
// standard streams and `keep` (same numbers): the descriptors it opens and
// closes then take no lock that the process's other threads take, and it
// holds no copy of a descriptor that other code means to close. Only for a
// thread whose descriptors no other thread uses. False, nothing changed,
// where the kernel refuses.
bool use_private_descriptor_table(int keep);

// stat(2) following links; a NUL in the path is refused like in locate_path.
std::expected<struct ::stat, IoError> stat_file(const fs::path& path);
// The same where only success matters: false on any failure.
bool stat_path(const fs::path& path, struct ::stat& st);

// Whether `path` is a regular file, links followed: anything else that
// exists, and a path that is not found, is false; any other failure of the
// lookup (permission denied, a component that is not a directory) is IsFile.
std::expected<bool, FsIoError> stat_is_regular_file(const fs::path& path);

// How much one whole-file read takes at most, by what the file holds.
// The lock file, `env.toml` and configuration files (project records keep
// kMaxDocumentFileSize, as every reader of them does).
inline constexpr std::uint64_t kMaxRecordFileSize = std::uint64_t{16} << 20;
// A local index's `index.json` and `versions.json`, which grow with every
// project and version the index holds.
inline constexpr std::uint64_t kMaxIndexListFileSize = kMaxDocumentFileSize;
// A project's `README.md` and `CHANGELOG.md`, packed into its archive.
inline constexpr std::uint64_t kMaxProjectTextFileSize = std::uint64_t{64} << 20;
// An archive opened to be read in parts (its directory, then entries):
// the opening's checks only, its readers bound what they take from it.
inline constexpr std::uint64_t kMaxArchiveFileSize = std::numeric_limits<std::uint64_t>::max();
// Ignore files and the small files of git's own (`.git`, `commondir`).
inline constexpr std::uint64_t kMaxIgnoreFileSize = std::uint64_t{4} << 20;

// The one way a file is read whole: `fd`, opened from `shown` with
// O_NONBLOCK (opening never waits for a FIFO's writer), is read when it is a
// regular file of at most `max_size` bytes. Anything else is ReadFile naming
// `shown`: a directory with the system's EISDIR, any other kind with "not a
// regular file (a FIFO)" (a character device, a block device, a socket...),
// a pseudo-file of the kernel (of /proc, /sys, a control group...) with "not
// a regular file (a pseudo-file of the kernel)", a larger file (or one that
// grows past the limit) with "file too large".
std::expected<std::string, FsIoError> read_opened_file(UniqueFd fd, const fs::path& shown, std::uint64_t max_size);

// The same for the file that `located`, a descriptor of its path alone
// (O_PATH), names: what it is is learnt from that descriptor, and only a
// file to read is opened for reading, through it.
std::expected<std::string, FsIoError> read_located_file(UniqueFd located, const fs::path& shown,
                                                       std::uint64_t max_size);

// The file that `located` (an O_PATH descriptor) names, whose status was
// `checked`, opened again for reading through that descriptor, never
// through a name: non-blocking, a directory as one. Fails with "the file
// changed while it was opened" when what opens is not the checked file.
std::expected<UniqueFd, IoError> reopen_located(int located, const struct ::stat& checked);

// The whole content of a file, by path, links followed: what the path names
// is learnt before it is opened for reading (a device or FIFO is refused
// unopened), then the checked file is read as read_opened_file reads, with
// its refusals. Fails with OpenFile or ReadFile. The product names the limit
// at every call; the default serves tests.
std::expected<std::string, FsIoError> read_file(const fs::path& path, std::uint64_t max_size = kMaxDocumentFileSize);
// The same for one of the kernel's own files, which read_file refuses: the
// process's control group and mounts, the group's CPU limits.
std::expected<std::string, FsIoError> read_kernel_file(const fs::path& path, std::uint64_t max_size);

// The whole content of a file as UTF-8 text. Every failure, opening
// included, is ReadFile; content that is not valid UTF-8 fails with the I/O
// text "stream did not contain valid UTF-8".
std::expected<std::string, FsIoError> read_utf8_file(const fs::path& path,
                                                    std::uint64_t max_size = kMaxDocumentFileSize);
// The same check of text read by other means (`content` from `shown`).
std::expected<std::string, FsIoError> utf8_content(std::expected<std::string, FsIoError> content, const fs::path& shown);

// The whole content of an open descriptor (no path known for messages).
// More than `max_size` bytes fail with the I/O text "file too large".
std::expected<std::string, IoError> read_fd(int fd, std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max());
// The same into `out`, replacing its content: storage `out` already holds
// is reused when it is large enough, so a caller reading files of similar
// sizes in turn through one string allocates (and faults in) no new pages.
std::expected<void, IoError> read_fd_into(int fd, std::string& out,
                                          std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max());
// The same for a descriptor whose metadata the caller has just asked
// (`known`, from fstat on `fd`): it is not asked again.
std::expected<void, IoError> read_fd_into(int fd, std::string& out, std::uint64_t max_size,
                                          const struct ::stat& known);

// Writes all of `bytes` to `fd`, retrying interrupted and short writes;
// false with errno set when a write fails.
bool write_all(int fd, std::string_view bytes);

// Whether an atomic write may replace a file already at the target.
enum class ExistingFile { Replace, Keep };

// Whether a commit waits for the bytes to reach stable storage before the
// rename. Either way the rename is atomic, so a killed process leaves the
// previous file or the new one; only a crash of the whole system can lose
// an unflushed one.
// - Unflushed: files whose writers never flush (the environment's
//   `env.toml`, project records): a flush per file would bind a first sync
//   of many small projects to the disk.
// - Scratch: files in a private temporary directory that goes with the
//   process (the extraction cache): a crash loses them anyway.
enum class Durability { Stable, Unflushed, Scratch };

// Whether the file open as `fd` is open nowhere else: 0 when no other open
// file description exists for it (proven by taking a write lease, which only
// then succeeds, and dropping it at once, before anyone could ask to break
// it), else the error of the attempt: EAGAIN when someone holds it open,
// EINVAL, EACCES, ENOLCK or another where the file system or the process's
// sandbox grants no leases.
int check_sole_open(int fd);

// An atomic write (OwnedTree::write_atomic with Durability::Unflushed) of
// one file that a process rewrites whole many times in a row (the
// environment's `env.toml` during a sync), without a file made and one
// removed per write. The first write is that atomic write itself. Each
// later one fills a spare file beside the target (a name
// is_atomic_write_temp knows, so a killed writer's spare is swept as any
// leftover temporary) and swaps it with the target in one rename
// (RENAME_EXCHANGE): the target is always the old file or the new one, and
// the spare then holds the file just replaced, written over at the next
// write. A reader that opened the target before a swap may still be reading
// that file, so a spare is written over only once `sole_open` proves that
// no one else holds it open, and only while it is the file an earlier write
// put in place (a regular file with one link). Otherwise the write falls
// back to the atomic write and the displaced spare is removed (a reader
// keeps its file whole); the next write starts a fresh spare. Where the
// proof cannot be had at all (no leases) or the file system cannot swap,
// every later write is the atomic write. The spare is removed when the
// writer ends. Fails as the atomic write does.
class FileRewrites {
 public:
  // `sole_open` is check_sole_open but for tests that stand in for a file
  // system without leases.
  using SoleOpenCheck = int (*)(int fd);
  // The file `name` (one component) in the directory `dir` (a copy of the
  // descriptor is kept), shown as `shown` in errors; the spare lies beside
  // it in that directory and a link at `name` is replaced, never followed.
  // Writes fail when the copy cannot be made.
  FileRewrites(const OwnedDir& dir, std::string name, fs::path shown, SoleOpenCheck sole_open = check_sole_open);
  FileRewrites(const FileRewrites&) = delete;
  FileRewrites& operator=(const FileRewrites&) = delete;
  ~FileRewrites();

  std::expected<void, FsIoError> write(std::string_view bytes);

 private:
  bool swap_in(std::string_view bytes);
  void drop_spare();

  fs::path target_;   // for errors
  OwnedDir dir_;      // the directory `name_` is in
  std::string name_;  // the target as looked up from dir_
  SoleOpenCheck sole_open_;
  std::string spare_;     // empty until a write has swapped
  bool written_ = false;  // the target is a file this writer put in place
  bool swaps_ = true;     // false once the file system has refused to swap
                          // or a spare's sole use could not be proven
};

// The writer behind OwnedTree::writer and OwnedTree::write_atomic, for bytes
// that arrive in pieces (a download, an entry inflated from an archive):
// a temporary is made beside the target on create, each write adds to it
// (gathered into large writes), and commit flushes it to stable storage
// (when Stable) and renames it into place, so that the target holds either
// its previous content or the new one, never a part. A new file gets
// `mode` & ~umask; a replaced file keeps its permission bits. Fails with
// CreateFile (the temporary could not be made, or the target is a
// directory) or WriteFile (writing, keeping the mode or renaming failed),
// naming the target. With ExistingFile::Keep the rename refuses to replace
// anything, atomically: an existing target (a directory or a link
// included) fails with CreateFile carrying the system error EEXIST and is
// left untouched. A writer that fails, or is dropped before commit,
// removes its temporary: the target is never seen in part.
class AtomicFileWriter {
 public:
  using Durability = kestro::Durability;

  // The file `name` (one component) below the directory `dir` (the writer
  // keeps a copy of its descriptor), `shown` naming it in errors. A link at
  // `name` is replaced, never followed.
  static std::expected<AtomicFileWriter, FsIoError> create_at(const OwnedDir& dir, std::string name, fs::path shown,
                                                              ExistingFile existing, unsigned mode,
                                                              Durability durability);
  // The same writer straight into `name` (made, or an existing file
  // truncated), for a file in a private directory that no one reads before
  // commit: no temporary and no rename, the same flush and errors; a
  // failure removes the file. A link at `name` is refused.
  static std::expected<AtomicFileWriter, FsIoError> create_in_place_at(const OwnedDir& dir, std::string name,
                                                                       fs::path shown, unsigned mode,
                                                                       Durability durability);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) = delete;
  ~AtomicFileWriter();

  std::expected<void, FsIoError> write(std::string_view bytes);
  std::expected<void, FsIoError> commit() &&;

 private:
  AtomicFileWriter(UniqueFd dir, fs::path target, fs::path destination, fs::path temp, UniqueFd file,
                   ExistingFile existing);
  std::expected<void, FsIoError> fail(FsIoError error);
  std::expected<void, FsIoError> flush();
  std::expected<void, FsIoError> write_through(std::string_view bytes);

  UniqueFd dir_;          // the directory the destination and the temporary are named in
  fs::path target_;       // as the caller named it, for errors
  fs::path destination_;  // the name below dir_
  fs::path temp_;         // empty once renamed or removed
  UniqueFd file_;
  ExistingFile existing_;
  Durability durability_ = Durability::Stable;
  std::string pending_;
  std::uint64_t written_ = 0;  // bytes in the file so far
};

// Whether `name` is the name of a temporary the atomic writer makes beside
// a file named `target_name` (left behind only by a process that was killed
// while it wrote).
bool is_atomic_write_temp(std::string_view name, std::string_view target_name);

// Whether `path` is `root` or lies below it, comparing their components as
// spelled (nothing is looked up).
bool is_path_inside(const fs::path& path, const fs::path& root);

// The first component of `relative` below `root` that is a symbolic link,
// looked at from `root` down without following any (lstat(2)); the walk
// stops at the first component that is missing or no directory. The last
// component is looked at only with `including_last`. None when there is no
// link. `root` itself is not looked at; `.` components are skipped, and
// `relative` is expected to hold no `..` (a caller refuses those first).
std::optional<fs::path> first_link_below(const fs::path& root, const fs::path& relative, bool including_last);

// realpath(3): the absolute path with every symbolic link, `.` and `..`
// resolved; every component must exist. A NUL in the path is refused like
// in locate_path.
std::expected<fs::path, IoError> real_path(const fs::path& path);

// The absolute path with every symbolic link, `.` and `..` resolved; the
// path must exist. Fails with Canonicalize naming `path`, also when the
// result is not valid UTF-8 (the I/O text "invalid data: path is not valid
// UTF-8").
std::expected<fs::path, FsIoError> canonicalize_utf8_path(const fs::path& path);

// The file an output path the user names is written as. A symbolic link
// standing there is the user's: the file it leads to (every link on the way
// followed) is the one written, and the link stays. The path itself when no
// link stands there. A link that leads to no file fails with "a symbolic
// link to `{target}`, which leads to no file", one that leads to a
// directory with EISDIR, as a directory standing at the path does.
std::expected<fs::path, IoError> user_output_file(const fs::path& path);

}  // namespace kestro
