/*
 * Exercises the type checks, casts and reference counting that C++ code applies to Python objects
 * of the engine's classes. The first tests make bare engine objects in the embedded interpreter
 * and pass them through checks, extractions and casts, comparing error texts and the pending
 * exception. The ProbeModule tests write small Python modules to a temporary folder to see how a
 * class cell finds its class: late, failing, or from two threads at once. The last tests read
 * reference counts to show when an ObjectRef takes or gives back a count, and what happens without
 * the GIL.
 */
#include "plovik/api/engine_classes.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <type_traits>

#include "support/python_fixture.hpp"

namespace plovik::api::engine_classes_test {
namespace {

using plovik::testing::eval_python;
using plovik::testing::run_python;

// A bare engine object of `cls` (no model behind it: enough for class tests).
ObjectRef bare(const std::string& cls) {
  // Binds the name `core` for the expression below; TryCastGivesHandleAbsentOrCastError also
  // relies on it when its Python classes derive from core.Element.
  run_python("import _plovik.core as core");
  // Calling __new__ directly skips __init__, so the object has the right type but none of the
  // state that __init__ would give it.
  return eval_python("core." + cls + ".__new__(core." + cls + ")");
}

struct CheckCase {
  const char* object_class;
  bool (*check)(PyObject*) noexcept;
  const char* check_name;
  bool expected;
};

// The checks follow inheritance in one direction: a PartUsage passes is_usage, is_feature and
// is_element, while a plain Usage fails is_part_usage.
TEST(EngineTypeCheck, SubclassPassesSuperclassFails) {
  const CheckCase cases[] = {
      {"PartUsage", &is_part_usage, "is_part_usage", true},
      {"PartUsage", &is_usage, "is_usage", true},
      {"PartUsage", &is_feature, "is_feature", true},
      {"PartUsage", &is_element, "is_element", true},
      {"Usage", &is_part_usage, "is_part_usage", false},
      {"Element", &is_type, "is_type", false},
      {"Package", &is_namespace, "is_namespace", true},
      {"AllocationUsage", &is_connector_as_usage, "is_connector_as_usage", true},
  };
  for (const auto& c : cases) {
    ObjectRef object = bare(c.object_class);
    EXPECT_EQ(c.check(object.get()), c.expected) << c.object_class << " " << c.check_name;
    // Extraction and check must agree for the object of every row: a handle comes back exactly
    // when is_usage holds.
    EXPECT_EQ(extract_usage(object).has_value(), is_usage(object)) << c.object_class;
  }
}

TEST(EngineTypeCheck, ClassGetterGivesTheEngineClassOnce) {
  ObjectRef first = view_usage_type();
  ObjectRef second = view_usage_type();
  // Pointers are compared, not values: both calls must hand out the very class object that Python
  // code gets from the module.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first.get(), eval_python("__import__('_plovik.core').core.ViewUsage").get());
  EXPECT_EQ(model_type().get(), eval_python("__import__('_plovik._loading')._loading.Model").get());
}

TEST(EngineCastError, MessagesNameTheObjectTypeAndTheClass) {
  ObjectRef none = ObjectRef::borrow(Py_None);
  EXPECT_FALSE(is_type(none));
  auto from_none = extract_type(none);
  ASSERT_FALSE(from_none);
  // None is named by its value alone, while other objects are named by their type, as in "'str'
  // object" below.
  EXPECT_EQ(from_none.error().message(), "'None' is not an instance of 'Type'");

  auto from_text = extract_type(eval_python("'text'"));
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().message(), "'str' object is not an instance of 'Type'");

  auto list_as_view = downcast_container_view(eval_python("[1]").get());
  ASSERT_FALSE(list_as_view);
  EXPECT_EQ(list_as_view.error().message(), "'list' object is not an instance of 'ContainerView'");

  // raise() makes the stored cast error the interpreter's pending exception. It is cleared again,
  // or it would still be pending when the next test runs Python code.
  from_text.error().raise();
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  PyErr_Clear();
}

// The result has two layers: the outer one fails when the call went wrong, the inner optional is
// empty when the object is simply of another class. An Element asked for as a Usage is therefore a
// success without a handle.
TEST(EngineCast, TryCastGivesHandleAbsentOrCastError) {
  ObjectRef part = bare("PartUsage");
  auto usage = try_cast_usage(part.get());
  ASSERT_TRUE(usage && *usage);
  EXPECT_EQ((*usage)->get(), part.get());

  auto none = try_cast_usage(bare("Element").get());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The engine object's own try_cast and isinstance methods are called, so Python subclasses that
  // override them can feed in answers of the wrong type, or an exception.
  run_python(
      "class OddElement(core.Element):\n"
      "    def try_cast(self, cls): return 5\n"
      "    def isinstance(self, cls): return 1\n"
      "class RaisingElement(core.Element):\n"
      "    def try_cast(self, cls): raise KeyError('engine')\n");
  auto odd = try_cast_usage(eval_python("OddElement.__new__(OddElement)").get());
  ASSERT_FALSE(odd);
  auto* cast_error = std::get_if<EngineCastError>(&odd.error().error);
  ASSERT_NE(cast_error, nullptr);
  EXPECT_EQ(cast_error->message(), "'int' object is not an instance of 'Usage'");

  auto raised = try_cast_usage(eval_python("RaisingElement.__new__(RaisingElement)").get());
  ASSERT_FALSE(raised);
  auto* exception = std::get_if<EngineException>(&raised.error().error);
  ASSERT_NE(exception, nullptr);
  EXPECT_TRUE(PyErr_GivenExceptionMatches(exception->instance().get(), PyExc_KeyError));
  // The KeyError now travels inside the result; it must no longer be pending in the interpreter.
  EXPECT_EQ(PyErr_Occurred(), nullptr);

  auto definition = isinstance_definition(bare("PartDefinition").get());
  ASSERT_TRUE(definition);
  EXPECT_TRUE(*definition);
  auto odd_bool = isinstance_definition(eval_python("OddElement.__new__(OddElement)").get());
  ASSERT_FALSE(odd_bool);
  // 1 is truthy in Python, but the answer has to be a real bool, so it is not converted.
  EXPECT_EQ(std::get<EngineCastError>(odd_bool.error().error).message(), "'int' object is not an instance of 'bool'");
}

TEST(EngineCast, UpcastsKeepTheObjectAndItsCount) {
  ObjectRef object = bare("AllocationUsage");
  ConnectionUsage handle = *extract_connection_usage(object);
  // Counted while `object` and `handle` each hold a reference. The borrowed view adds none, and
  // moving the handle into an Element passes its reference on, so the count is unchanged at the
  // end.
  Py_ssize_t count = Py_REFCNT(object.get());
  Borrowed<tags::ConnectorAsUsage> view = as_connector_as_usage(handle);
  EXPECT_EQ(view.get(), object.get());
  Element element = into_element(std::move(handle));
  EXPECT_EQ(element.get(), object.get());
  EXPECT_EQ(Py_REFCNT(object.get()), count);
}

// Cells over a module that the tests create (and hide) themselves.
class ProbeModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("plovik_probe_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    run_python("import sys; sys.path.insert(0, " + quoted(dir_.string()) + ")");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static void write_module(const std::string& name, const std::string& source) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything imports it.
    std::ofstream(dir_ / (name + ".py")) << source;
    // Python's import finders cache folder listings; without this a module written after the
    // folder was first searched could be missed.
    run_python("import importlib; importlib.invalidate_caches()");
  }
  // A raw literal keeps backslashes as they are. The text must not contain a single quote, which
  // would end the literal.
  static std::string quoted(const std::string& text) { return "r'" + text + "'"; }
  static inline std::filesystem::path dir_;
};

TEST_F(ProbeModule, MissingModuleGivesNoneUntilItCanBeImported) {
  // One cell is used before and after the module exists, which shows that a failed lookup is not
  // remembered.
  static EngineClassCell cell("plovik_probe_late", "Probe");
  ObjectRef object = eval_python("object()");
  EXPECT_EQ(detail::class_or_none(cell).get(), Py_None);
  EXPECT_FALSE(detail::instance_of(cell, object.get()));
  auto failed = detail::extract(cell, ObjectRef::borrow(Py_None));
  ASSERT_FALSE(failed);
  // With no class to name, the message shows None in the place of the class as well.
  EXPECT_EQ(failed.error().message(), "'None' is not an instance of 'None'");
  EXPECT_EQ(PyErr_Occurred(), nullptr);

  write_module("plovik_probe_late", "class Probe: pass\n");
  EXPECT_NE(detail::class_or_none(cell).get(), Py_None);
  EXPECT_TRUE(detail::instance_of(cell, eval_python("__import__('plovik_probe_late').Probe()").get()));
}

TEST_F(ProbeModule, RaisingInstanceCheckIsFalseAndLeavesNoException) {
  write_module("plovik_probe_raising",
               "class Meta(type):\n"
               "    def __instancecheck__(cls, obj): raise RuntimeError('no')\n"
               "class Probe(metaclass=Meta): pass\n"
               "NotAClass = 3\n");
  static EngineClassCell cell("plovik_probe_raising", "Probe");
  EXPECT_FALSE(detail::instance_of(cell, eval_python("1").get()));
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  static EngineClassCell not_a_class("plovik_probe_raising", "NotAClass");
  // The attribute exists but holds the int 3, and the cell treats that like a class it cannot
  // find.
  EXPECT_EQ(detail::class_or_none(not_a_class).get(), Py_None);
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(ProbeModule, TwoThreadsFirstUseImportOnce) {
  // The module counts its own executions in builtins, outside its own namespace. The sleep
  // releases the GIL in the middle of the import, giving the other thread a chance to ask for the
  // class while it is not yet defined.
  write_module("plovik_probe_slow",
               "import builtins, time\n"
               "builtins.plovik_probe_imports = getattr(builtins, 'plovik_probe_imports', 0) + 1\n"
               "time.sleep(0.05)\n"
               "class Probe: pass\n");
  static EngineClassCell cell("plovik_probe_slow", "Probe");
  PyObject* seen[2] = {nullptr, nullptr};
  {
    // The main thread must give up the GIL before it joins; otherwise both threads would wait in
    // PyGILState_Ensure while it waits for them.
    PyThreadState* saved = PyEval_SaveThread();
    std::thread a([&] {
      PyGILState_STATE gil = PyGILState_Ensure();
      seen[0] = cell.get();
      PyGILState_Release(gil);
    });
    std::thread b([&] {
      PyGILState_STATE gil = PyGILState_Ensure();
      seen[1] = cell.get();
      PyGILState_Release(gil);
    });
    a.join();
    b.join();
    PyEval_RestoreThread(saved);
  }
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(PyLong_AsLong(eval_python("__import__('builtins').plovik_probe_imports").get()), 1);
}

TEST(ObjectRefRelease, DroppedWithoutTheGilIsQueuedUntilDrained) {
  ObjectRef object = eval_python("object()");
  Py_ssize_t count = Py_REFCNT(object.get());
  {
    ObjectRef copy = object;
    PyThreadState* saved = PyEval_SaveThread();
    // Moving a reference does not touch the count, so it needs no GIL. The drop at the end of the
    // thread does, and is therefore put in the queue.
    std::thread([moved = std::move(copy)]() mutable { ObjectRef dropped = std::move(moved); }).join();
    PyEval_RestoreThread(saved);
  }
  // The copy's count is still held although no ObjectRef owns it any more; draining, with the GIL
  // held, gives it back.
  EXPECT_EQ(Py_REFCNT(object.get()), count + 1);
  drain_pending_releases();
  EXPECT_EQ(Py_REFCNT(object.get()), count);
}

// A borrowed reference lends the object without a count; keeping it takes
// one. A temporary owned reference cannot be lent: it would be dropped before
// the borrower used it.
TEST(BorrowedRef, LendsWithoutACountAndKeepsWithOne) {
  // Checked at compile time, so breaking this rule stops the build.
  static_assert(!std::is_constructible_v<BorrowedRef, ObjectRef&&>);
  ObjectRef object = eval_python("object()");
  Py_ssize_t count = Py_REFCNT(object.get());
  BorrowedRef lent = object;
  EXPECT_EQ(lent.get(), object.get());
  EXPECT_EQ(Py_REFCNT(object.get()), count);
  {
    ObjectRef kept = lent.to_owned();
    EXPECT_EQ(kept.get(), object.get());
    EXPECT_EQ(Py_REFCNT(object.get()), count + 1);
  }
  EXPECT_EQ(Py_REFCNT(object.get()), count);
}

// A copy takes a count, which a thread without the GIL must not do: it stops
// the process with a report instead of racing the interpreter.
TEST(ObjectRefCopyDeathTest, CopiedWithoutTheGilStopsTheProcess) {
  ObjectRef object = eval_python("object()");
  // The statement runs in a child process, so giving up the GIL there leaves this process holding
  // it for the copy below.
  EXPECT_DEATH(
      {
        PyThreadState* saved = PyEval_SaveThread();
        ObjectRef copy = object;
        PyEval_RestoreThread(saved);
      },
      "copied by a thread that does not hold the GIL");
  ObjectRef copy = object;  // with the GIL: a plain copy
  EXPECT_EQ(copy.get(), object.get());
}

}  // namespace
}  // namespace plovik::api::engine_classes_test
