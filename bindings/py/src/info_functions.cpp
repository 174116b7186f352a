#include "kestro_py/info_functions.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "kestro/commands/setup/call_setup.hpp"
#include "kestro/commands/info/info_iri.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro_py/classified_exception.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/call_options.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/record_json.hpp"
#include "kestro_py/records.hpp"

namespace kestro::py {

using project::LocalSrcError;
using project::LocalSrcProject;
using project::read_record_text_into;

namespace {

// The text of the record being read, in a buffer each thread keeps between
// calls (while it holds at most kKeptTextBytes): a large record's text then
// lands on pages already mapped, instead of pages the allocator maps afresh
// and the kernel faults in on every call. A call made while the thread's
// buffer is in use (Python code run by a finalizer while the dicts are
// built, calling back in) reads into a buffer of its own.
class RecordText {
 public:
  RecordText() : text_(idle_ ? std::exchange(kept_, {}) : std::string()), kept_here_(idle_) { idle_ = false; }
  ~RecordText() {
    if (!kept_here_) return;
    if (text_.capacity() <= kKeptTextBytes) kept_ = std::move(text_);
    idle_ = true;
  }
  RecordText(const RecordText&) = delete;
  RecordText& operator=(const RecordText&) = delete;
  std::string& text() { return text_; }

 private:
  static constexpr std::size_t kKeptTextBytes = std::size_t{8} << 20;
  static thread_local std::string kept_;
  static thread_local bool idle_;
  std::string text_;
  bool kept_here_;
};

thread_local std::string RecordText::kept_;
thread_local bool RecordText::idle_ = true;

// One record document of the project read into its dict: none when the
// document is absent. A document that cannot be read is a RuntimeError.
PyResult<std::optional<PyRef>> record_dict(const std::filesystem::path& path, const char* name,
                                           RecordDict (*read)(std::string_view)) {
  RecordText buffer;
  auto found = read_record_text_into(path, name, buffer.text());
  if (!found) return std::unexpected(builtin_exception(PyExc_RuntimeError, found.error()));
  if (!*found) return std::optional<PyRef>();
  auto dict = read(buffer.text());
  if (!dict) return std::unexpected(std::move(dict.error()));
  if (!*dict) {
    return std::unexpected(
        builtin_exception(PyExc_RuntimeError, LocalSrcError{LocalSrcError::Deserialize{name, std::move(dict->error())}}));
  }
  return std::optional<PyRef>(std::move(**dict));
}

// Both records of the directory project at `path`, read with the GIL held
// (no runtime, no network) straight into their dicts. Failures are Python's
// own RuntimeError.
PyResult<PyRef> info_py_path(const std::string& path) {
  LocalSrcProject project;
  project.project_path = path;
  auto info = record_dict(project.info_path(), ".project.json", info_dict_from_json);
  if (!info) return std::unexpected(std::move(info.error()));
  auto meta = record_dict(project.meta_path(), ".meta.json", meta_dict_from_json);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (*info && *meta) return checked(PyTuple_Pack(2, (*info)->get(), (*meta)->get()));
  if (*info) return error_of(PyExc_RuntimeError, "project has .project.json but not .meta.json");
  if (*meta) return error_of(PyExc_RuntimeError, "project has .meta.json but not .project.json");
  return error_of(PyExc_RuntimeError, "project is missing");
}

constexpr Signature kInfoPyPath{"do_info_py_path", kPathParam, 1, {}};

PyObject* info_py_path_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>>(kInfoPyPath, {args, nargs, kwnames}, info_py_path);
}

// The failure of an info or versions call as its exception. Takes the GIL
// itself.
PyException read_call_exception(const commands::ProjectReadFailure& failure) {
  if (const auto* setup = std::get_if<commands::CallSetupError>(&failure)) return call_setup_exception(*setup);
  return raise_classified(std::get<commands::ClassifiedError>(failure));
}

// Sets the call up from its options and runs `entry` on its request, with
// the GIL released; a failed resolution is sorted for its exception.
template <typename Entry>
auto read_call(std::string text, const std::optional<ResolutionSpec>& resolution, AuthSpec spec, Entry entry)
    -> PyResult<std::pair<std::string, typename std::invoke_result_t<Entry, const commands::InfoIriRequest&>::value_type>> {
  using Found = typename std::invoke_result_t<Entry, const commands::InfoIriRequest&>::value_type;
  std::optional<std::expected<std::pair<std::string, Found>, commands::ProjectReadFailure>> result;
  {
    InterruptibleRelease released;
    std::optional<commands::CallResolution> indexes;
    if (resolution) indexes = resolution->call();
    const commands::ProjectReadCall call{std::move(text), std::move(indexes), std::move(spec)};
    auto setup = commands::set_up_read_call(call);
    if (!setup) {
      result.emplace(std::unexpected(std::move(setup.error())));
    } else if (auto found = entry(setup->request())) {
      result.emplace(std::pair{setup->iri.as_str(), std::move(*found)});
    } else {
      result.emplace(std::unexpected(commands::classify_resolution_error(
          found.error(), with_chain_hints(render_error_chain(found.error()), found.error()), call.auth.description(),
          setup->policy.configured())));
    }
  }
  if (auto stopped = take_interruption()) return std::unexpected(std::move(*stopped));
  if (!*result) return std::unexpected(read_call_exception(result->error()));
  return std::move(**result);
}

PyResult<std::optional<ResolutionSpec>> optional_resolution_spec_from_py(PyObject* object) {
  if (object == Py_None) return std::optional<ResolutionSpec>{};
  auto spec = resolution_spec_from_py(object);
  if (!spec) return std::unexpected(std::move(spec.error()));
  return std::optional<ResolutionSpec>{std::move(*spec)};
}

PyResult<PyRef> info_py(std::string uri, std::optional<ResolutionSpec> resolution, AuthSpec spec) {
  auto records = read_call(std::move(uri), resolution, std::move(spec), commands::command_info_iri);
  if (!records) return std::unexpected(std::move(records.error()));
  return project_to_dicts(records->second.first, records->second.second);
}

PyResult<PyRef> versions_py(std::string iri_text, std::optional<ResolutionSpec> resolution, AuthSpec spec) {
  auto found = read_call(std::move(iri_text), resolution, std::move(spec), commands::do_versions_iri);
  if (!found) return std::unexpected(std::move(found.error()));
  auto py_iri = iri_to_py(found->first);
  if (!py_iri) return py_iri;
  auto versions =
      list_to_py(found->second.versions, [](const semver::Version& version) { return str_to_py(version.to_string()); });
  if (!versions) return versions;
  auto skipped = str_list_to_py(found->second.skipped);
  if (!skipped) return skipped;
  return checked(PyTuple_Pack(3, py_iri->get(), versions->get(), skipped->get()));
}

constexpr std::string_view kInfoParams[] = {"uri", "resolution", "auth"};
constexpr Signature kInfoPy{"do_info_py", kInfoParams, 3, {}};
constexpr std::string_view kVersionsParams[] = {"iri", "resolution", "auth"};
constexpr Signature kVersionsPy{"do_versions_py", kVersionsParams, 3, {}};

PyObject* info_py_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<optional_resolution_spec_from_py>, Arg<optional_auth_spec_from_py>>(
      kInfoPy, {args, nargs, kwnames}, info_py);
}

PyObject* versions_py_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_frame<Arg<str_from_py>, Arg<optional_resolution_spec_from_py>, Arg<optional_auth_spec_from_py>>(
      kVersionsPy, {args, nargs, kwnames}, versions_py);
}

}  // namespace

PyMethodDef* info_py_method() {
  static PyMethodDef def = method_def("do_info_py", info_py_entry, "do_info_py(uri, resolution, auth)\n--\n\n");
  return &def;
}

PyMethodDef* versions_py_method() {
  static PyMethodDef def = method_def("do_versions_py", versions_py_entry,
                                      "do_versions_py(iri, resolution, auth)\n--\n\n"
                                      "`(iri, versions highest first, ignored non-semver strings)`.");
  return &def;
}

PyMethodDef* info_py_path_method() {
  static PyMethodDef def = method_def("do_info_py_path", info_py_path_entry, "do_info_py_path(path)\n--\n\n");
  return &def;
}

}  // namespace kestro::py
