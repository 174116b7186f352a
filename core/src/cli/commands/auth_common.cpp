// The output and expiry conventions shared by the account commands.
#include <fmt/format.h>

#include "auth_shared.hpp"
#include "kestro/cli/commands/auth.hpp"
#include "kestro/cli/output/terminal.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::cli {

namespace account {

void print_line(int fd, std::string_view text) {
  // A URL pattern or address shown here shows no password.
  std::string line = url::redact_urls_in_text(text);
  line += '\n';
  // Styles are dropped where the output does not take them; a failed write
  // (the reader has gone away) is dropped too.
  (void)write_styled(fd, line);
}

std::string styled(std::size_t entry, std::string_view text) {
  const Style& style = global_styles().places.at(entry - 1);
  return style.render() + escape_controls(text) + style.render_reset();
}

std::string status_line(std::string_view verb, std::string_view rest) {
  return format_status_line(global_styles(), verb, rest);
}

std::string composed_status_line(std::string_view verb, std::string_view rest) {
  return format_composed_status_line(global_styles(), verb, rest);
}

}  // namespace account

std::string format_expiry(bool expired, std::optional<std::int64_t> days) {
  using account::styled;
  if (expired) return " " + styled(5, "(expired)");
  if (!days) return {};
  std::string text;
  if (*days == 0)
    text = "(expires in less than a day)";
  else if (*days == 1)
    text = "(expires in 1 day)";
  else
    text = fmt::format("(expires in {} days)", *days);
  return " " + (*days < 8 ? styled(6, text) : text);
}

}  // namespace kestro::cli
