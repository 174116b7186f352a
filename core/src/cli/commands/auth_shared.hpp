// What the account commands share inside the command line: their output
// lines and styled pieces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestro::cli::account {

// Writes `text` and a line feed to `fd`, without style sequences unless
// `fd` takes them. A write that fails (the reader has gone away) is dropped
// and the command goes on.
void print_line(int fd, std::string_view text);

// `text`, its control characters escaped, in the style of the process-wide
// table's entry `entry`, counted from 1.
std::string styled(std::size_t entry, std::string_view text);

// A status line in the process-wide styles, `rest` escaped.
std::string status_line(std::string_view verb, std::string_view rest);
// The same of a rest composed of styled() parts and parts escaped already.
std::string composed_status_line(std::string_view verb, std::string_view rest);

}  // namespace kestro::cli::account
