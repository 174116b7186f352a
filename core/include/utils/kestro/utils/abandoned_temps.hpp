// The temporaries that atomic writers (see AtomicFileWriter) left when
// their process was killed before it renamed them into place.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestro {

// Removes from `dir` the temporaries that atomic writers of a file named
// `target_name` left when their process was killed: regular files with
// such names that no writer holds (a writer keeps its temporary locked
// until it renames it). Never follows a link, never removes anything else;
// what cannot be removed stays, as it blocks nothing.
void remove_abandoned_temps(const std::filesystem::path& dir, std::string_view target_name);

}  // namespace kestro
