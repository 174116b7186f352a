// The `index` commands of the command line.
#include "kestro/cli/commands/index.hpp"

#include "kestro/commands/index/local_index.hpp"
#include "kestro/commands/run.hpp"

namespace kestro::cli {

using commands::Run;
using commands::command_index_add;
using commands::command_index_init;
using commands::command_index_remove;
using commands::command_index_yank;

CommandResult handle_index(const Run& run, const CliCommand::Index& options) {
  auto root = [&](const std::optional<std::string>& given) { return given ? fs::path(*given) : run.place.dir; };
  struct Road {
    decltype(root)& root_of;
    CommandResult operator()(const IndexCommand::Init& c) const {
      return command_result(command_index_init(root_of(c.index_root)));
    }
    CommandResult operator()(const IndexCommand::Add& c) const {
      return command_result(command_index_add(c.iri, c.kpar_path, root_of(c.index_root)));
    }
    CommandResult operator()(const IndexCommand::Yank& c) const {
      return command_result(command_index_yank(c.iri, c.version, root_of(c.index_root)));
    }
    CommandResult operator()(const IndexCommand::Remove& c) const {
      if (c.target.version.has_value() == c.target.project)
        internal_error("`index remove` needs exactly one of a version and the whole project");
      return command_result(command_index_remove(c.iri, c.target.version, root_of(c.index_root)));
    }
  };
  return std::visit(Road{root}, options.command.command);
}

}  // namespace kestro::cli
