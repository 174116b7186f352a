// Text from outside of several lines by nature, shown after a line of ours.
#pragma once

#include <string>
#include <string_view>

namespace kestro {

// A text from outside that may be of several lines (a server's message)
// where it follows a line of ours: its first line in place, each further
// one on a line of its own behind `lead`, as git shows a server's lines
// after `remote: `, so that no part of it begins a line of the output. A
// carriage return that ends a line goes with it; every control character
// left is escaped as `escape_controls` does (text.hpp), whose escaping it
// shares.
std::string relayed_lines(std::string_view text, std::string_view lead = "remote: ");

}  // namespace kestro
