#include "kestro_py/build_functions.hpp"

#include <string>

#include <fmt/format.h>

#include "kestro/commands/kpar/build.hpp"
#include "kestro/commands/command_locks.hpp"
#include "kestro/commands/project/include.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/call_locks.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

using project::KparCompression;
using project::LocalSrcProject;
using project::parse_compression;

namespace {

using commands::KParBuildError;

// The built-in class a build failure raises: a project that cannot be read
// is a RuntimeError, a failure to write the archive an OSError, anything
// wrong with the project's content a ValueError.
PyObject* build_exception_type(const KParBuildError& error) {
  if (error.holds<KParBuildError::ProjectRead>() || error.holds<KParBuildError::WorkspaceRead>())
    return PyExc_RuntimeError;
  if (error.holds<KParBuildError::Io>() || error.holds<KParBuildError::Zip>()) return PyExc_OSError;
  return PyExc_ValueError;
}

PyResult<PyRef> build_py(const std::string& output_path, const std::optional<std::string>& project_path,
                         const std::optional<std::string>& compression) {
  if (!project_path) return error_of(PyExc_NotImplementedError, "TODO");
  KparCompression method = KparCompression::Deflated;
  if (compression) {
    auto parsed = parse_compression(*compression);
    if (!parsed) return std::unexpected(builtin_exception(PyExc_ValueError, parsed.error()));
    method = *parsed;
  }
  auto held = hold_for_call(commands::hold_project, *project_path, project_hold_error);
  if (!held) return std::unexpected(std::move(held.error()));
  auto built = commands::command_build(commands::BuildRequest{.project = LocalSrcProject(std::filesystem::path(*project_path)),
                                                        .workspace = std::nullopt,
                                                        .path = output_path,
                                                        .compression = method,
                                                        .update_index = true,
                                                        .allow_path_usage = true,
                                                        .hold = commands::BuildHold::Caller});
  if (!built) {
    const auto* project = built.error().get_if<commands::BuildCommandError::Project>();
    if (project == nullptr) return std::unexpected(builtin_exception(PyExc_OSError, built.error()));
    return std::unexpected(builtin_exception(build_exception_type(project->err), project->err));
  }
  return none();
}

PyResult<PyRef> include_py(const std::string& path, const std::string& src_path, bool compute_checksum,
                           bool index_symbols, const std::optional<std::string>& force_format) {
  std::optional<symbols::Language> language;
  if (force_format) {
    language = symbols::parse_language_identifier(*force_format);
    if (!language) return error_of(PyExc_TypeError, "invalid language identifier: " + *force_format);
  }
  auto held = hold_for_call(commands::hold_project, path, project_hold_error);
  if (!held) return std::unexpected(std::move(held.error()));
  auto included = commands::command_include(commands::IncludeRequest{LocalSrcProject(std::filesystem::path(path)),
                                                                {src_path},
                                                                compute_checksum,
                                                                index_symbols,
                                                                commands::SourcePathStyle::Python,
                                                                language});
  if (!included) return std::unexpected(builtin_exception(PyExc_RuntimeError, included.error()));
  return none();
}

PyResult<PyRef> exclude_py(const std::string& path, const std::string& src_path) {
  auto held = hold_for_call(commands::hold_project, path, project_hold_error);
  if (!held) return std::unexpected(std::move(held.error()));
  auto excluded = commands::command_exclude(commands::ExcludeRequest{LocalSrcProject(std::filesystem::path(path)),
                                                                {src_path}, commands::SourcePathStyle::Python});
  if (!excluded) return std::unexpected(builtin_exception(PyExc_RuntimeError, excluded.error()));
  return none();
}

using Str = Arg<str_from_py>;
using OptionalStr = Arg<optional_str_from_py>;
using Bool = Arg<bool_from_py>;

constexpr std::string_view kBuildParams[] = {"output_path", "project_path", "compression"};
constexpr Signature kBuild{"do_build_py", kBuildParams, 3, {}};
constexpr std::string_view kIncludeParams[] = {"path", "src_path", "compute_checksum", "index_symbols",
                                               "force_format"};
constexpr Signature kInclude{"do_include_py", kIncludeParams, 5, {}};
constexpr std::string_view kExcludeParams[] = {"path", "src_path"};
constexpr Signature kExclude{"do_exclude_py", kExcludeParams, 2, {}};

PyObject* build_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Str, OptionalStr, OptionalStr>(kBuild, {args, nargs, kwnames}, build_py);
}
PyObject* include_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Str, Str, Bool, Bool, OptionalStr>(kInclude, {args, nargs, kwnames}, include_py);
}
PyObject* exclude_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Str, Str>(kExclude, {args, nargs, kwnames}, exclude_py);
}

// The text both editing functions' docstrings carry after their headers.
constexpr std::string_view kSrcPathDoc =
    "`src_path` must be relative to and under the project root\n"
    "and use Unix separators. No normalization will be performed";

}  // namespace

PyMethodDef* build_py_method() {
  static PyMethodDef def = method_def("do_build_py", build_entry,
                                      "do_build_py(output_path, project_path, compression)\n--\n\n");
  return &def;
}

PyMethodDef* include_py_method() {
  static const std::string doc =
      fmt::format("do_include_py(path, src_path, compute_checksum, index_symbols, force_format)\n--\n\n{}", kSrcPathDoc);
  static PyMethodDef def = method_def("do_include_py", include_entry, doc.c_str());
  return &def;
}

PyMethodDef* exclude_py_method() {
  static const std::string doc = fmt::format("do_exclude_py(path, src_path)\n--\n\n{}", kSrcPathDoc);
  static PyMethodDef def = method_def("do_exclude_py", exclude_entry, doc.c_str());
  return &def;
}

}  // namespace kestro::py
