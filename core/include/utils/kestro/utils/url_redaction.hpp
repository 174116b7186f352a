// Free text as it may be shown: URLs in it with their userinfo redacted.
#pragma once

#include <string>
#include <string_view>

namespace kestro::url {

// `text` with every URL in it shown through redact_url_userinfo (url.hpp):
// each "://" starts a URL whose authority ends at the first `/`, `?`, `#`,
// white space, quote or backtick. An HTTP(S) URL that does not parse (its
// password may hold a raw `/`, `?` or `#`) ends at the first white space,
// quote or backtick, and its last `@` ends the userinfo. What reaches a
// person passes through it (every log record, an error report of the command
// line, the text of a raised Python exception), so that no password in a URL
// is shown, whatever a text quotes.
std::string redact_urls_in_text(std::string_view text);

// An IRI as it may be shown: one with an authority (`scheme://`) through
// redact_url_userinfo; others (`urn:`, `pkg:`) may hold `@` with another
// meaning and stay as written.
std::string redact_iri_userinfo(std::string_view iri);

}  // namespace kestro::url
