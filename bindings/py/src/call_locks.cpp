#include "kestro_py/call_locks.hpp"

#include <sys/stat.h>

#include "kestro/utils/fs.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

PyResult<std::optional<FileLock>> hold_for_call(TakeHold take, const std::filesystem::path& dir,
                                                RaiseHoldFailure raise) {
  struct ::stat st {};
  if (!stat_path(dir, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::optional<std::expected<FileLock, FsIoError>> held;
  {
    InterruptibleRelease released;
    held.emplace(take(dir));
  }
  if (auto stopped = take_interruption()) return std::unexpected(std::move(*stopped));
  if (!*held) return std::unexpected(raise(held->error()));
  return std::optional<FileLock>(std::move(**held));
}

PyException project_hold_error(const FsIoError& error) { return project_error(error.message()); }

}  // namespace kestro::py
