// Writing the command line's own text to the process's descriptors: whether
// a descriptor takes style sequences, and whole writes that drop the styles
// when it does not.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <expected>
#include <string_view>

#include "kestro/utils/error.hpp"
#include "kestro/utils/styles.hpp"

namespace kestro::cli {

// Whether NO_COLOR is set and not empty: no colours anywhere, whatever else
// asks for them.
bool no_color_asked();

// Whether `fd` takes style sequences: NO_COLOR (set and not empty) says no,
// CLICOLOR_FORCE (set, not empty, not "0") says yes; otherwise a terminal
// whose TERM is not "dumb".
bool fd_takes_styles(int fd);

// Writes `text` to `fd`, its style sequences removed unless `fd` takes them.
// A closed reader (broken pipe) is no failure.
std::expected<void, IoError> write_styled(int fd, std::string_view text);

}  // namespace kestro::cli
