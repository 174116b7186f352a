// The crash banner: asks the user to report an internal failure before the
// fault report itself is written.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <string_view>

namespace kestro::cli {

inline constexpr std::string_view kCrashBanner =
    "\n\n"
    "Kestro crashed. This is likely a bug. We would appreciate a bug report at either\n"
    "Kestro issue tracker: https://git.quellgard.dev/quellgard/kestro/issues\n"
    "or Quellgard forum: https://forum.quellgard.dev/c/kestro\n"
    "or via email: kestro@quellgard.dev\n"
    "\n"
    "Below are details of the crash. It would be helpful to include them in the bug report.\n";

// Wraps the installed fault hook: the new hook writes the banner to
// standard error, then runs the hook it replaced. The banner is wrapped in
// once per process: every command-line run calls this, and a later fault
// still prints one banner before its one report.
void install_crash_hook();

}  // namespace kestro::cli
