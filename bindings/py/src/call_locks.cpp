#include "kestro_py/call_locks.hpp"

#include <sys/stat.h>

#include "kestro/utils/fs.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

namespace {

// `take(dir)` with the GIL released for the wait, as hold_for_call says.
template <typename Hold, typename Take>
PyResult<std::optional<Hold>> take_for_call(Take take, const std::filesystem::path& dir, RaiseHoldFailure raise) {
  struct ::stat st {};
  if (!stat_path(dir, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::optional<std::expected<Hold, FsIoError>> held;
  {
    InterruptibleRelease released;
    held.emplace(take(dir));
  }
  if (auto stopped = take_interruption()) return std::unexpected(std::move(*stopped));
  if (!*held) return std::unexpected(raise(held->error()));
  return std::optional<Hold>(std::move(**held));
}

}  // namespace

PyResult<std::optional<FileLock>> hold_for_call(TakeHold take, const std::filesystem::path& dir,
                                                RaiseHoldFailure raise) {
  return take_for_call<FileLock>(take, dir, raise);
}

PyResult<std::optional<commands::EnvironmentHold>> hold_environment_for_call(const std::filesystem::path& dir,
                                                                             RaiseHoldFailure raise) {
  return take_for_call<commands::EnvironmentHold>(commands::hold_environment_tree, dir, raise);
}

PyException project_hold_error(const FsIoError& error) { return project_error(error.message()); }

}  // namespace kestro::py
