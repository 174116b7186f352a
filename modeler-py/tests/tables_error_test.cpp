/*
 * Checks that a tables error reads the same in C++ as it does once raised in Python. Fixed tables
 * compare `message()` with the expected text, and a second group raises errors and takes the
 * pending exception back to compare its class, text or identity. The engine cases start from real
 * failing reads, pass them through `from_engine` and expect the Python exception to survive inside
 * the `Python` variant. The last test covers importing the engine modules, with and without
 * success.
 */
#include "plovik/tables/tables_error.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include "plovik/api/engine_readers.hpp"
#include "support/python_fixture.hpp"

namespace plovik::tables::tables_error_test {
namespace {

using plovik::testing::eval_python;
using plovik::testing::run_python;

// "<class>: <str()>" of the exception a tables error is raised as.
std::string raised_as(const TablesError& error) {
  // Raising only sets the interpreter's pending exception and returns normally. The next call
  // takes that exception and clears the indicator, so a later case starts with nothing pending.
  raise_tables_error(error);
  // Both this call and `PyObject_Str` return new references, hence `steal`: the wrapper takes over
  // the count instead of adding one.
  api::ObjectRef raised = api::ObjectRef::steal(PyErr_GetRaisedException());
  api::ObjectRef text = api::ObjectRef::steal(PyObject_Str(raised.get()));
  // The UTF-8 buffer belongs to `text`, so it is copied into the returned string before `text` is
  // released.
  return std::string(Py_TYPE(raised.get())->tp_name) + ": " + PyUnicode_AsUTF8(text.get());
}

TEST(TablesError, DisplayTexts) {
  struct Case {
    TablesError error;
    const char* text;
  };
  // The last case has quotes in its text because `str(KeyError('k'))` is the repr of the key,
  // which gives `KeyError: 'k'` and not `KeyError: k`.
  const Case cases[] = {
      {TablesError::Internal{"PlovikViews standard library not found"},
       "internal error: PlovikViews standard library not found"},
      {TablesError::Message{"column `x`: bad"}, "column `x`: bad"},
      {TablesError::ModelHasErrors{"a.sysml:1: e"},
       "The model contains errors and cannot be rendered. Please fix the following issues and reload:\na.sysml:1: e"},
      {TablesError::CellViewTypeCount{"M", 2}, "EditableMatrixView \"M\" must expose exactly one Type from its cellView; got 2."},
      {TablesError::RootDefinitionCount{"H", 0}, "HierarchicalTableView \"H\" must expose exactly one Definition; got 0."},
      {TablesError::ViewNotFound{"P::v"},
       "The view could not be found in the model. It may have been deleted or renamed; close this panel and reopen "
       "the view from the Plovik Views explorer."},
      {TablesError::LoadAborted{}, "the view load was aborted (superseded by a newer load or a mutation)"},
      {TablesError::Python{eval_python("KeyError('k')")}, "KeyError: 'k'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
  EXPECT_EQ(multiple_values_message("mass").message, "Attribute mass has multiple values but multiplicity allows only 1");
  EXPECT_EQ(multiple_documentation_message("doc").message, "Multiple documentation elements match name doc");
}

// A wrapped Python exception must come out as the very same object, not as a copy or a new
// exception around it; the other variant tried here becomes a RuntimeError carrying its message.
TEST(TablesError, PythonVariantIsRaisedAsItselfOthersAsRuntimeError) {
  api::ObjectRef original = eval_python("TypeError('inside nodes')");
  // `original` is copied into the error, so this test still holds its own reference and the
  // pointer comparison below stays valid.
  raise_tables_error(TablesError::Python{original});
  api::ObjectRef raised = api::ObjectRef::steal(PyErr_GetRaisedException());
  EXPECT_EQ(raised.get(), original.get());

  raise_tables_error(TablesError::Internal{"PlovikViews standard library not found"});
  raised = api::ObjectRef::steal(PyErr_GetRaisedException());
  EXPECT_TRUE(PyErr_GivenExceptionMatches(raised.get(), PyExc_RuntimeError));
  api::ObjectRef text = api::ObjectRef::steal(PyObject_Str(raised.get()));
  EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "internal error: PlovikViews standard library not found");
}

TEST(TablesError, EngineFailuresReachPythonAsTheirOwnClasses) {
  // `Holder` hands out whatever it was given as `heritage`, so a None can reach the reader as a
  // present attribute. `Raising` fails inside the attribute read itself, which tests an exception
  // that did not come from a cast.
  run_python(
      "class Holder:\n"
      "    def __init__(self, value): self.heritage = value\n"
      "class Raising:\n"
      "    @property\n"
      "    def heritage(self): raise KeyError('k')\n");
  struct Case {
    const char* what;
    TablesResult<bool> result;
    const char* text;
  };
  // Only the failure matters here.
  auto ok = []<typename T>(TablesResult<T> result) -> TablesResult<bool> {
    // Readers return different value types, so the error is moved into a common
    // `TablesResult<bool>` that fits one table. A success becomes plain true and would stop the
    // loop below at its first assertion.
    if (!result) return std::unexpected(std::move(result.error()));
    return true;
  };
  const Case cases[] = {
      {"a cast error of another class", ok(from_engine(api::extract_type(eval_python("3")))),
       "TypeError: 'int' object is not an instance of 'Type'"},
      {"a cast error of None", ok(from_engine(api::extract_type(eval_python("None")))),
       "TypeError: 'None' is not an instance of 'Type'"},
      {"a required reader meeting None", ok(from_engine(api::get_heritage(eval_python("Holder(None)").get()))),
       "TypeError: 'None' is not an instance of 'Heritage'"},
      {"the engine's own exception", ok(from_engine(api::get_heritage(eval_python("Raising()").get()))),
       "KeyError: 'k'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This has to abort the test on success: reading `error()` of a result that holds a value is
    // undefined.
    ASSERT_FALSE(c.result);
    // The conversion leaves no exception pending.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_TRUE(c.result.error().holds<TablesError::Python>());
    EXPECT_EQ(c.result.error().message(), c.text);
    // Raised as the TypeError (or the engine's exception), not a RuntimeError.
    EXPECT_EQ(raised_as(c.result.error()), c.text);
  }
  // Text comparison alone would accept any class with the right name, so this part asks Python
  // whether the stored exception really matches TypeError.
  auto extracted = from_engine(api::extract_type(eval_python("3")));
  ASSERT_FALSE(extracted);
  // Copies the reference out of the variant; `get_if` is dereferenced directly, relying on the
  // loop above having shown that this same failure holds the `Python` variant.
  api::ObjectRef exception = extracted.error().get_if<TablesError::Python>()->exception;
  EXPECT_TRUE(PyErr_GivenExceptionMatches(exception.get(), PyExc_TypeError));
}

TEST(TablesError, EngineImports) {
  auto core = import_engine_module("core");
  ASSERT_TRUE(core);
  EXPECT_STREQ(PyModule_GetName(core->get()), "_plovik.core");
  // The part name is appended to the package name, so the import error names
  // `_plovik.no_such_part` in full.
  auto missing = import_engine_module("no_such_part");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "ModuleNotFoundError: No module named '_plovik.no_such_part'");
  EXPECT_TRUE(import_engine());
}

}  // namespace
}  // namespace plovik::tables::tables_error_test
