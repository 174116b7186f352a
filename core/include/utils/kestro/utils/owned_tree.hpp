// The one way a command writes and removes files: below a directory it owns
// (an environment, a project directory, a build output folder, an index
// root, a staging directory), held open by a descriptor. Every name below
// it is resolved from that descriptor with openat2(RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS) and the *at calls, so that no symbolic link a
// checkout or a server planted, and no `..`, ever leads a write or a
// removal out of the tree; the root itself is opened without following a
// link at its last component. A root the user named (a path argument, an
// index root, the temporary directory) is first resolved with its links
// followed (resolve_user_root), then opened by that path the same way. Trees are walked with an explicit stack:
// depth costs heap, never the thread's stack.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/utils/fs.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/unique_fd.hpp"

namespace kestro {

// The path a root the user named leads to: the existing part of it with
// every link resolved (realpath), the components that do not exist yet
// appended as spelled (so a dangling link at the last component is refused
// when the root is opened, and nothing is made where it leads). A trailing slash or `.` is dropped; `/proc/self/fd/N`
// leads to the directory open there. The path as given when nothing of it
// resolves (the open that follows tells why).
fs::path resolve_user_root(const fs::path& root);

class OwnedTree {
 public:
  // Opens the directory at `root`. The directories above it are looked up
  // as the caller spelled them; the last component is opened from its
  // parent with O_NOFOLLOW | O_DIRECTORY, so a symbolic link there fails
  // with OpenFile naming the link and where it leads. A `.` component is
  // dropped first and a trailing `..` is taken as spelled (it is no link).
  static std::expected<OwnedTree, FsIoError> open(const fs::path& root);
  // The same, making the root directory first when nothing is there (its
  // parent must exist); `created` tells whether it was made by this call.
  static std::expected<OwnedTree, FsIoError> open_or_create(const fs::path& root, bool* created = nullptr);
  // The same, making the missing directories above the root first.
  static std::expected<OwnedTree, FsIoError> open_or_create_all(const fs::path& root);
  // The directory holding `file` (`.` for a bare name), opened as open()
  // opens a root; the file's own name is the caller's to open below it.
  static std::expected<OwnedTree, FsIoError> open_parent(const fs::path& file);
  // open, open_or_create and open_or_create_all of a root the user named:
  // resolved once by resolve_user_root, then opened by its resolved path,
  // everything below it beneath it with no link as for any root. The tree
  // keeps the path as the user spelled it, for messages.
  static std::expected<OwnedTree, FsIoError> open_user_root(const fs::path& root);
  static std::expected<OwnedTree, FsIoError> open_user_root_or_create(const fs::path& root, bool* created = nullptr);
  // With `made`: the directories this call made, the outermost first, the
  // root last (by their resolved paths).
  static std::expected<OwnedTree, FsIoError> open_user_root_or_create_all(const fs::path& root,
                                                                          std::vector<fs::path>* made = nullptr);
  // open_parent of a file the user named: its directory as open_user_root
  // opens it.
  static std::expected<OwnedTree, FsIoError> open_user_parent(const fs::path& file);
  // Removes the empty directory at `root` (one open_or_create made, say),
  // its last component looked up from its parent as open() looks it up:
  // a link there is never followed. RmDir naming `root`.
  static std::expected<void, FsIoError> remove_root(const fs::path& root);

  OwnedTree(OwnedTree&&) noexcept = default;
  OwnedTree& operator=(OwnedTree&&) noexcept = default;

  // The root as it was named: for messages, and for readers that take paths.
  const fs::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The root as the directory the writers take (FileRewrites, say).
  const OwnedDir& dir() const { return fd_; }
  // The path of `relative` below the root, for messages.
  fs::path at(const fs::path& relative) const;

  // A directory below the root as an owned tree of its own.
  std::expected<OwnedTree, FsIoError> subtree(const fs::path& relative) const;
  // The same, making it and its missing parents first.
  std::expected<OwnedTree, FsIoError> make_subtree(const fs::path& relative) const;

  // openat2 of `relative` beneath the root, no link followed anywhere on the
  // way or at the end (a link found there fails with ELOOP). O_CLOEXEC is
  // added. A failure is OpenFile (CreateFile with O_CREAT) naming the path.
  std::expected<UniqueFd, FsIoError> open_file(const fs::path& relative, int flags, unsigned mode = 0666) const;
  // read_located_file of `relative` found as open_file finds it (no link
  // followed): what stands there is learnt before it is opened for reading,
  // without blocking. OpenFile or ReadFile naming the path.
  std::expected<std::string, FsIoError> read_file(const fs::path& relative, std::uint64_t max_size) const;
  // The status of `relative` itself (a link is reported as a link); none
  // when there is nothing, or a link on the way to it.
  std::optional<struct ::stat> status(const fs::path& relative) const;
  // The names in the directory `relative` (`.` for the root), without `.`
  // and `..`, in the order the directory lists them.
  std::expected<std::vector<std::string>, FsIoError> list(const fs::path& relative) const;

  // The path below the root that `relative` leads to when the links standing
  // at its last component are followed while they stay below the root (a
  // file a user linked to elsewhere in the tree): `relative` itself when no
  // link stands there, the end of the chain otherwise (which may not exist
  // yet). A link whose target leaves the root (a `..` past it, an absolute
  // path elsewhere) fails with CreateFile naming the link and its target;
  // a chain longer than the kernel's bound with ELOOP.
  std::expected<fs::path, FsIoError> follow_inside(const fs::path& relative) const;

  // Makes the directory `relative` (its parent must exist); MkDir on
  // failure, EEXIST included.
  std::expected<void, FsIoError> create_dir(const fs::path& relative, unsigned mode = 0777) const;
  // mkdtemp(3) below the root: a new directory in `dir` (`.` for the root)
  // named `prefix` and kFreshDirRandom letters and digits drawn afresh,
  // another draw when the name is taken; its path below the root. MkDir.
  static constexpr std::size_t kFreshDirRandom = 6;
  std::expected<fs::path, FsIoError> create_fresh_dir(const fs::path& dir, std::string_view prefix,
                                                      unsigned mode = 0700) const;
  // Makes `relative` and every missing directory above it, one at a time;
  // directories already there are fine, a link on the way fails (MkDir).
  std::expected<void, FsIoError> create_dirs(const fs::path& relative) const;

  // An atomic write below the root (AtomicFileWriter): a temporary beside
  // the file, renamed into place. A link standing at `relative` is
  // replaced, never followed.
  std::expected<void, FsIoError> write_atomic(const fs::path& relative, std::string_view bytes,
                                              ExistingFile existing = ExistingFile::Replace,
                                              Durability durability = Durability::Stable) const;
  // The same as a writer that takes the bytes in pieces
  // (AtomicFileWriter::create_at).
  std::expected<AtomicFileWriter, FsIoError> writer(const fs::path& relative,
                                                    ExistingFile existing = ExistingFile::Replace,
                                                    unsigned mode = 0666,
                                                    Durability durability = Durability::Stable) const;
  // AtomicFileWriter::create_in_place_at below the root (a file in a directory
  // no one reads before it is complete); a link there is refused.
  std::expected<AtomicFileWriter, FsIoError> writer_in_place(const fs::path& relative, unsigned mode,
                                                             Durability durability) const;
  // The bytes written straight to `relative`, for a file in a directory
  // nobody reads before it is complete (a tree being staged): no temporary
  // and no rename. Made (mode 0666 & ~umask), or truncated with
  // ExistingFile::Replace; a link there is refused. CreateFile when the
  // file cannot be made (EEXIST with ExistingFile::Keep), WriteFile when
  // writing fails.
  std::expected<void, FsIoError> write_directly(const fs::path& relative, std::string_view bytes,
                                                ExistingFile existing = ExistingFile::Replace) const;

  // How a rename treats what stands at its destination.
  enum class RenameHow : unsigned { Replace = 0, NoReplace = 1, Exchange = 2 };
  // renameat2 of `from` to `to`, both below the root; Move on failure
  // (EXDEV included: the caller decides whether to copy).
  std::expected<void, FsIoError> rename(const fs::path& from, const fs::path& to,
                                        RenameHow how = RenameHow::Replace) const;
  // The same between two trees.
  static std::expected<void, FsIoError> rename_between(const OwnedTree& from_tree, const fs::path& from,
                                                       const OwnedTree& to_tree, const fs::path& to,
                                                       RenameHow how = RenameHow::Replace);

  // Removes the file or link `relative` (a link goes as a link); RmFile.
  std::expected<void, FsIoError> remove_file(const fs::path& relative) const;
  // Removes the empty directory `relative`; RmDir.
  std::expected<void, FsIoError> remove_dir(const fs::path& relative) const;

  // What a walk that removes tried and could not do, for callers that go
  // on past failures and report each their own way.
  struct RemoveFailure {
    enum class Step { ReadDir, FileType, RemoveFile, RemoveDir };
    Step step;
    fs::path path;  // below the root, for messages (root / relative)
    IoError io;
  };
  using RemoveObserver = std::function<void(const RemoveFailure&)>;
  // Whether a walk should stop before its next entry (an interruption).
  using StopProbe = std::function<bool()>;

  // Removes `relative` with everything below it; a link anywhere goes as a
  // link, its target untouched. Missing is success. Stops at the first
  // failure (RmFile, RmDir or ReadDir naming the entry), or before the next
  // entry once `stop` answers true (then ReadDir with the interruption's
  // text for `relative`).
  std::expected<void, FsIoError> remove_all(const fs::path& relative, const StopProbe& stop = {}) const;
  // Empties the directory `relative` (the root itself for `.`), keeping it,
  // going on past failures, each told to `observer`. Returns false when it
  // stopped early on `stop`.
  bool clear_contents(const fs::path& relative, const RemoveObserver& observer, const StopProbe& stop = {}) const;

  // remove_abandoned_temps for the directory `relative` below the root (`.`
  // for the root): the temporaries atomic writers of `target_name` left
  // there when killed go, nothing else, no link followed; what cannot be
  // removed stays.
  void remove_abandoned_temps(const fs::path& relative, std::string_view target_name) const;

  // Copies the regular file `from` below this tree (no link followed) to
  // `to` below `to_tree` (made, or truncated when there), with its
  // permission bits; the number of bytes copied, or CopyFile.
  std::expected<std::uint64_t, FsIoError> copy_file(const fs::path& from, const OwnedTree& to_tree,
                                                    const fs::path& to) const;

  // Copies the directory `from` below this tree to `to` below `to_tree`
  // (made; it must not exist): directories are made, regular files copied
  // with their permission bits, a link's target read as a file when it is
  // a regular file below this tree (else CopyFile with ELOOP). The first
  // failure stops the copy: MkDir, ReadDir or CopyFile.
  std::expected<void, FsIoError> copy_tree(const fs::path& from, const OwnedTree& to_tree,
                                           const fs::path& to) const;

 private:
  OwnedTree(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(OwnedDir(std::move(fd))) {}
  // open, open_or_create and open_or_create_all of `root`, the tree and its
  // messages naming it `shown`.
  static std::expected<OwnedTree, FsIoError> open_named(const fs::path& root, const fs::path& shown);
  static std::expected<OwnedTree, FsIoError> open_or_create_named(const fs::path& root, const fs::path& shown,
                                                                  bool* created = nullptr);
  static std::expected<OwnedTree, FsIoError> open_or_create_all_named(const fs::path& root, const fs::path& shown,
                                                                      std::vector<fs::path>* made = nullptr);
  // The directory holding `relative`'s last component, opened beneath the
  // root (the root itself for a single name), and that name.
  struct Parent {
    OwnedDir dir;  // empty when the parent is the root
    std::string name;
    int fd(const OwnedTree& tree) const { return dir ? dir.get() : tree.fd(); }
    const OwnedDir& handle(const OwnedTree& tree) const { return dir ? dir : tree.fd_; }
  };
  std::expected<Parent, IoError> parent_of(const fs::path& relative) const;

  fs::path path_;
  OwnedDir fd_;
};

// The relative path as `openat2` beneath a root is given it: `.` parts
// dropped; empty for the root itself. A `..` part, an absolute path or a
// NUL byte is refused (none when so).
std::optional<std::string> owned_relative_text(const fs::path& relative);

// What a link found where none is followed should be replaced by.
enum class LinkStandsFor { Directory, File };

// The text naming a link found where none is followed: "`{link}` is a
// symbolic link (to `{target}`), which is not followed", and what to do
// about it: "; replace the link by a directory" (or "by a copy of the
// file").
std::string link_refusal_text(const fs::path& link, LinkStandsFor stands_for = LinkStandsFor::Directory);

}  // namespace kestro
