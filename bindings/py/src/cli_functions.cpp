#include "kestro_py/cli_functions.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/cli/cli.hpp"
#include "kestro/cli/run/crash_hook.hpp"
#include "kestro/cli/run/run.hpp"
#include "kestro/cli/output/terminal.hpp"
#include "kestro/utils/url_redaction.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/shared_state.hpp"

namespace kestro::py {

namespace {

// One command-line invocation, as a program would end it: 0 success or a
// requested help or version, 1 a failed command, 2 arguments that do not
// parse, 130 a command the host stopped (Ctrl-C), 128 + its number for one
// a SIGTERM or SIGHUP ended. Runs without the GIL.
int run_command_line(const std::vector<std::string>& words) {
  cli::install_crash_hook();
  auto args = cli::try_parse_args(words);
  if (!args) {
    const cli::ParseError& outcome = args.error();
    const int fd = outcome.is_success() ? STDOUT_FILENO : STDERR_FILENO;
    // A refused argument is quoted: a URL in it is shown redacted.
    const std::string text = outcome.is_success() ? outcome.text() : url::redact_urls_in_text(outcome.text());
    if (auto written = cli::write_styled(fd, text); !written)
      internal_error(fmt::format("failed to write the argument parser's message: {}", written.error().message()));
    return outcome.exit_code();
  }
  auto ran = cli::run_cli(std::move(*args), true);
  std::fflush(stdout);
  // A failure that a stop of the host's caused shows as that stop; a
  // termination signal ends the command so however it ended, its edits
  // either undone or complete.
  const int ended_by = TerminationSignals::received();
  if (ended_by != 0 || (!ran && interrupted())) {
    // After SIGHUP the terminal may be gone: the report is then not written,
    // and that is no fault of the program's.
    if (auto written = cli::write_styled(STDERR_FILENO, cli::format_interrupted_report()); !written && ended_by == 0)
      internal_error(fmt::format("failed printing to stderr: {}", written.error().message()));
    return 128 + (ended_by != 0 ? ended_by : SIGINT);
  }
  if (ran) return 0;
  const bool with_note = !log::level_admitted(log::Level::Debug);
  if (auto written = cli::write_styled(STDERR_FILENO, cli::format_failure_report(*ran.error(), with_note)); !written)
    internal_error(fmt::format("failed printing to stderr: {}", written.error().message()));
  return 1;
}

PyResult<PyRef> run_cli_py(std::vector<std::string> words) {
  join_process_fault_hook();
  int code = 0;
  {
    // SIGTERM and SIGHUP, where the host leaves them at their default, end
    // the command as Ctrl-C does rather than the process halfway through
    // an edit; the host's dispositions come back when the call ends.
    const TerminationSignals ending;
    InterruptibleRelease released;
    code = run_command_line(words);
  }
  // An exit code past 128 answers the `KeyboardInterrupt` (or the signal
  // that ended the command). One seen after the command's last safe point,
  // when it ended otherwise, is raised: a Ctrl-C is never lost.
  if (auto stopped = take_interruption(); stopped && code < 128) return std::unexpected(std::move(*stopped));
  return checked(PyLong_FromLong(code));
}

PyResult<PyRef> render_long_help_py(std::string prog, std::vector<std::string> args) {
  return str_to_py(cli::host_long_help(prog, args));
}

constexpr std::string_view kRunParams[] = {"args"};
constexpr Signature kRunCli{"_run_cli", kRunParams, 1, {}};
constexpr std::string_view kHelpParams[] = {"prog", "args"};
constexpr Signature kRenderLongHelp{"_render_long_help", kHelpParams, 2, {}};

PyObject* run_cli_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_list_from_py>>(kRunCli, {args, nargs, kwnames}, run_cli_py);
}
PyObject* render_long_help_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<str_list_from_py>>(kRenderLongHelp, {args, nargs, kwnames},
                                                             render_long_help_py);
}

constexpr const char* kRenderLongHelpDoc =
    "_render_long_help(prog, args)\n--\n\n"
    "Return the long help of the command that `args` names, as a string.\n\n"
    "This serves an embedding command line that must return help text rather\n"
    "than print it: the command-line parser writes to the process's file\n"
    "descriptors, which a Python redirect of `sys.stdout`/`sys.stderr` does\n"
    "not capture.\n\n"
    "`prog` is the program name spelled in usage lines.\n\n"
    "Arguments that do not parse give the parser's error text rather than an\n"
    "exception, since a caller asking for help has nowhere useful to put a\n"
    "failure.\n\n"
    "Unlike `_run_cli`, this keeps the GIL: it only formats strings, with no\n"
    "I/O and no network.";

}  // namespace

PyMethodDef* run_cli_method() {
  static PyMethodDef def = method_def("_run_cli", run_cli_entry, "_run_cli(args)\n--\n\n");
  return &def;
}

PyMethodDef* render_long_help_method() {
  static PyMethodDef def = method_def("_render_long_help", render_long_help_entry, kRenderLongHelpDoc);
  return &def;
}

}  // namespace kestro::py
