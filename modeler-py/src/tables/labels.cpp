#include "plovik/tables/labels.hpp"

#include <Python.h>

#include <optional>

namespace plovik::tables {

namespace {

// The UTF-8 text of a str, or nothing (the error cleared).
std::optional<std::string> utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::string label_or(const LabelTable& labels, const std::string& id) {
  auto found = labels.find(id);
  return found != labels.end() ? found->second : std::string("<unnamed>");
}

}  // namespace

std::string element_label(const api::ObjectRef& value) {
  api::ObjectRef name = api::ObjectRef::steal(PyObject_GetAttrString(value.get(), "name"));
  if (!name) {
    PyErr_Clear();
  } else if (PyUnicode_Check(name.get()) && PyUnicode_GetLength(name.get()) > 0) {
    if (auto text = utf8_of(name.get())) return *text;
  }
  if (PyBool_Check(value.get())) return value.get() == Py_True ? "true" : "false";
  api::ObjectRef shown = api::ObjectRef::steal(PyObject_Str(value.get()));
  if (!shown) {
    PyErr_Clear();
    return {};
  }
  return utf8_of(shown.get()).value_or(std::string());
}

std::vector<std::string> element_labels(const api::ObjectRef& iterable) {
  std::vector<std::string> labels;
  api::ObjectRef iterator = api::ObjectRef::steal(PyObject_GetIter(iterable.get()));
  if (!iterator) {
    PyErr_Clear();
    return labels;
  }
  for (;;) {
    api::ObjectRef item = api::ObjectRef::steal(PyIter_Next(iterator.get()));
    if (item) {
      labels.push_back(element_label(item));
      continue;
    }
    if (PyErr_Occurred() == nullptr) break;
    // A failed step skips its item; the walk goes on with the next one.
    PyErr_Clear();
  }
  return labels;
}

std::vector<LabelPair> label_cell_pairs(std::vector<ElementIdPair> pairs, const LabelTable& row_labels,
                                        const LabelTable& column_labels) {
  std::vector<LabelPair> labelled;
  labelled.reserve(pairs.size());
  for (auto& [row, column] : pairs) labelled.push_back({label_or(row_labels, row), label_or(column_labels, column)});
  return labelled;
}

}  // namespace plovik::tables
