// The flat table renderer on a generated model: a table view over N parts
// (default 100 000) with a name, an attribute value and an `Owner` column,
// rendered to CSV text through the engine stand-in (model load timed apart),
// in rows per second. Then the same cells written through the table CSV sink
// (cell by cell, as the renderer hands them over) beside Python's
// `csv.writer` writing them to an `io.StringIO`, in MB/s.
// Last, a hierarchical table over a root with N / 10 parts, each typed by a
// definition of its own (the feature tree built, planned and rendered), in
// rows per second beside the flat table of the same definitions.
#include <Python.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "peer.hpp"
#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/csv/table_csv.hpp"
#include "plovik/tables/tables/table_view.hpp"

namespace {

namespace fs = std::filesystem;
namespace tables = plovik::tables;
namespace api = plovik::api;

constexpr int kRounds = 5;

// Runs statements in `__main__`; false (with the error printed) when they raise.
bool run(const std::string& source) {
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyObject* result = PyRun_String(source.c_str(), Py_file_input, globals, globals);
  if (result == nullptr) {
    PyErr_Print();
    return false;
  }
  Py_DECREF(result);
  return true;
}

api::ObjectRef global(const char* name) {
  return api::ObjectRef::borrow(PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), name));
}

double float_global(const char* name) { return PyFloat_AsDouble(global(name).get()); }

// The name and mass columns of a table view.
constexpr const char* kNameAndMass =
    "        view name :> columnViews;\n"
    "        view mass :> columnViews {\n"
    "            :>> columnFeature = PV::NamedUsage(baseViewElement, \"mass\", PV::NameType::name,\n"
    "                                               PV::UsageKind::attributeUsage);\n"
    "            attribute :>> featureRepresentation :> ColRep::featureValue;\n"
    "        }\n";

void write_model(const fs::path& file, std::size_t parts, std::size_t tree_nodes) {
  std::ofstream out(file);
  out << "package Bench {\n"
         "    private import PlovikViews::*;\n"
         "    private import PlovikViews::TableViewDefinitions::*;\n"
         "    view flat : TableView {\n"
         "        expose Bench::Parts::*;\n"
      << kNameAndMass
      << "        view owner :> columnViews { :>> columnFeature = PV::Owner(baseViewElement); }\n"
         "    }\n"
         "    view tree : HierarchicalTableView {\n"
         "        expose Bench::Root;\n"
      << kNameAndMass
      << "    }\n"
         "    view leaves : TableView {\n"
         "        expose Bench::Leaves::*;\n"
      << kNameAndMass << "    }\n    package Parts {\n";
  for (std::size_t i = 0; i < parts; ++i) out << "        part p" << i << " { attribute mass = " << i << "; }\n";
  out << "    }\n    package Leaves {\n";
  for (std::size_t i = 0; i < tree_nodes; ++i) out << "        part def L" << i << " { attribute mass = " << i << "; }\n";
  out << "    }\n    part def Root {\n";
  for (std::size_t i = 0; i < tree_nodes; ++i) out << "        part u" << i << " : Leaves::L" << i << ";\n";
  out << "    }\n}\n";
}

// Rows per second of one render of the view to CSV text; 0 when it fails.
double rows_per_second(const api::Model& model, std::string_view view_path, tables::TableLayout layout,
                       std::size_t rows) {
  auto started = bench::Clock::now();
  auto table = tables::render_table_csv(model, view_path, layout);
  const double seconds = bench::seconds_since(started);
  if (!table || !table->text) {
    std::fprintf(stderr, "render of %s failed: %s\n", std::string(view_path).c_str(),
                 table ? "no text" : table.error().message().c_str());
    return 0;
  }
  return static_cast<double>(rows) / seconds;
}

// Every engine handle is released before the interpreter stops.
int run_bench(std::size_t parts) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("bench-tables-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "bench.sysml";
  const std::size_t tree_nodes = parts / 10;
  write_model(file, parts, tree_nodes);
  const std::string standin = PLOVIK_ENGINE_STANDIN_DIR;
  bool ok = run(fmt::format(
      "import sys, time, csv, io\n"
      "sys.path.insert(0, r'''{0}''')\n"
      "import _plovik\n"
      "started = time.perf_counter()\n"
      "model, diagnostics = _plovik.try_load_model([r'''{1}'''], stdlib_paths=[r'''{0}/_plovik/stdlib'''])\n"
      "load_seconds = time.perf_counter() - started\n"
      "assert str(diagnostics) == '', str(diagnostics)\n",
      standin, file.string()));
  if (!ok) return 1;
  auto model = api::extract_model(global("model"));
  if (!model) return 1;

  auto started = bench::Clock::now();
  auto table = tables::render_table_csv(*model, "Bench::flat", tables::TableLayout::Flat);
  const double render_seconds = bench::seconds_since(started);
  if (!table || !table->text) {
    std::fprintf(stderr, "render failed: %s\n", table ? "no text" : table.error().message().c_str());
    return 1;
  }

  // The cells as Python reads them back, for both writers.
  PyObject* text = PyUnicode_FromStringAndSize(table->text->data(), static_cast<Py_ssize_t>(table->text->size()));
  PyDict_SetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "text", text);
  Py_DECREF(text);
  ok = run("records = list(csv.reader(io.StringIO(text, newline='')))\n"
           "header, rows = records[0], records[1:]\n"
           "python_seconds = None\n"
           "for _ in range(" + std::to_string(kRounds) + "):\n"
           "    started = time.perf_counter()\n"
           "    out = io.StringIO(); writer = csv.writer(out); writer.writerow(header); writer.writerows(rows)\n"
           "    python_chars = len(out.getvalue())\n"
           "    seconds = time.perf_counter() - started\n"
           "    python_seconds = seconds if python_seconds is None else min(python_seconds, seconds)\n");
  if (!ok) return 1;

  std::vector<std::string> columns;
  PyObject* header_list = global("header").get();
  for (Py_ssize_t c = 0; c < PyList_GET_SIZE(header_list); ++c) {
    columns.emplace_back(PyUnicode_AsUTF8(PyList_GET_ITEM(header_list, c)));
  }
  PyObject* row_list = global("rows").get();
  const auto row_count = static_cast<std::size_t>(PyList_GET_SIZE(row_list));
  // The best of a few rounds. The cell texts are read before the clock; in
  // it each row's cells are handed to the sink as the renderer hands them
  // over: a row begun, each column's text put, the row ended.
  std::vector<std::string> texts;
  texts.reserve(row_count * columns.size());
  for (std::size_t r = 0; r < row_count; ++r) {
    PyObject* fields = PyList_GET_ITEM(row_list, static_cast<Py_ssize_t>(r));
    for (std::size_t c = 0; c < columns.size(); ++c) {
      texts.emplace_back(PyUnicode_AsUTF8(PyList_GET_ITEM(fields, static_cast<Py_ssize_t>(c))));
    }
  }
  double sink_seconds = 0;
  std::size_t sink_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    tables::TableHeader header;
    header.columns = columns;
    started = bench::Clock::now();
    tables::TableCsvSink sink;
    if (!tables::write_header_record(sink, std::move(header))) return 1;
    for (std::size_t r = 0; r < row_count; ++r) {
      tables::begin_row_cells(sink);
      for (std::size_t c = 0; c < columns.size(); ++c) tables::put_row_cell(sink, c, texts[r * columns.size() + c]);
      if (!tables::end_row_cells(sink)) return 1;
    }
    const double seconds = bench::seconds_since(started);
    if (round == 0 || seconds < sink_seconds) sink_seconds = seconds;
    sink_bytes = sink.writer.pending().size();
  }
  const double bytes = static_cast<double>(sink_bytes);

  fmt::print("flat table of {} rows (3 columns); model load {:.2f} s, render {:.2f} s; CSV best of {} rounds\n", row_count,
             float_global("load_seconds"), render_seconds, kRounds);
  bench::header();
  bench::row("render_table_csv", static_cast<double>(row_count) / render_seconds, std::nullopt,
             "rows/s", "-");
  bench::row("cells through the table CSV sink", bytes / sink_seconds / 1e6,
             float_global("python_chars") / float_global("python_seconds") / 1e6, "MB/s", "csv.writer + StringIO");
  if (tree_nodes > 0) {
    const double flat = rows_per_second(*model, "Bench::leaves", tables::TableLayout::Flat, tree_nodes);
    const double tree = rows_per_second(*model, "Bench::tree", tables::TableLayout::Hierarchical, tree_nodes);
    if (flat == 0 || tree == 0) return 1;
    bench::row(fmt::format("hierarchical table of {} nodes", tree_nodes), tree, flat, "rows/s",
               "flat table of the same definitions");
  }
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t parts = argc > 1 ? std::stoul(argv[1]) : 100000;
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.install_signal_handlers = 0;
  if (PyStatus_Exception(Py_InitializeFromConfig(&config))) return 2;
  PyConfig_Clear(&config);
  const int status = run_bench(parts);
  Py_FinalizeEx();
  return status;
}
