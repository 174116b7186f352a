// What the `kestro` program says of itself: its version, author and about
// text, and the index it asks when none is configured. Apart from the
// command tree (cli.hpp), so that the run names them without the parser.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <string_view>

#include "kestro/commands/argument_types.hpp"

namespace kestro::cli {

inline constexpr std::string_view kVersion = "0.2.1";
inline constexpr std::string_view kAuthor = "Quellgard <kestro@quellgard.dev>";
inline constexpr std::string_view kLongAbout =
    "A package manager for SysML v2 and KerML\n\n"
    "Documentation:\n<https://docs.quellgard.dev/kestro/>\n"
    "Package index and more information:\n<https://kestro.quellgard.dev/>\n"
    "Project repository:\n<https://git.quellgard.dev/quellgard/kestro>";
// The index used when none is configured.
inline constexpr std::string_view kDefaultIndexUrl = commands::kDefaultIndexUrl;

}  // namespace kestro::cli
