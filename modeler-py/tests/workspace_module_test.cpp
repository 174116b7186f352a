#include "plovik/tables/session/workspace_module.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/python_fixture.hpp"
#include "test_support.hpp"

namespace plovik::tables::workspace_module_test {
namespace {

namespace fs = std::filesystem;
using kestro::TempDir;
using plovik::testing::eval_python;
using plovik::testing::run_python;

// "<exception class>: <text>" of a failed result, as Python would show it.
template <typename T>
std::string shown(const TablesResult<T>& result) {
  if (result) return "ok";
  raise_tables_error(result.error());
  api::ObjectRef raised = api::ObjectRef::steal(PyErr_GetRaisedException());
  api::ObjectRef text = api::ObjectRef::steal(PyObject_Str(raised.get()));
  return std::string(Py_TYPE(raised.get())->tp_name) + ": " + PyUnicode_AsUTF8(text.get());
}

std::string python_text(PyObject* object) {
  api::ObjectRef text = api::ObjectRef::steal(PyObject_Str(object));
  return text ? PyUnicode_AsUTF8(text.get()) : "<str failed>";
}

// The text of `function(object)`, `function` a Python expression.
std::string applied(const std::string& function, PyObject* object) {
  api::ObjectRef result = api::ObjectRef::steal(PyObject_CallOneArg(eval_python(function).get(), object));
  if (!result) {
    PyErr_Print();
    return "<call failed>";
  }
  return python_text(result.get());
}

std::string attribute_text(PyObject* object, const char* name) {
  api::ObjectRef value = api::ObjectRef::steal(PyObject_GetAttrString(object, name));
  if (!value) {
    PyErr_Clear();
    return "<no attribute>";
  }
  return python_text(value.get());
}

TEST(WorkspaceModule, EmbedsTheRepositorysFileByteForByte) {
  std::ifstream file(PLOVIK_WORKSPACE_MODULE_FILE, std::ios::binary);
  ASSERT_TRUE(file) << PLOVIK_WORKSPACE_MODULE_FILE;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(workspace_module_source(), text);
}

TEST(WorkspaceModule, LoadsOnceAndRegistersItsName) {
  auto first = load_workspace_module();
  ASSERT_TRUE(first) << shown(first);
  auto second = load_workspace_module();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(eval_python("__import__('sys').modules['plovik_modeler_workspace']").get(), first->get());
  EXPECT_EQ(python_text(eval_python("__import__('sys').modules['plovik_modeler_workspace'].__file__").get()),
            "plovik_modeler_workspace.py");
  EXPECT_EQ(python_text(eval_python("issubclass(__import__('plovik_modeler_workspace').WorkspaceError, RuntimeError)").get()),
            "True");
}

TEST(WorkspaceModule, NulBytesAreRefusedWithTheirPosition) {
  EXPECT_EQ(shown(source_text_to_cstring(std::string_view("abc\0def", 7))),
            "ValueError: embedded NUL in Python source: nul byte found in provided data at position: 3");
  auto plain = source_text_to_cstring("x = 1\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "x = 1\n");

  SourceModuleCell in_name("x = 1\n", "probe.py", std::string_view("probe\0", 6));
  EXPECT_EQ(shown(in_name.get()),
            "ValueError: embedded NUL in Python source: nul byte found in provided data at position: 5");
}

TEST(WorkspaceModule, AFailedLoadIsTriedAgain) {
  run_python("import sys\nsys.modules.pop('plovik_retry_probe', None)\nsys.modules.pop('plovik_retry_dependency', None)\n");
  SourceModuleCell cell("import plovik_retry_dependency\nvalue = plovik_retry_dependency.value\n", "plovik_retry_probe.py",
                        "plovik_retry_probe");
  EXPECT_EQ(shown(cell.get()), "ModuleNotFoundError: No module named 'plovik_retry_dependency'");
  EXPECT_EQ(python_text(eval_python("'plovik_retry_probe' in __import__('sys').modules").get()), "False");

  run_python("import sys, types\nsys.modules['plovik_retry_dependency'] = types.SimpleNamespace(value=7)\n");
  auto loaded = cell.get();
  ASSERT_TRUE(loaded) << shown(loaded);
  EXPECT_EQ(attribute_text(loaded->get(), "value"), "7");
  // Kept: a later failure of the dependency does not matter any more.
  run_python("del __import__('sys').modules['plovik_retry_dependency']\n");
  auto again = cell.get();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), loaded->get());

  SourceModuleCell broken("def (:\n", "plovik_broken_probe.py", "plovik_broken_probe");
  EXPECT_EQ(shown(broken.get()).rfind("SyntaxError: ", 0), 0u);
}

class WorkspaceBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto module = load_workspace_module();
    ASSERT_TRUE(module) << shown(module);
    module_ = std::move(*module);
    real_ = api::ObjectRef::steal(PyObject_GetAttrString(module_.get(), "Workspace"));
    ASSERT_TRUE(real_);
  }
  void TearDown() override { PyObject_SetAttrString(module_.get(), "Workspace", real_.get()); }

  // Puts a recording stand-in for `Workspace` into the module: it records its
  // arguments into `calls` and its `build` gives the value of `result`.
  void fake_workspace(const std::string& result) {
    run_python(
        "import _plovik\n"
        "calls = []\n"
        "class FakeWorkspace:\n"
        "    def __init__(self, *args, **kwargs):\n"
        "        calls.append((args, list(kwargs.items())))\n"
        "    def build(self):\n"
        "        model = _plovik.Model(None)\n"
        "        diagnostics = _plovik.Diagnostics()\n"
        "        return " + result + "\n");
    PyObject_SetAttrString(module_.get(), "Workspace", eval_python("FakeWorkspace").get());
  }

  std::string file(const std::string& name, const std::string& text) {
    fs::path path = dir_.path() / name;
    std::ofstream(path) << text;
    return path.string();
  }

  TempDir dir_;
  api::ObjectRef module_;
  api::ObjectRef real_;
};

TEST_F(WorkspaceBuildTest, CallsWorkspaceWithAPathListAndKeywordsInOrder) {
  fake_workspace("(model, diagnostics)");
  auto built = run_workspace_build({"/m/b.sysml", "/m/a.sysml"}, "package V;", true, fs::path("/lib dir"));
  ASSERT_TRUE(built) << shown(built);
  auto plain = run_workspace_build({}, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(plain) << shown(plain);
  EXPECT_EQ(python_text(eval_python("repr(calls)").get()),
            "[(([PosixPath('/m/b.sysml'), PosixPath('/m/a.sysml')],), [('sysml_source', 'package V;'), "
            "('attach_comments', True), ('stdlib_dir', PosixPath('/lib dir'))]), "
            "(([],), [('sysml_source', None), ('attach_comments', False), ('stdlib_dir', None)])]");
  EXPECT_EQ(python_text(eval_python("type(calls[0][0][0]).__name__").get()), "list");
}

TEST_F(WorkspaceBuildTest, TheBuildMustGiveAModelAndItsDiagnostics) {
  struct Case {
    const char* result;
    const char* expected;
  };
  const Case cases[] = {
      {"[model, diagnostics]", "TypeError: 'list' object is not an instance of 'tuple'"},
      {"(model, diagnostics, None)", "ValueError: expected tuple of length 2, but got tuple of length 3"},
      {"(diagnostics, model)", "TypeError: 'Diagnostics' object is not an instance of 'Model'"},
      {"(model, None)", "TypeError: 'None' is not an instance of 'Diagnostics'"},
      {"1 / 0", "ZeroDivisionError: division by zero"},
  };
  for (const Case& c : cases) {
    fake_workspace(c.result);
    EXPECT_EQ(shown(run_workspace_build({}, std::nullopt, false, std::nullopt)), c.expected) << c.result;
  }
}

TEST_F(WorkspaceBuildTest, BuildsAFreshWorkspaceOverTheFiles) {
  std::string engine = file("engine.sysml", "package A { part def Engine; }\n");
  std::string user = file("user.sysml", "package B { private import A::*; part e : Engine; part x : Missing; }\n");
  auto built = run_workspace_build({user, engine}, "package V;", true, std::nullopt);
  ASSERT_TRUE(built) << shown(built);
  EXPECT_EQ(attribute_text(built->workspace.get(), "_attach_comments"), "True");
  EXPECT_EQ(applied("lambda d: [m.message for m in d.sema]", built->diagnostics.get()), "[\"cannot resolve 'Missing'\"]");
  // The files in the given order, then the virtual document.
  EXPECT_EQ(applied("lambda m: [str(d.url).rsplit('/', 1)[1] for d in m.documents if not d.is_environment]",
                    built->model.get()),
            "['user.sysml', 'engine.sysml', 'sysml_model.sysml']");
  auto again = run_workspace_build({user, engine}, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_NE(again->workspace.get(), built->workspace.get());

  // The module's own errors reach the caller unchanged.
  auto missing = run_workspace_build({dir_.path() / "missing.sysml"}, std::nullopt, false, std::nullopt);
  EXPECT_EQ(shown(missing),
            "ValueError: Files do not exist or are directories:\n`" + (dir_.path() / "missing.sysml").string() + "`");
}

}  // namespace
}  // namespace plovik::tables::workspace_module_test
