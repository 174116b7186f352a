// Models of the tables library's tests, loaded by the engine stand-in from
// the `.sysml` files of tests/data.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "plovik/api/engine_classes.hpp"
#include "support/python_fixture.hpp"

namespace plovik::testing {

// Defines in `__main__`: `load_model(paths, stdlib=(), external=())`, which
// loads files named relative to tests/data (or absolute) and keeps the model
// and its diagnostics as `model` and `diagnostics`; `STDLIB`, the bundled
// library's folder; `DATA`, the data folder.
inline void define_model_loader() {
  run_python(std::string("import pathlib, _plovik\n"
                         "from _plovik import core\n"
                         "DATA = pathlib.Path(r'''") +
             PLOVIK_TEST_DATA_DIR + "''')\n" + "STDLIB = pathlib.Path(r'''" + PLOVIK_ENGINE_STANDIN_DIR +
             "''') / '_plovik' / 'stdlib'\n"
             "def load_model(paths, stdlib=(), external=()):\n"
             "    global model, diagnostics\n"
             "    where = lambda ps: [p if pathlib.Path(p).is_absolute() else DATA / p for p in ps]\n"
             "    model, diagnostics = _plovik.try_load_model(where(paths), stdlib_paths=where(stdlib),\n"
             "                                                external_paths=where(external))\n"
             "    return model\n");
}

// The model that the Python call `load_call` (of `load_model`) loads.
inline api::Model load_model(const std::string& load_call) {
  define_model_loader();
  api::ObjectRef loaded = eval_python(load_call);
  auto model = api::extract_model(loaded);
  if (!model) throw std::runtime_error("not a model: " + load_call);
  return std::move(*model);
}

}  // namespace plovik::testing
