// Why a project read over HTTP(S) from a published directory tree failed,
// apart from the reader: the errors of the candidates that read such trees
// hold it by value, and their users need its shape alone.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <cstdint>
#include <string>
#include <variant>

#include "kestro/http/http_error.hpp"
#include "kestro/model/relative_path.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/json_error.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::remote {

struct RemoteSrcVariants : project::ProjectErrorShapes {
  // No response was obtained.
  struct HttpRequest {
    http::HttpError err;
  };
  // The body of a record broke off.
  struct HttpBody {
    http::HttpError err;
  };
  // A record body that is no JSON document of the record's type; `url` is
  // the requested one.
  struct Deserialize {
    std::string url;
    json::JsonError err;
  };
  // A file answered with a status outside 200..299; `url` is the final one.
  struct BadStatus {
    std::string url;
    std::uint16_t status;
  };
  // A file name that is not a safe project-relative path.
  struct UnsafePath {
    model::RelativePathError err;
  };
  // A name that does not resolve against the base URL.
  struct InternalUrl {
    std::string name;
    url::UrlError err;
  };
  using Sum = std::variant<HttpRequest, HttpBody, Deserialize, BadStatus, MissingInfoMeta, Io, UnsafePath, InternalUrl>;

  using project::ProjectErrorShapes::debug_of;
  using project::ProjectErrorShapes::text_cause_of;
  using project::ProjectErrorShapes::text_of;
  static HintedText text_of(const HttpRequest& v);
  static HintedText text_of(const HttpBody& v);
  static std::string text_of(const Deserialize& v);
  static std::string text_of(const BadStatus& v);
  static std::string text_of(const UnsafePath& v) { return v.err.message(); }
  static std::string text_of(const InternalUrl&) { return "internal URL error"; }
  static std::string debug_of(const HttpRequest& v) { return "HttpRequest(" + v.err.debug() + ")"; }
  static std::string debug_of(const HttpBody& v) { return "HttpBody(" + v.err.debug() + ")"; }
  static std::string debug_of(const Deserialize& v);
  static std::string debug_of(const BadStatus& v);
  static std::string debug_of(const UnsafePath& v) { return "UnsafePath(" + v.err.debug() + ")"; }
  static std::string debug_of(const InternalUrl& v);
  static const Error* text_cause_of(const Deserialize& v) { return &v.err; }
  static const Error* text_cause_of(const UnsafePath& v) { return &v.err; }
  static const Error* text_cause_of(const InternalUrl& v) { return &v.err; }
};
class RemoteSrcError : public ErrorSum<RemoteSrcError, RemoteSrcVariants> {
 public:
  using ErrorSum::ErrorSum;
};

}  // namespace kestro::remote

// Compiled once, in remote_src.cpp.
extern template class kestro::ErrorSum<kestro::remote::RemoteSrcError, kestro::remote::RemoteSrcVariants>;
