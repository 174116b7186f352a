/*
 * Carries a Python exception as a C++ value outside the interpreter's error state. fetch() takes
 * the raised exception out, make() builds one from a type and message, and restore() puts it back
 * as the raised one.
 */
#include "kestro_py/py_exception.hpp"

#include <string>

#include "kestro/utils/url_redaction.hpp"
#include "kestro/utils/text.hpp"
#include "kestro_py/interruptible.hpp"

namespace kestro::py {

PyException PyException::fetch() {
  PyObject* raised = PyErr_GetRaisedException();
  // Callers rely on getting an instance, so a missing exception becomes a SystemError instead of
  // null.
  if (raised == nullptr) {
    return make(PyExc_SystemError, "a failed call into Python left no exception set");
  }
  return PyException(PyRef::steal(raised));
}

PyResult<PyRef> message_to_py(std::string_view message) {
  std::string shown = url::redact_urls_in_text(message);
  // Python's decoder rejects invalid UTF-8, so such bytes are replaced first.
  if (!is_valid_utf8(shown)) shown = utf8_lossy(shown);
  return checked(PyUnicode_FromStringAndSize(shown.data(), static_cast<Py_ssize_t>(shown.size())));
}

PyException PyException::make(PyObject* type, std::string_view message) {
  auto text = message_to_py(message);
  if (!text) return std::move(text.error());
  PyRef instance = PyRef::steal(PyObject_CallOneArg(type, text->get()));
  if (!instance) return fetch();
  return PyException(std::move(instance));
}

void PyException::add_note(std::string_view note) const {
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
  PyRef result;
  if (text) result = PyRef::steal(PyObject_CallMethod(instance_.get(), "add_note", "O", text.get()));
  // A failed note is dropped, but not an interruption: the call raises it
  // when it ends.
  if (!result) drop_failure(fetch());
}

void PyException::set_cause(PyException cause) const {
  // PyException_SetCause steals the reference, hence release().
  PyException_SetCause(instance_.get(), cause.instance_.release());
}

// Setting the raised exception also steals the reference, which leaves this object empty.
void PyException::restore() && { PyErr_SetRaisedException(instance_.release()); }

}  // namespace kestro::py
