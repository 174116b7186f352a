// The holds the Python functions take before they change a project or an
// environment, as the command line's commands do: waited for with the GIL
// released, so that other threads run, and with Ctrl-C heard, which ends
// the wait with the `KeyboardInterrupt`.
#pragma once

#include "kestro_py/namespace.hpp"

#include <expected>
#include <filesystem>
#include <optional>

#include "kestro/commands/command_locks.hpp"
#include "kestro/utils/file_lock.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

using TakeHold = std::expected<FileLock, FsIoError> (*)(const std::filesystem::path&);
using RaiseHoldFailure = PyException (*)(const FsIoError&);

// `take(dir)` (hold_project), with the GIL held on entry and on return.
// None when `dir` is not an existing directory: the call then fails on its
// own, as it did before. A Ctrl-C during the wait raises its
// `KeyboardInterrupt`; any other failure is raised by `raise`.
PyResult<std::optional<FileLock>> hold_for_call(TakeHold take, const std::filesystem::path& dir,
                                                RaiseHoldFailure raise);

// The same for the environment directory `dir` (hold_environment_tree):
// its lock and the tree that the call's writes go through.
PyResult<std::optional<commands::EnvironmentHold>> hold_environment_for_call(const std::filesystem::path& dir,
                                                                             RaiseHoldFailure raise);

// ProjectError with the failure's text: the hold of the project a usage,
// include or exclude edit changes.
PyException project_hold_error(const FsIoError& error);

}  // namespace kestro::py
