#include "plovik_ext/classes.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace plovik::ext::classes_test {
namespace {

// Runs `source` with `outcome` bound as `o`; the value of `result` there.
std::string evaluate_with(PyObject* outcome, const std::string& expression) {
  PyRef globals = PyRef::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), "o", outcome);
  PyRef value = PyRef::steal(PyRun_String(expression.c_str(), Py_eval_input, globals.get(), globals.get()));
  if (!value) {
    PyErr_Print();
    return "<raised>";
  }
  PyRef text = PyRef::steal(PyObject_Repr(value.get()));
  return PyUnicode_AsUTF8(text.get());
}

TEST(ExportOutcomeClass, AFailedViewCarriesItsErrorAndTheFileBeingWritten) {
  PyErr_SetString(PyExc_PermissionError, "denied");
  ExportOutcomeData data;
  data.error = api::ObjectRef::steal(PyErr_GetRaisedException());
  data.display_name = "plain";
  data.view_type = tables::ViewType::Matrix;
  data.written_file_name = "matrix-P__m.csv";
  auto outcome = export_outcome_to_py(std::move(data));
  ASSERT_TRUE(outcome);
  PyObject* o = outcome->get();
  EXPECT_EQ(evaluate_with(o, "(o.qualified_name, o.display_name, o.written_file_name, o.skip_reason)"),
            "(None, 'plain', 'matrix-P__m.csv', None)");
  EXPECT_EQ(evaluate_with(o, "o.error"), "PermissionError('denied')");
  EXPECT_EQ(evaluate_with(o, "type(o).__module__ + ' ' + repr(o.view_type)"),
            "'plovik._plovik_ext ViewType.Matrix'");
  EXPECT_EQ(evaluate_with(o, "hasattr(o, '__dict__') or hasattr(o, '__weakref__')"), "False");
}

// The error's traceback can lead back to the outcome: the cycle is
// collected.
TEST(ExportOutcomeClass, ACycleThroughTheErrorIsCollected) {
  // A class made in Python, so that its instances take weak references.
  PyRef cls = PyRef::steal(PyErr_NewException("outcome_test.CutShort", PyExc_OSError, nullptr));
  ASSERT_TRUE(cls);
  ExportOutcomeData data;
  data.error = api::ObjectRef::steal(PyObject_CallNoArgs(cls.get()));
  ASSERT_TRUE(data.error);
  PyObject* error = data.error.get();
  auto outcome = export_outcome_to_py(std::move(data));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(PyObject_SetAttrString(error, "outcome", outcome->get()), 0);
  PyRef weak = PyRef::steal(PyWeakref_NewRef(error, nullptr));
  ASSERT_TRUE(weak);
  outcome = PyRef();
  PyGC_Collect();
#if PY_VERSION_HEX >= 0x030D0000
  // 0 with no object: the referent is gone (1 and a new reference while alive).
  PyObject* referent = nullptr;
  EXPECT_EQ(PyWeakref_GetRef(weak.get(), &referent), 0);
  EXPECT_EQ(referent, nullptr);
  Py_XDECREF(referent);
#else
  EXPECT_EQ(PyWeakref_GetObject(weak.get()), Py_None);
#endif
}

}  // namespace
}  // namespace plovik::ext::classes_test
