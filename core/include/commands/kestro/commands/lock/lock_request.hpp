// What the lock command is asked: the run it locks in, the project, the
// identifiers it is known by and the projects the caller provides itself.
// Apart from the set-up that builds the resolvers, as the commands that
// lock after their own work (sync, add, remove) only pass a request on.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestro/commands/run.hpp"
#include "kestro/model/record_types.hpp"

namespace kestro::commands {

// A project the caller provides itself: answered from memory under the
// text of its parsed identifier and locked without sources; several with
// one identifier are its candidates in the order given.
struct ProvidedProject {
  std::string iri;
  model::InterchangeProjectInfoRaw info;
  model::InterchangeProjectMetadataRaw meta;
};

// What the lock command is asked.
struct LockRequest {
  // The run the lock is made in: its resolution, configuration, client and
  // policy; relative lock sources are taken against its place's roots.
  Run run;
  // The project to lock.
  std::filesystem::path project_dir;
  // The identifiers the project is locked under: workspace_identifiers of
  // the place for the project a command works on.
  std::optional<std::vector<std::string>> identifiers;
  // Projects the caller provides itself, answered from memory.
  std::vector<ProvidedProject> provided;
  // Write the lock to `kestro-lock.toml` in `project_dir`.
  bool write = true;
};

}  // namespace kestro::commands
