/*
 * Decides whether a file descriptor gets styled text, and writes to it with the styles kept or
 * stripped.
 */
#include "kestro/cli/output/terminal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestro/cli/args/argparse.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::cli {

bool no_color_asked() {
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  return no_color != nullptr && no_color[0] != '\0';
}

bool fd_takes_styles(int fd) {
  if (no_color_asked()) return false;
  // Forcing comes before the terminal check, so CLICOLOR_FORCE=1 styles even a pipe, while 0 or an
  // empty value falls through to that check.
  if (const char* force = std::getenv("CLICOLOR_FORCE"); force && force[0] != '\0' && std::strcmp(force, "0") != 0)
    return true;
  if (::isatty(fd) != 1) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

std::expected<void, IoError> write_styled(int fd, std::string_view text) {
  const bool written = fd_takes_styles(fd) ? write_all(fd, text) : write_all(fd, strip_styles(text));
  // A reader that closed its pipe is no error.
  if (written || errno == EPIPE) return {};
  return std::unexpected(IoError::last());
}

}  // namespace kestro::cli
