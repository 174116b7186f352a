#include "kestro/commands/usage/std_library_note.hpp"

#include <algorithm>
#include <string>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::commands {

namespace {

// "note" in bold green; the command line's logger drops the style where
// standard error takes none.
std::string note_word() {
  const Style note{Color::Green, std::nullopt, std::nullopt, kBold};
  return note.render() + "note" + note.render_reset();
}

}  // namespace

bool locks_provided_project(const lock::Lock& lock, const solve::InMemoryMap& memory) {
  return std::ranges::any_of(lock.project, [&](const lock::Project& project) {
    return std::ranges::any_of(project.identifiers, [&](const std::string& id) { return memory.contains(id); });
  });
}

void note_std_libraries_not_installed(std::string_view target, std::string_view libraries, std::string_view advice) {
  if (!log::enabled(log::Level::Info, target)) return;
  log::info(target,
            "{}: {} standard library packages will not be installed during sync,\n"
            "      since they should be provided by the tooling. If you want to install them,\n"
            "      {}",
            note_word(), libraries, advice);
}

void note_std_libraries_skipped() {
  note_std_libraries_not_installed(log::targets::kCliLogger, "SysML v2/KerML", "pass `--include-std` flag");
}

void note_std_library_usage_not_installed() {
  log::info(log::targets::kCliAdd, "{}: SysMLv2/KerML standard libraries will not be installed during sync",
            note_word());
}

}  // namespace kestro::commands
