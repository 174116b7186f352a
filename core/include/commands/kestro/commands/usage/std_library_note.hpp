// The notes that the standard libraries a command locked or asked for are
// left to the tooling and not installed by the sync that follows.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <string_view>

#include "kestro/lock/lock.hpp"
#include "kestro/solve/chains.hpp"

namespace kestro::commands {

// Whether an identifier of a project in `lock` is answered from `memory`.
bool locks_provided_project(const lock::Lock& lock, const solve::InMemoryMap& memory);

// The note under `target` when it admits info: `libraries` names them in
// the first line, `advice` is the third.
void note_std_libraries_not_installed(std::string_view target, std::string_view libraries, std::string_view advice);

// The same note at info level under `kestro::logger`, advising
// `--include-std`.
void note_std_libraries_skipped();

// The one-line note of `add` when the usage it added names a standard
// library.
void note_std_library_usage_not_installed();

}  // namespace kestro::commands
