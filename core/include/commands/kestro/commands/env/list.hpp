// Listing what an environment holds, for the command line's `env list` and
// for Python's listing of an environment's entries.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/env/local_directory.hpp"
#include "kestro/env/metadata.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::commands {

// Which front end asks, and so what the listing holds.
enum class EnvListStyle {
  // The command line: the lines "`{iri}` {version}" of every installed
  // version of every IRI, each version read from its project (one that
  // cannot be read is left out with a warning).
  CommandLine,
  // Python: the entries of `env.toml` in file order, as recorded; no
  // project is read.
  Python,
};

struct EnvListRequest {
  std::optional<env::LocalDirectoryEnv> env;
  EnvListStyle style = EnvListStyle::CommandLine;
};

// The listing the style asks for; the other member stays empty.
struct EnvListing {
  std::string text;
  std::vector<env::EnvProject> entries;
};

// No environment to list: "unable to identify environment to list".
struct EnvListVariants {
  struct NoEnvironment {};
  using Sum = std::variant<NoEnvironment>;
};
class EnvListError : public ErrorSum<EnvListError, EnvListVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const NoEnvironment&) { return "unable to identify environment to list"; }
};

std::expected<EnvListing, EnvListError> command_env_list(const EnvListRequest& request);

}  // namespace kestro::commands

// Compiled once, in list.cpp.
extern template class kestro::ErrorSum<kestro::commands::EnvListError, kestro::commands::EnvListVariants>;
