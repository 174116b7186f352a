// Why a text is no index location, apart from the parsing and the URLs of
// the index's files (index_location.hpp): the errors that hold one (a lock
// run's, an index discovery's) need only this and the URL parser's error.
#pragma once

#include "kestro/index/namespace.hpp"

#include <cstddef>
#include <string>
#include <variant>

#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::index {

// The variants of IndexLocationError. `url` is always the text as given
// with its credentials redacted.
struct IndexLocationVariants {
  struct InvalidUrl {
    std::string url;
    url::UrlError source;
  };
  struct RelativeUrl {
    std::string url;
  };
  struct PreEncodedPlaceholder {
    std::string url;
  };
  struct UnknownPlaceholder {
    std::string url;
    std::string placeholder;
    std::string hint;
  };
  struct StrayBrace {
    std::string url;
  };
  struct PlaceholderCount {
    std::string url;
    std::size_t count;
  };
  struct InvalidTemplate {
    std::string url;
    url::UrlError source;
  };
  struct RelativeTemplate {
    std::string url;
  };
  struct UnsupportedScheme {
    std::string url;
    std::string scheme;
  };
  struct Userinfo {
    std::string url;
  };
  struct Fragment {
    std::string url;
  };
  using Sum = std::variant<InvalidUrl, RelativeUrl, PreEncodedPlaceholder, UnknownPlaceholder, StrayBrace,
                           PlaceholderCount, InvalidTemplate, RelativeTemplate, UnsupportedScheme, Userinfo, Fragment>;
};

// Why a text is no index location. The URL parser's error is the cause of
// InvalidUrl and InvalidTemplate.
class IndexLocationError : public ErrorSum<IndexLocationError, IndexLocationVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const InvalidUrl& v);
  static std::string text_of(const RelativeUrl& v);
  static std::string text_of(const PreEncodedPlaceholder& v);
  static std::string text_of(const UnknownPlaceholder& v);
  static std::string text_of(const StrayBrace& v);
  static std::string text_of(const PlaceholderCount& v);
  static std::string text_of(const InvalidTemplate& v);
  static std::string text_of(const RelativeTemplate& v);
  static std::string text_of(const UnsupportedScheme& v);
  static std::string text_of(const Userinfo& v);
  static std::string text_of(const Fragment& v);
  static std::string debug_of(const InvalidUrl& v);
  static std::string debug_of(const RelativeUrl& v);
  static std::string debug_of(const PreEncodedPlaceholder& v);
  static std::string debug_of(const UnknownPlaceholder& v);
  static std::string debug_of(const StrayBrace& v);
  static std::string debug_of(const PlaceholderCount& v);
  static std::string debug_of(const InvalidTemplate& v);
  static std::string debug_of(const RelativeTemplate& v);
  static std::string debug_of(const UnsupportedScheme& v);
  static std::string debug_of(const Userinfo& v);
  static std::string debug_of(const Fragment& v);
  static const Error* cause_of(const InvalidUrl& v) { return &v.source; }
  static const Error* cause_of(const InvalidTemplate& v) { return &v.source; }
};

}  // namespace kestro::index

// Compiled once, in index_location.cpp.
extern template class kestro::ErrorSum<kestro::index::IndexLocationError, kestro::index::IndexLocationVariants>;
