// The `print-root` command of the command line.
#include "kestro/cli/commands/print_root.hpp"

#include <unistd.h>

#include "kestro/cli/commands/cli_error.hpp"
#include "kestro/commands/env/print_root.hpp"
#include "kestro/commands/run.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::cli {

using commands::Run;
using commands::command_print_root;

CommandResult handle_print_root(const Run& run, const CliCommand::PrintRoot&) {
  auto root = command_print_root(run.place.dir);
  if (!root) return command_error(std::move(root.error()));
  if (!*root) return cli_error(CliError::NotInsideProject{});
  // The path is the command's output, so a closed reader is no failure.
  (void)write_all(STDOUT_FILENO, (*root)->string() + "\n");
  return {};
}

}  // namespace kestro::cli
