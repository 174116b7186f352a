// Where a package index lives, as a value: an absolute http(s) base URL, or
// a URL template with one placeholder for the path of a file; and the index
// asked when none is given. Apart from the parsing, the errors and the URLs
// of the index's files (index_location.hpp), so that a record holding a
// location needs only the URL type.
#pragma once

#include "kestro/index/namespace.hpp"

#include <string>
#include <string_view>
#include <variant>

#include "kestro/utils/url.hpp"

namespace kestro::index {

// The public index asked when no default index is given or configured.
inline constexpr std::string_view kDefaultIndexUrl = "https://kestro.quellgard.dev/index/";

// An http(s) URL without userinfo and fragment whose path ends with `/`; a
// query stays part of it.
struct BaseUrl {
  url::Url url;
  friend bool operator==(const BaseUrl&, const BaseUrl&) = default;
};

// The text before the placeholder (normalised), the text after it (as
// written), and whether the placeholder is `{path_raw}` (`/` kept between
// segments) rather than `{path}` (`/` written as %2F).
struct Template {
  std::string prefix;
  std::string suffix;
  bool raw = false;
  friend bool operator==(const Template&, const Template&) = default;
};

using IndexLocation = std::variant<BaseUrl, Template>;

}  // namespace kestro::index
