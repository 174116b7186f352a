// Free text as it may be shown: URLs in it with their userinfo redacted.
#pragma once

#include <string>
#include <string_view>

namespace kestro::url {

// `text` with every URL in it shown through redact_url_userinfo (url.hpp):
// each "://" starts a URL whose authority ends at the first `/`, `?`, `#`,
// white space, quote or backtick. What reaches a person passes through it
// (every log record, an error report of the command line, the text of a
// raised Python exception), so that no password in a URL is shown, whatever
// a text quotes.
std::string redact_urls_in_text(std::string_view text);

}  // namespace kestro::url
