/*
 * Checks how attribute values of Python objects arrive in C++: as handles, optionals, strings,
 * bools, integers, ids or vectors, or as an error with an exact text. Each case wraps a Python
 * expression in a small Holder object, exposes it under the attribute that one getter reads, and
 * reduces the result to a string. Values and failures can then stand in the same table. The last
 * test covers an enum getter, text conversion and the one setter used here.
 */
#include "plovik/api/engine_readers.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/python_fixture.hpp"

namespace plovik::api::engine_readers_test {
namespace {

using plovik::testing::eval_python;
using plovik::testing::run_python;
using plovik::testing::shown;

// Gives the text of the value through `show`, or the text of the error through `shown`, so that
// one string comparison covers both.
template <typename T>
std::string outcome(const EngineResult<T>& result, const std::function<std::string(const T&)>& show) {
  return result ? show(*result) : shown(result.error());
}

// A receiver whose attribute `a` (or `collect()`) gives the value of `expression`.
ObjectRef receiver(const std::string& expression) {
  // Each call defines Holder anew, which drops the properties that earlier cases put on it. The
  // imports also provide the names that the table's expressions use.
  run_python(
      "import types, uuid, _plovik.core as core\n"
      "class Holder:\n"
      "    def __init__(self, value): self.a = value\n"
      "    def collect(self): return self.a\n");
  return eval_python("Holder(" + expression + ")");
}

TEST(EngineReaders, ShapesOfAttributeValues) {
  struct Case {
    const char* value;
    std::function<std::string(PyObject*)> read;
    const char* expected;
  };
  auto absent_or = [](const auto& v) -> std::string { return v ? "present" : "absent"; };
  // The property is added to the class after the object was made, which works because Python looks
  // properties up on the type when they are read. It lands on the Holder of the latest receiver()
  // call, so an object must be read before the next one is created.
  auto heritage = [](PyObject* r) {
    run_python("Holder.heritage = property(lambda self: self.a)");
    return outcome<Heritage>(get_heritage(r), [](const Heritage&) { return std::string("handle"); });
  };
  // For an owner None means absent and gives an empty optional; for heritage the same None is a
  // cast error.
  auto owner = [absent_or](PyObject* r) {
    run_python("Holder.owner = property(lambda self: self.a)");
    return outcome<std::optional<Element>>(get_owner(r), absent_or);
  };
  auto name = [](PyObject* r) {
    run_python("Holder.name = property(lambda self: self.a)");
    return outcome<std::optional<std::string>>(get_name(r), [](const auto& v) { return v ? *v : "absent"; });
  };
  auto is_abstract = [](PyObject* r) {
    run_python("Holder.is_abstract = property(lambda self: self.a)");
    return outcome<bool>(get_is_abstract(r), [](bool v) { return std::string(v ? "true" : "false"); });
  };
  auto element_id = [](PyObject* r) {
    run_python("Holder.element_id = property(lambda self: self.a)");
    // The 128-bit id is held as two 64-bit halves: (5 << 64) | 7 reads as high 5 and low 7, shown
    // as "5/7".
    return outcome<Uuid>(get_element_id(r), [](const Uuid& v) {
      return std::to_string(v.high) + "/" + std::to_string(v.low);
    });
  };
  auto value = [](PyObject* r) {
    run_python("Holder.value = property(lambda self: self.a)");
    return outcome<std::int64_t>(get_value(r), [](std::int64_t v) { return std::to_string(v); });
  };
  // No property is added here, so the getter meets an object without the attribute and must pass
  // on Python's AttributeError.
  auto missing = [](PyObject* r) {
    return outcome<std::optional<QualifiedName>>(get_qualified_name(r), [](const auto&) { return std::string("?"); });
  };
  // Goes through the holder's collect() method. A str is refused although Python counts it as a
  // sequence, and a list fails as a whole when one item has the wrong class: two good features
  // followed by 5 give an error, not a vector of two.
  auto features = [](PyObject* r) {
    return outcome<std::vector<Feature>>(collect_features(r), [](const auto& v) { return std::to_string(v.size()); });
  };
  // list_objects takes the sequence itself, so the value is read off the holder first. Items are
  // not checked for a class: [None, 1] gives two objects.
  auto objects = [](PyObject* r) {
    ObjectRef view = ObjectRef::steal(PyObject_GetAttrString(r, "a"));
    return outcome<std::vector<ObjectRef>>(list_objects(view.get()), [](const auto& v) { return std::to_string(v.size()); });
  };
  // Integers are neither cut off nor rounded: 2 ** 70 does not fit into 64 bits and gives an
  // OverflowError, and 2.5 gives a TypeError instead of 2.
  const Case cases[] = {
      {"None", heritage, "TypeError: 'None' is not an instance of 'Heritage'"},
      {"core.Heritage.__new__(core.Heritage)", heritage, "handle"},
      {"None", owner, "absent"},
      {"3", owner, "TypeError: 'int' object is not an instance of 'Element'"},
      {"None", name, "absent"},
      {"'n\\u00fc'", name, "n\xc3\xbc"},
      {"3", name, "TypeError: 'int' object is not an instance of 'str'"},
      {"1", is_abstract, "TypeError: 'int' object is not an instance of 'bool'"},
      {"True", is_abstract, "true"},
      {"'x'", element_id, "TypeError: Expected a `uuid.UUID` instance."},
      {"None", element_id, "TypeError: Expected a `uuid.UUID` instance."},
      {"uuid.UUID(int=(5 << 64) | 7)", element_id, "5/7"},
      {"-4", value, "-4"},
      {"2 ** 70", value, "OverflowError: int too big to convert"},
      {"2.5", value, "TypeError: 'float' object cannot be interpreted as an integer"},
      {"None", missing, "AttributeError: 'Holder' object has no attribute 'qualified_name'"},
      {"[]", features, "0"},
      {"'abc'", features, "TypeError: Can't extract `str` into a vector"},
      {"5", features, "TypeError: 'int' object is not an instance of 'Sequence'"},
      {"[core.Feature.__new__(core.Feature), core.PartUsage.__new__(core.PartUsage), 5]", features,
       "TypeError: 'int' object is not an instance of 'Feature'"},
      {"(core.Feature.__new__(core.Feature),)", features, "1"},
      {"[None, 1]", objects, "2"},
  };
  for (const auto& c : cases) {
    ObjectRef holder = receiver(c.value);
    EXPECT_EQ(c.read(holder.get()), c.expected) << c.value;
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.value;
  }
}

TEST(EngineReaders, RequirementKindStrAndIsEnd) {
  ObjectRef holder = receiver("core.RequirementConstraintKind.Assumption");
  // Must follow receiver(), which has just replaced the Holder class.
  run_python("Holder.kind = property(lambda self: self.a)");
  auto read = get_kind(holder.get());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, mirrors::RequirementConstraintKind::Assumption);

  run_python("class Named:\n    def __str__(self): return 'P::v'\n");
  // The text comes from the object's own __str__, here a class that the engine knows nothing
  // about.
  auto text = py_str(eval_python("Named()").get());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "P::v");

  ObjectRef feature = eval_python("types.SimpleNamespace(is_end=False)");
  ASSERT_TRUE(set_is_end(feature.get()));
  // True is a single object in Python, so equal pointers show that the setter stored the real bool
  // in place of False.
  EXPECT_EQ(eval_python("True").get(), ObjectRef::steal(PyObject_GetAttrString(feature.get(), "is_end")).get());
}

}  // namespace
}  // namespace plovik::api::engine_readers_test
