/*
 * Checks how table labels are read from Python objects and how cell pairs get and sort by their
 * row and column labels. The reads are lenient: an item that cannot be read gets a fallback or
 * empty label, and no Python error is left set. Keyboard interrupts are the exception, going to a
 * keeper function that one test installs and removes again. The last test needs no Python objects
 * and works on plain label tables.
 */
#include "plovik/tables/cells/labels.hpp"

#include <Python.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/model_fixture.hpp"
#include "support/python_fixture.hpp"

namespace plovik::tables::labels_test {
namespace {

using plovik::testing::eval_python;
using plovik::testing::load_model;
using plovik::testing::run_python;

// A non-empty text `name` is the label. If it is empty, not text or raises, `str()` is used
// instead, and if that fails too the label is empty. The item keeps its place in the list, so
// twelve items give twelve labels.
TEST(Labels, ElementLabelsOfValuesAndElements) {
  load_model("load_model(['views/names.sysml'], stdlib=[STDLIB])");
  run_python(
      "class Named:\n"
      "    name = 'named'\n"
      "class EmptyName:\n"
      "    name = ''\n"
      "    def __str__(self): return 'shown'\n"
      "class NameNotText:\n"
      "    name = 7\n"
      "    def __str__(self): return 'seven'\n"
      "class NameRaises:\n"
      "    @property\n"
      "    def name(self): raise RuntimeError('no name')\n"
      "    def __str__(self): return 'fallback'\n"
      "class Unprintable:\n"
      "    def __str__(self): raise RuntimeError('no text')\n"
      "class NotText:\n"
      "    def __str__(self): return 5\n"
      "view = [v for v in model.nodes(core.ViewUsage) if v.declared_name == 'Gr\\u00fc\\u00dfe'][0]\n");
  auto labels = element_labels(eval_python(
      "[view, Named(), EmptyName(), NameNotText(), NameRaises(), True, False, 2.5, None, 'text', Unprintable(),"
      " NotText()]"));
  // The literal is split before the "e" because that letter is a hex digit and would otherwise be
  // read as part of the escape.
  EXPECT_EQ(labels, (std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f" "e", "named", "shown", "seven", "fallback", "true",
                                              "false", "2.5", "None", "text", "", ""}));
  // A swallowed failure must also clear Python's error indicator, or a later, unrelated call could
  // appear to fail.
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

// The reader asks for the next item again after an error. Flaky raises on its second step only, so
// 1 and 3 are kept. A generator is finished once it has raised, so `broken` gives just its first
// item.
TEST(Labels, ItemsWhoseIterationFailsArePassedOver) {
  run_python(
      "class Flaky:\n"
      "    def __init__(self): self.step = 0\n"
      "    def __iter__(self): return self\n"
      "    def __next__(self):\n"
      "        self.step += 1\n"
      "        if self.step == 2: raise RuntimeError('skip me')\n"
      "        if self.step > 3: raise StopIteration\n"
      "        return self.step\n"
      "def broken():\n"
      "    yield 'a'\n"
      "    raise RuntimeError('ends the generator')\n");
  struct Case {
    const char* iterable;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"Flaky()", {"1", "3"}},
      {"broken()", {"a"}},
      {"(1, 'b')", {"1", "b"}},
      {"42", {}},  // not iterable
  };
  for (const auto& c : cases) {
    EXPECT_EQ(element_labels(eval_python(c.iterable)), c.expected) << c.iterable;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }
}

// The keeper the tables extension hands in, as far as these reads see it:
// it takes every KeyboardInterrupt (noting its text) and leaves the rest.
std::vector<std::string> g_kept;
// Returning true means the keeper has taken over the caller's reference to the exception.
// Returning false leaves that reference with the caller.
bool keep_keyboard_interrupts(PyObject* exception) noexcept {
  if (!PyErr_GivenExceptionMatches(exception, PyExc_KeyboardInterrupt)) return false;
  api::ObjectRef text = api::ObjectRef::steal(PyObject_Str(exception));
  g_kept.emplace_back(text ? PyUnicode_AsUTF8(text.get()) : "?");
  // Only the text is stored, so the reference taken over is released here.
  Py_DECREF(exception);
  return true;
}

// A Ctrl-C met while a label is read (a signal handler runs in any Python
// code) is handed to the keeper, never dropped with the failed read; other
// failures still are.
TEST(Labels, ACtrlCInALenientReadGoesToTheKeeper) {
  g_kept.clear();
  api::set_interruption_keeper(&keep_keyboard_interrupts);
  run_python(
      "class CtrlCName:\n"
      "    @property\n"
      "    def name(self): raise KeyboardInterrupt('name')\n"
      "    def __str__(self): return 'fallback'\n"
      "class CtrlCText:\n"
      "    def __str__(self): raise KeyboardInterrupt('text')\n"
      "class BrokenText:\n"
      "    def __str__(self): raise RuntimeError('no text')\n"
      "def ctrl_c_items():\n"
      "    yield CtrlCText()\n"
      "    yield BrokenText()\n"
      "    raise KeyboardInterrupt('items')\n");
  // The interrupt raised by `name` is kept, and reading still goes on to `str()`.
  EXPECT_EQ(element_labels(eval_python("[CtrlCName()]")), std::vector<std::string>{"fallback"});
  // Both items get an empty label, but only the first one's interrupt is kept. The third interrupt
  // comes from the iteration itself and adds no label.
  EXPECT_EQ(element_labels(eval_python("ctrl_c_items()")), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  // Removed so that later tests run without this keeper. The checks above do not return on
  // failure, so this line is still reached.
  api::set_interruption_keeper(nullptr);
  EXPECT_EQ(g_kept, (std::vector<std::string>{"name", "text", "items"}));
}

// A pair whose row or column id is not in its table is kept and labelled "<unnamed>", so four
// pairs go in and four come out.
TEST(Labels, CellPairsTakeTheAxisLabelsOrUnnamed) {
  LabelTable rows{{"r1", "Row b"}, {"r2", "9 row"}, {"r3", "Row a"}};
  LabelTable columns{{"c1", "Col"}};
  auto pairs = label_cell_pairs({{"r1", "c1"}, {"missing", "c1"}, {"r2", "gone"}, {"r3", "c1"}}, rows, columns);
  std::ranges::stable_sort(pairs, [](const auto& a, const auto& b) { return label_pair_order(a, b) < 0; });
  std::vector<std::string> shown;
  for (const auto& pair : pairs) shown.push_back(pair.row_label + " / " + pair.column_label);
  // "<unnamed>" sorts after labels that begin with a digit, before letters.
  EXPECT_EQ(shown, (std::vector<std::string>{"9 row / <unnamed>", "<unnamed> / Col", "Row a / Col", "Row b / Col"}));
}

}  // namespace
}  // namespace plovik::tables::labels_test
