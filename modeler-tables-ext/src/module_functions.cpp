/*
 * Implements the extension's module-level functions: path and name helpers, model source lookup,
 * and the listing and export of views from a model the caller has already loaded. Each function
 * takes plain C++ arguments, calls the modeler or tables library, and returns a Python object or
 * the exception to raise as a `PyResult`. A macro generates the C entry point of each, where
 * `call_frame` joins the signature, the argument converters and the function. The method
 * definitions pair these entries with their documentation, and one array hands them to the
 * module's execution step. The functions keep no state of their own between calls.
 */
#include "plovik_ext/module_functions.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestro/modeler/config_discovery.hpp"
#include "kestro/modeler/model_sources.hpp"
#include "kestro/modeler/paths.hpp"
#include "kestro/modeler/qualified_name.hpp"
#include "kestro/modeler/suggestions.hpp"
#include "kestro/symbols/lex.hpp"
#include "kestro/utils/text.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/convert.hpp"
#include "plovik/tables/matrices/matrix_view.hpp"
#include "plovik/tables/tables/table_view.hpp"
#include "plovik/tables/views/view_library.hpp"
#include "plovik/tables/views/view_rows.hpp"
#include "plovik_ext/classes.hpp"
#include "plovik_ext/conversions.hpp"
#include "plovik_ext/export_views.hpp"
#include "plovik_ext/user_notes.hpp"

namespace plovik::ext {

namespace {

namespace modeler = kestro::modeler;
using kestro::py::Arg;
using kestro::py::call_frame;
using kestro::py::checked;
using kestro::py::error_of;
using kestro::py::method_def;
using kestro::py::Signature;
using kestro::py::str_from_py;
using kestro::py::str_list_to_py;
using kestro::py::str_to_py;

// ---- canonicalize_path ----------------------------------------------------

PyResult<PyRef> canonicalize_path(std::filesystem::path path) {
  auto canonical = modeler::canonicalize_keep_last(path);
  if (!canonical) return error_of(PyExc_RuntimeError, canonical.error().message());
  return path_to_py(*canonical);
}

// ---- parse_qualified_name -------------------------------------------------

PyResult<PyRef> parse_qualified_name(std::string name) {
  // The text is parsed before the engine is imported, so a malformed name gives a ValueError
  // without needing the engine at all.
  auto segments = modeler::parse_qualified_name_segments(name);
  if (!segments) {
    return error_of(PyExc_ValueError,
                    fmt::format("cannot read `{}` as a qualified name: {}", name, segments.error().message()));
  }
  // The class is looked up in the engine's own `core` module, so the result is an instance of the
  // type that the engine uses. It is called with one argument, the list of segments: `Pkg::'a::b'`
  // becomes a call with the two segments `Pkg` and `a::b`.
  auto core = tables::import_engine_module("core");
  if (!core) return tables_failure(core.error());
  auto cls = checked(PyObject_GetAttrString(core->get(), "QualifiedName"));
  if (!cls) return cls;
  auto list = str_list_to_py(*segments);
  if (!list) return list;
  return checked(PyObject_CallOneArg(cls->get(), list->get()));
}

// ---- suggest_qualified_names, missing_views_message -----------------------

PyResult<PyRef> suggest_qualified_names(std::string input, std::vector<std::string> available, std::uint64_t max) {
  return str_list_to_py(modeler::suggest_similar_names(input, available, static_cast<std::size_t>(max)));
}

// Works on the given texts alone; the caller supplies the available names, for example from the
// second item that `export_views_from_model` returns.
PyResult<PyRef> missing_views_message(std::vector<std::string> missing, std::vector<std::string> available) {
  return str_to_py(modeler::render_missing_views_message(missing, available));
}

// ---- resolve_model_source -------------------------------------------------

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text) {
  // Tells whether a White_Space character starts at byte `i` and stores its length in bytes. A
  // decoded length of 0 means that no character could be read there, which counts as no space, so
  // trimming stops at malformed bytes.
  auto space_at = [&](std::size_t i, std::size_t* length) {
    char32_t c = 0;
    *length = kestro::decode_utf8(text, i, &c);
    return *length != 0 && kestro::symbols::is_white_space(c);
  };
  std::size_t length = 0;
  while (!text.empty() && space_at(0, &length)) text.remove_prefix(length);
  // White_Space characters are at most three bytes long.
  for (bool trimmed = true; trimmed && !text.empty();) {
    // Each pass removes at most one character from the end; a pass that removes none ends the
    // loop.
    trimmed = false;
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      // The decoded length must equal the distance to the end, or the character found is not the
      // last one. With `a b`, `back` = 2 finds the space, but its length is 1, so ` b` is kept.
      // With a final U+3000, three bytes in UTF-8, only `back` = 3 matches and all three go at
      // once.
      if (space_at(text.size() - back, &length) && length == back) {
        text.remove_suffix(back);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

// The standard library's root named by the configuration that applies: the
// explicit file, else the one discovered from the current directory. A
// relative root is taken from the project-level file's directory, or from
// "." when there is none. Failures and a missing or blank `std` give none.
std::optional<std::filesystem::path> configured_stdlib_root(const std::optional<std::filesystem::path>& config) {
  std::optional<modeler::DiscoveredConfig> found;
  if (config) {
    // An explicit file that fails to load leaves `found` empty; there is no fallback to discovery.
    auto loaded = modeler::load_explicit_config(*config);
    if (loaded) found = std::move(*loaded);
  } else {
    // The overload with an error code is used because the current directory may have been removed,
    // which would otherwise throw.
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    auto discovered = modeler::discover_config(current);
    // Two layers are tested: the search may have failed, or it may have succeeded without finding
    // a configuration. Both give no root.
    if (discovered && *discovered) found = std::move(**discovered);
  }
  if (!found || !found->config.std_dir) return std::nullopt;
  std::string_view text = trim_white_space(*found->config.std_dir);
  if (text.empty()) return std::nullopt;
  std::filesystem::path root(text);
  if (root.is_absolute()) return root;
  // With `lib/std` and a project directory of `/work/proj` the root is `/work/proj/lib/std`;
  // without a project directory it is `./lib/std`. The path is only joined: nothing here checks
  // that it exists.
  return found->project_dir.value_or(std::filesystem::path(".")) / root;
}

// Returns a pair: the list of model files, and the standard library root or None. The two halves
// treat failure differently: files that cannot be resolved raise a RuntimeError, while a root that
// cannot be determined is reported as None.
PyResult<PyRef> resolve_model_source(std::vector<std::string> patterns, std::vector<std::string> include,
                                     std::vector<std::string> exclude, std::optional<std::filesystem::path> config) {
  // The three lists are moved into the request, but `config` is copied, because
  // `configured_stdlib_root` needs it again below.
  modeler::ModelSourceRequest request{std::move(patterns), std::move(include), std::move(exclude), config};
  auto files = modeler::resolve_model_files(request);
  if (!files) return error_of(PyExc_RuntimeError, files.error().message());
  auto listed = kestro::py::list_to_py(*files, path_to_py);
  if (!listed) return listed;
  auto root = configured_stdlib_root(config);
  PyResult<PyRef> root_object = root ? path_to_py(*root) : PyResult<PyRef>(kestro::py::none());
  if (!root_object) return root_object;
  // `PyTuple_Pack` takes its own references, so the local ones can be dropped as usual on return.
  return checked(PyTuple_Pack(2, listed->get(), root_object->get()));
}

// ---- list_views_from_model ------------------------------------------------

PyResult<PyRef> list_views_from_model(api::Model model, std::uint64_t limit) {
  // The limit is checked before the model is read, so a bad value fails at once whatever the model
  // holds.
  auto checked_limit = require_file_name_length(limit);
  if (!checked_limit) return std::unexpected(std::move(checked_limit.error()));
  auto views = tables::list_user_views(model);
  if (!views) return tables_failure(tables::TablesError::from_engine(views.error()));
  // Rows depend on the limit because each one carries the file name planned for its view.
  auto rows = tables::build_view_rows(*views, static_cast<std::size_t>(limit));
  if (!rows) return tables_failure(rows.error());
  return kestro::py::list_to_py(*rows, [](const tables::ViewRowData& row) { return view_row_to_py(row); });
}

// ---- the export functions -------------------------------------------------

constexpr ExportFunctions kModelExports{"export_table_csv_from_model", "export_matrix_csv_from_model"};

// Renders in memory and returns the text; no file is involved. Warnings are issued after a
// successful render even when the table turns out to have no text, and one that a filter turns
// into an exception replaces the result.
PyResult<PyRef> export_table_csv_from_model(api::Model model, std::string view_path, tables::TableLayout layout) {
  auto table = tables::render_table_csv(model, view_path, layout);
  // Takes the names of this module's export functions, so that the refusal of a matrix view can
  // name the function to use. `TablesSession` passes its own names for the same purpose.
  if (!table) return export_failure(table.error(), kModelExports);
  if (auto warned = warn_user_notes(table_user_notes(*table, kModelExports.table)); !warned) {
    return std::unexpected(std::move(warned.error()));
  }
  return kestro::py::optional_str_to_py(table->text);
}

// Loads the matrix, issues its warnings, then writes, in that order. The result is True when the
// file was written and False when the matrix had nothing to write.
PyResult<PyRef> export_matrix_csv_from_model(api::Model model, std::string view_path, std::filesystem::path output_file,
                                             bool bom) {
  auto matrix = tables::load_matrix_from_model(model, view_path);
  if (!matrix) return tables_failure(matrix.error());
  // Told before anything is written: a warning made an error leaves the file untouched.
  if (auto warned = warn_user_notes(matrix_user_notes(*matrix)); !warned) {
    return std::unexpected(std::move(warned.error()));
  }
  // The matrix is given up to the writer here, so its notes have to be taken before this line.
  auto written = tables::stream_matrix_csv(std::move(*matrix), output_file, bom);
  if (!written) return tables_failure(written.error());
  return PyRef::borrow(*written ? Py_True : Py_False);
}

// Returns a pair: the outcomes, and the names for suggestions. A view whose render or write failed
// does not raise here: `export_views` stops at it and its outcome, the last in the list, carries
// the exception. What does raise is a bad limit, a failed engine read, or a warning made an error.
PyResult<PyRef> export_views_from_model(api::Model model, std::filesystem::path output_dir,
                                        std::optional<std::vector<PyRef>> qualified_names, bool bom,
                                        std::uint64_t limit) {
  auto exported = export_views(model, output_dir, qualified_names, bom, limit);
  if (!exported) return std::unexpected(std::move(exported.error()));
  // Each outcome is copied, since `export_outcome_to_py` takes its data by value and the callback
  // sees a const reference.
  auto outcomes = kestro::py::list_to_py(exported->outcomes, [](const ExportOutcomeData& outcome) {
    return export_outcome_to_py(outcome);
  });
  if (!outcomes) return outcomes;
  // The names are Python objects already; the callback only wraps each reference in the result
  // type that the conversion expects.
  auto names = kestro::py::list_to_py(exported->suggestion_names, [](const PyRef& name) -> PyResult<PyRef> {
    return name;
  });
  if (!names) return names;
  return checked(PyTuple_Pack(2, outcomes->get(), names->get()));
}

// ---- check_file_name_length -----------------------------------------------

PyResult<PyRef> check_file_name_length(std::uint64_t characters) {
  // Runs the same check as the listing and export calls, so a caller can test a limit early and
  // get the same verdict.
  auto limit = require_file_name_length(characters);
  if (!limit) return std::unexpected(std::move(limit.error()));
  return checked(PyLong_FromUnsignedLongLong(*limit));
}

// ---- entry points ---------------------------------------------------------

constexpr std::uint64_t kDefaultLength = tables::kDefaultFileNameLength;

// Defines `name_entry`, the C function Python calls, from two things that must exist before it:
// the function `name` and its signature `k_name`. The remaining arguments are the converters, one
// for each parameter and in the function's own order; they are variadic because their number
// differs.
#define PLOVIK_EXT_ENTRY(name, ...)                                                                   \
  PyObject* name##_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    return call_frame<__VA_ARGS__>(k_##name, {args, nargs, kwnames}, name);                        \
  }

constexpr std::string_view p_canonicalize_path[] = {"path"};
// The number after the parameter names is how many of them are required; it must agree with the
// defaults shown in the function's documentation. Here the one parameter is required.
constexpr Signature k_canonicalize_path{"canonicalize_path", p_canonicalize_path, 1, {}};
PLOVIK_EXT_ENTRY(canonicalize_path, Arg<path_from_py>)

constexpr std::string_view p_parse_qualified_name[] = {"name"};
constexpr Signature k_parse_qualified_name{"parse_qualified_name", p_parse_qualified_name, 1, {}};
PLOVIK_EXT_ENTRY(parse_qualified_name, Arg<str_from_py>)

constexpr std::string_view p_suggest_qualified_names[] = {"input", "available", "max"};
constexpr Signature k_suggest_qualified_names{"suggest_qualified_names", p_suggest_qualified_names, 2, {}};
// Two of the three parameters are required; the 5 given to the converter stands in for an omitted
// `max`. The documentation text repeats this value, so both must change together.
PLOVIK_EXT_ENTRY(suggest_qualified_names, Arg<str_from_py>, Arg<str_vec_from_py>, Arg<count_or<5>>)

constexpr std::string_view p_missing_views_message[] = {"missing", "available"};
constexpr Signature k_missing_views_message{"missing_views_message", p_missing_views_message, 2, {}};
PLOVIK_EXT_ENTRY(missing_views_message, Arg<str_vec_from_py>, Arg<str_vec_from_py>)

constexpr std::string_view p_resolve_model_source[] = {"patterns", "include", "exclude", "config"};
// The first three lists are required, even when empty; only `config` may be left out.
constexpr Signature k_resolve_model_source{"resolve_model_source", p_resolve_model_source, 3, {}};
PLOVIK_EXT_ENTRY(resolve_model_source, Arg<str_vec_from_py>, Arg<str_vec_from_py>, Arg<str_vec_from_py>,
                 Arg<optional_path_from_py>)

constexpr std::string_view p_list_views_from_model[] = {"model", "max_file_name_length"};
constexpr Signature k_list_views_from_model{"list_views_from_model", p_list_views_from_model, 1, {}};
// An omitted limit takes the tables library's default, the same one that `export_views_from_model`
// uses, so listing and exporting plan file names under equal limits.
PLOVIK_EXT_ENTRY(list_views_from_model, Arg<model_from_py>, Arg<count_or<kDefaultLength>>)

constexpr std::string_view p_export_table_csv_from_model[] = {"model", "view_path", "hierarchical"};
constexpr Signature k_export_table_csv_from_model{"export_table_csv_from_model", p_export_table_csv_from_model, 2,
                                                  {}};
// The Python flag `hierarchical` is converted straight to a table layout, so the function never
// sees a bool.
PLOVIK_EXT_ENTRY(export_table_csv_from_model, Arg<model_from_py>, Arg<str_from_py>, Arg<layout_from_flag>)

constexpr std::string_view p_export_matrix_csv_from_model[] = {"model", "view_path", "output_file", "bom"};
constexpr Signature k_export_matrix_csv_from_model{"export_matrix_csv_from_model", p_export_matrix_csv_from_model,
                                                   3, {}};
PLOVIK_EXT_ENTRY(export_matrix_csv_from_model, Arg<model_from_py>, Arg<str_from_py>, Arg<path_from_py>,
                 Arg<flag_or_false>)

constexpr std::string_view p_export_views_from_model[] = {"model", "output_dir", "qualified_names", "bom",
                                                          "max_file_name_length"};
constexpr Signature k_export_views_from_model{"export_views_from_model", p_export_views_from_model, 2, {}};
PLOVIK_EXT_ENTRY(export_views_from_model, Arg<model_from_py>, Arg<path_from_py>, Arg<qualified_names_from_py>,
                 Arg<flag_or_false>, Arg<count_or<kDefaultLength>>)

constexpr std::string_view p_check_file_name_length[] = {"characters"};
constexpr Signature k_check_file_name_length{"check_file_name_length", p_check_file_name_length, 1, {}};
// Uses the converter without a default, since the only argument is required.
PLOVIK_EXT_ENTRY(check_file_name_length, Arg<count_from_py>)

#undef PLOVIK_EXT_ENTRY

PyMethodDef kParseQualifiedName = method_def(
    "parse_qualified_name", parse_qualified_name_entry,
    "parse_qualified_name(name)\n--\n\n"
    "The engine's `QualifiedName` of a name written as text (`Pkg::'a::b'`); the empty text is the empty\n"
    "name. ValueError when the text is no qualified name.");
PyMethodDef kSuggestQualifiedNames = method_def(
    "suggest_qualified_names", suggest_qualified_names_entry,
    "suggest_qualified_names(input, available, max=5)\n--\n\n"
    "At most `max` of the available names that resemble `input`, best first.");
PyMethodDef kMissingViewsMessage = method_def(
    "missing_views_message", missing_views_message_entry,
    "missing_views_message(missing, available)\n--\n\n"
    "The message the command line shows for requested views that were not found, with \"Did you mean\"\n"
    "suggestions drawn from the available names.");
PyMethodDef kResolveModelSource = method_def(
    "resolve_model_source", resolve_model_source_entry,
    "resolve_model_source(patterns, include, exclude, config=None)\n--\n\n"
    "The model files that paths, directories and globs name (with the configuration's include and exclude\n"
    "lists where the call gives none), sorted and without duplicates, and the configured standard-library\n"
    "root or None.");
PyMethodDef kCanonicalizePath = method_def(
    "canonicalize_path", canonicalize_path_entry,
    "canonicalize_path(path)\n--\n\n"
    "The path with its directory made canonical and its last component kept as written.");
PyMethodDef kListViewsFromModel = method_def(
    "list_views_from_model", list_views_from_model_entry,
    "list_views_from_model(model, max_file_name_length=100)\n--\n\n"
    "The user views of a loaded model, one `ViewRow` each in the engine's order, with their CSV file names\n"
    "planned under `max_file_name_length` (16 to 255).");
PyMethodDef kExportTableCsvFromModel = method_def(
    "export_table_csv_from_model", export_table_csv_from_model_entry,
    "export_table_csv_from_model(model, view_path, hierarchical=False)\n--\n\n"
    "The CSV text of the table view whose `path` is `view_path`, or None when it has no rows or columns.\n"
    "Rejected columns and skipped values are issued as UserWarning, deprecated notations as\n"
    "DeprecationWarning.");
PyMethodDef kExportMatrixCsvFromModel = method_def(
    "export_matrix_csv_from_model", export_matrix_csv_from_model_entry,
    "export_matrix_csv_from_model(model, view_path, output_file, bom=False)\n--\n\n"
    "Streams the matrix's CSV to `output_file`; False, and nothing written, when it has no rows or columns.\n"
    "Skipped values are issued as a UserWarning before anything is written.");
PyMethodDef kExportViewsFromModel = method_def(
    "export_views_from_model", export_views_from_model_entry,
    "export_views_from_model(model, output_dir, qualified_names=None, bom=False, max_file_name_length=100)\n--\n\n"
    "Exports every selected grid view into `output_dir`: one `ExportOutcome` per view handled, and the\n"
    "qualified names a suggestion may be drawn from. What a view's render told (rejected columns, deprecated\n"
    "notations, skipped values) is issued as warnings before its file is written and kept in its `notes`.");
PyMethodDef kCheckFileNameLength = method_def(
    "check_file_name_length", check_file_name_length_entry,
    "check_file_name_length(characters)\n--\n\n"
    "`characters` when it is a valid file-name length limit (16 to 255), else ValueError.");

// The size is written out, so it must grow with the list: one entry too many does not compile, but
// a size too large would leave null pointers that module setup passes on. The definitions have
// static storage because Python's function objects keep pointing to them.
constexpr std::array<PyMethodDef*, 10> kFunctions = {
    &kParseQualifiedName,      &kSuggestQualifiedNames,    &kMissingViewsMessage,  &kResolveModelSource,
    &kCanonicalizePath,        &kListViewsFromModel,       &kExportTableCsvFromModel,
    &kExportMatrixCsvFromModel, &kExportViewsFromModel,    &kCheckFileNameLength,
};

}  // namespace

// A view of the static array, valid for the life of the process. The module's execution step walks
// it and adds each function.
std::span<PyMethodDef* const> module_functions() { return kFunctions; }

}  // namespace plovik::ext
