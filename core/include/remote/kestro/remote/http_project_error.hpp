// Why an HTTP candidate failed, tagged with the kind it was read as (a
// source tree or a KPAR archive), apart from the candidate: the combined
// resolver's project error holds it by value.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <variant>

#include "kestro/project/tagged_error.hpp"
#include "kestro/remote/remote_kpar_error.hpp"
#include "kestro/remote/remote_src_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::remote {

struct HttpProjectVariants : project::TaggedShapes {
  using SrcProject = project::Tagged<"SrcProject", RemoteSrcError>;
  using KparDownloaded = project::Tagged<"KparDownloaded", RemoteKparError>;
  using Sum = std::variant<SrcProject, KparDownloaded>;
};
class HttpProjectError : public ErrorSum<HttpProjectError, HttpProjectVariants> {
 public:
  using ErrorSum::ErrorSum;
};

}  // namespace kestro::remote

// Compiled once, in http_project.cpp.
extern template class kestro::ErrorSum<kestro::remote::HttpProjectError, kestro::remote::HttpProjectVariants>;
