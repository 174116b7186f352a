// `index init`: an index root with an empty project list.
#include <cerrno>

#include "index_files.hpp"
#include "kestro/commands/index/add_error.hpp"
#include "kestro/commands/index/local_index.hpp"
#include "kestro/utils/fs.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

using model::IndexJson;

std::expected<void, IndexError> command_index_init(std::filesystem::path index_root) {
  auto fail = [](IndexInitError err) { return std::unexpected(index_error(std::move(err))); };
  log_status(log::targets::kIndexInitCommand, "Creating", "index");
  // The root is held open from here: the lock and the list are made in it,
  // never through a link standing at it.
  auto root = make_index_root(index_root);
  if (!root) return fail(IndexInitError::Write{std::move(root.error())});
  auto held = lock_index(*root);
  if (!held) return fail(IndexInitError::Write{std::move(held.error())});
  // Written whole or not at all, and never over an existing file.
  auto written = root->write_atomic(kIndexJson, to_pretty_json(IndexJson{}), ExistingFile::Keep, Durability::Stable);
  if (!written) {
    if (written.error().holds<FsIoError::CreateFile>() && written.error().io().code() == EEXIST)
      return fail(IndexInitError::Exists{});
    return fail(IndexInitError::Write{std::move(written.error())});
  }
  return {};
}

}  // namespace kestro::commands
