// The names kestro gives what it keeps in a project or workspace root: the
// lock file and the environment directory. They live with the utilities
// because the modeller's library, which stands on them alone, stops its
// configuration search at a directory holding a lock file.
#pragma once

#include <string_view>

namespace kestro {

inline constexpr std::string_view kLockFileName = "kestro-lock.toml";

// The environment's directory in the root that holds it. The home's state
// directory, where no XDG one is named, has the same name.
inline constexpr std::string_view kEnvDirName = ".kestro";

}  // namespace kestro
