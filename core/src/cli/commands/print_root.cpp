// The `print-root` command of the command line.
#include "kestro/cli/commands/print_root.hpp"

#include <unistd.h>

#include "kestro/env/discover.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::cli {

CommandResult command_print_root(const fs::path& start) {
  auto found = env::discover_project_root(start);
  if (!found) return command_error(std::move(found.error()));
  if (!*found) return std::unexpected(make_error<MessageError>("not inside a project"));
  auto root = canonicalize_utf8_path((*found)->project_path);
  if (!root) return command_error(std::move(root.error()));
  // The path is the command's output, so a closed reader is no failure.
  (void)write_all(STDOUT_FILENO, root->string() + "\n");
  return {};
}

}  // namespace kestro::cli
