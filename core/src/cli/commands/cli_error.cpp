#include "kestro/cli/commands/cli_error.hpp"

#include <fmt/format.h>

#include "kestro/commands/kpar/kpar_build_error.hpp"
#include "kestro/utils/error.hpp"

namespace kestro::cli {

std::string CliError::text_of(const NewCommand&) { return "use `init` instead of `new`"; }
std::string CliError::text_of(const NotInsideProject&) { return "not inside a project"; }
HintedText CliError::text_of(const LockOutsideProject&) {
  return with_hint(
      "not inside a project - neither current nor any of the parent directories contain a SysML v2 or KerML project",
      "run `kestro init` to make a project here, or run `kestro lock` in a project's directory");
}
std::string CliError::text_of(const NoLocalEnvironment&) { return "unable to identify local environment"; }
std::string CliError::text_of(const StdoutWrite& v) {
  return fmt::format("failed printing to stdout: {}", v.io.message());
}
std::string CliError::text_of(const PathUsageInBuild& v) {
  return fmt::format("{}\nto build anyway, pass `--allow-path-usage`", commands::KParBuildError::text_of(v.refused));
}

}  // namespace kestro::cli

// The error sums of cli_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::cli::CliError, kestro::cli::CliErrorVariants>;
