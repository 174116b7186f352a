// The errors the command line raises itself, above the commands it calls:
// a command it refuses, a place it was run from, an environment it needs,
// the terminal it prints to, a build it refuses, the token it reads for a
// login.
#pragma once

#include "kestro/cli/namespace.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "kestro/commands/kpar/kpar_path_usage.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::cli {

struct CliErrorVariants {
  // `new` is not a command of its own.
  struct NewCommand {
    bool operator==(const NewCommand&) const = default;
  };
  // `print-root` found no project above the current directory.
  struct NotInsideProject {
    bool operator==(const NotInsideProject&) const = default;
  };
  // `lock` found no project above the current directory.
  struct LockOutsideProject {
    bool operator==(const LockOutsideProject&) const = default;
  };

  // `env sources` outside any environment.
  struct NoLocalEnvironment {
    bool operator==(const NoLocalEnvironment&) const = default;
  };
  // Standard output refused a listing.
  struct StdoutWrite {
    IoError io;
    bool operator==(const StdoutWrite& o) const { return io.code() == o.io.code() && io.message() == o.io.message(); }
  };
  // A build refused for a path usage, with the option that allows it.
  struct PathUsageInBuild {
    commands::KParPathUsage refused;
    bool operator==(const PathUsageInBuild& o) const { return refused.usage == o.refused.usage; }
  };

  // The login token could not be read from standard input or from the
  // terminal, or there is no terminal to prompt on.
  struct TokenFromStdin {
    IoError err;
    bool operator==(const TokenFromStdin& o) const { return err.code() == o.err.code(); }
  };
  struct TokenFromTerminal {
    IoError err;
    bool operator==(const TokenFromTerminal& o) const { return err.code() == o.err.code(); }
  };
  struct NoTerminal {
    bool operator==(const NoTerminal&) const = default;
  };

  using Sum = std::variant<NewCommand, NotInsideProject, LockOutsideProject, NoLocalEnvironment, StdoutWrite, PathUsageInBuild, TokenFromStdin,
                           TokenFromTerminal, NoTerminal>;
};

class CliError : public ErrorSum<CliError, CliErrorVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const NewCommand& v);
  static std::string text_of(const NotInsideProject& v);
  static HintedText text_of(const LockOutsideProject& v);
  static std::string text_of(const NoLocalEnvironment& v);
  static std::string text_of(const StdoutWrite& v);
  static std::string text_of(const PathUsageInBuild& v);
  static std::string text_of(const TokenFromStdin&) { return "could not read the token from stdin"; }
  static std::string text_of(const TokenFromTerminal&) { return "could not read the token from the terminal"; }
  static std::string text_of(const NoTerminal&) { return "no terminal for prompt; pass the token with `--token-stdin`"; }
  static const Error* cause_of(const TokenFromStdin& v) { return &v.err; }
  static const Error* cause_of(const TokenFromTerminal& v) { return &v.err; }
};

// The run's failure carrying one of these errors.
template <typename P>
  requires is_sum_alternative<P, CliError::Sum>
std::unexpected<ErrorPtr> cli_error(P payload) {
  return std::unexpected(make_error<CliError>(std::move(payload)));
}

}  // namespace kestro::cli

// Compiled once, in cli_error.cpp.
extern template class kestro::ErrorSum<kestro::cli::CliError, kestro::cli::CliErrorVariants>;
