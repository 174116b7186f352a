#include "plovik_ext/conversions.hpp"

#include <Python.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace plovik::ext::conversions_test {
namespace {

std::string attribute_text(PyObject* object, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(object, name));
  if (!value) {
    PyErr_Clear();
    return "<missing>";
  }
  PyRef text = PyRef::steal(PyObject_Str(value.get()));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  return utf8 ? utf8 : "<unprintable>";
}

std::string type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

// The failure of a real open() of a file in a directory that does not exist.
TEST(OutputFileErrors, AnErrnoFailureBecomesTheMatchingSubclassWithTheFileName) {
  std::filesystem::path target = std::filesystem::temp_directory_path() / "plovik-no-such-dir" / "out.csv";
  ASSERT_LT(::open(target.c_str(), O_WRONLY | O_CREAT, 0644), 0);
  kestro::IoError io = kestro::IoError::last();
  ASSERT_EQ(io.code(), ENOENT);
  ASSERT_TRUE(io.message().ends_with(" (os error 2)")) << io.message();

  PyException raised = io_error_to_pyerr(io, target);
  EXPECT_EQ(type_name(raised.instance()), "FileNotFoundError");
  EXPECT_EQ(attribute_text(raised.instance(), "filename"), target.string());
  EXPECT_EQ(attribute_text(raised.instance(), "errno"), "2");
  EXPECT_EQ(attribute_text(raised.instance(), "strerror"), "No such file or directory");
  PyRef shown = PyRef::steal(PyObject_Str(raised.instance()));
  EXPECT_STREQ(PyUnicode_AsUTF8(shown.get()), ("[Errno 2] No such file or directory: '" + target.string() + "'").c_str());
}

TEST(OutputFileErrors, NumbersPickTheirSubclass) {
  struct Case {
    int code;
    const char* type;
  };
  for (Case c : {Case{EACCES, "PermissionError"}, Case{EISDIR, "IsADirectoryError"}, Case{EEXIST, "FileExistsError"},
                 Case{ENOTDIR, "NotADirectoryError"}, Case{EFBIG, "OSError"}}) {
    PyException raised = io_error_to_pyerr(kestro::IoError::from_errno(c.code), "/out/x.csv");
    EXPECT_EQ(type_name(raised.instance()), c.type) << c.code;
    EXPECT_EQ(attribute_text(raised.instance(), "filename"), "/out/x.csv");
  }
}

TEST(OutputFileErrors, AFailureWithoutNumberIsAPlainOsErrorWithoutFileName) {
  PyException raised = io_error_to_pyerr(kestro::IoError::custom("stream did not contain valid UTF-8"), "/out/x.csv");
  EXPECT_EQ(type_name(raised.instance()), "OSError");
  EXPECT_EQ(attribute_text(raised.instance(), "filename"), "None");
  PyRef shown = PyRef::steal(PyObject_Str(raised.instance()));
  EXPECT_STREQ(PyUnicode_AsUTF8(shown.get()), "stream did not contain valid UTF-8");
}

TEST(TablesErrors, APythonErrorIsRaisedAsItselfAndOthersAsRuntimeErrorWithTheirText) {
  PyErr_SetString(PyExc_KeyError, "engine");
  api::ObjectRef original = api::ObjectRef::steal(PyErr_GetRaisedException());
  PyException passed = tables_error_to_pyerr(tables::TablesError::Python{original});
  EXPECT_EQ(passed.instance(), original.get());

  PyException internal = tables_error_to_pyerr(tables::TablesError::Internal{"CSV row write failed: x"});
  EXPECT_EQ(type_name(internal.instance()), "RuntimeError");
  PyRef shown = PyRef::steal(PyObject_Str(internal.instance()));
  EXPECT_STREQ(PyUnicode_AsUTF8(shown.get()), "internal error: CSV row write failed: x");
}

TEST(FileNameLength, OnlySixteenToTwoHundredFiftyFiveAreAccepted) {
  for (std::uint64_t good : {16u, 100u, 255u}) EXPECT_EQ(require_file_name_length(good).value_or(0), good);
  for (std::uint64_t bad : {0u, 15u, 256u}) {
    auto refused = require_file_name_length(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(type_name(refused.error().instance()), "ValueError");
  }
}

}  // namespace
}  // namespace plovik::ext::conversions_test
