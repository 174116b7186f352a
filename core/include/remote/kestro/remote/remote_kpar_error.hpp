// Why a KPAR archive behind a URL could not be had, apart from the download
// machinery: the errors of the projects and sources read from such an
// archive hold it by value, and their users need its shape alone.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <cstdint>
#include <string>
#include <variant>

#include "kestro/http/http_error.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/url.hpp"

namespace kestro::remote {

// `url` is always the archive's URL as configured, never a redirect target.
struct RemoteKparVariants {
  struct BadHttpStatus { std::string url; std::uint16_t status; };
  struct ParseUrl { std::string url; url::UrlError source; };
  struct Body { http::HttpError source; };
  struct Request { http::HttpError source; };
  // `url`: set when the records inside the downloaded archive failed to
  // read, which the held error names only by their file names.
  struct KPar { project::LocalKparError err; std::string url = {}; };
  struct Io { FsIoError err; };
  struct DigestMismatch { std::string url; std::string expected; std::string actual; };
  struct SizeMismatch { std::uint64_t expected; std::uint64_t actual; std::string url; };
  struct EmptyKpar { std::string url; };
  // An archive of unknown size that grew past `http::kKparDownloadLimit`.
  struct TooLarge { std::string url; std::uint64_t limit; };
  using Sum = std::variant<BadHttpStatus, ParseUrl, Body, Request, KPar, Io, DigestMismatch, SizeMismatch, EmptyKpar,
                           TooLarge>;
};

class RemoteKparError : public ErrorSum<RemoteKparError, RemoteKparVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const BadHttpStatus& v);
  static std::string text_of(const ParseUrl& v);
  static HintedText text_of(const Body& v);
  static HintedText text_of(const Request& v);
  // An archive that does not read as one ends with what to do about it.
  static HintedText text_of(const KPar& v);
  static ShownAs text_of(const Io& v) { return {v.err}; }
  static std::string text_of(const DigestMismatch& v);
  static std::string text_of(const SizeMismatch& v);
  static std::string text_of(const EmptyKpar& v);
  static std::string text_of(const TooLarge& v);
  static const Error* head_cause_of(const KPar& v) { return &v.err; }
};

}  // namespace kestro::remote

// Compiled once, in kpar_download.cpp.
extern template class kestro::ErrorSum<kestro::remote::RemoteKparError, kestro::remote::RemoteKparVariants>;
