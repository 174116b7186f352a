#include "kestro_py/py_errors.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/error.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/text.hpp"
#include "kestro_py/call_frame.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/shared_state.hpp"

namespace kestro::py {

using commands::ErrorClass;

namespace {

// The keywords of `_register_errors`, one per slot of the registry in its
// order.
static_assert(static_cast<std::size_t>(ErrorClass::Sync) + 1 == kExceptionSlots, "one slot per error class");
constexpr KeywordOnly kSlotKeywords[kExceptionSlots] = {
    {"project", true}, {"env", true},   {"resolution", true}, {"not_found", true},
    {"auth", true},    {"index_protocol", true}, {"solve", true}, {"sync", true},
};

PyException unregistered_exception_error(std::string_view message) {
  std::string text(message);
  text +=
      "\n\nnote: kestro's exception classes have not been\n"
      "registered with this extension module. Import the Python\n"
      "package that owns it before calling into the bindings.";
  PyException exception = PyException::make(PyExc_RuntimeError, text);
  // The message keeps its fixed wording; a program with no such package to
  // import learns from this what to do itself.
  exception.add_note(
      "Without such a package, register the eight classes once with\n"
      "_kestro_core._register_errors(project=..., env=..., resolution=..., not_found=...,\n"
      "auth=..., index_protocol=..., solve=..., sync=...), each a class taking the message\n"
      "and keyword arguments (the user guide's `Python API` page, `Exceptions`).");
  return exception;
}

// The note on a class that refused how it is called: the message as its one
// positional argument and, for some failures, keyword arguments.
std::string refused_call_note(ErrorClass slot, PyObject* kwargs) {
  std::string note = fmt::format("the exception class registered as `{}` is called with the message",
                                 kSlotKeywords[static_cast<std::size_t>(slot)].name);
  if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) return note + " as its one positional argument";
  note += " and the keyword arguments";
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  for (const char* separator = " "; PyDict_Next(kwargs, &position, &key, &value); separator = ", ") {
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (name == nullptr) {
      PyErr_Clear();
      name = "?";
    }
    note += fmt::format("{}`{}`", separator, name);
  }
  return note + "; it must accept them, as `def __init__(self, message, **details)` does";
}

// The hints of a failure as the exception's notes, in their order, each led
// as the command line leads it.
PyException with_notes(PyException exception, const std::vector<std::string>& hints) {
  for (const std::string& hint : hints) exception.add_note(fmt::format("{}{}", kHintLead, escape_controls(hint)));
  return exception;
}

// A failure's text as the exception holds it: every control character but
// the line feed and the tab escaped, whatever part of it came from outside.
std::string shown(std::string_view message) { return escape_controls(message, LineFeeds::Keep); }

PyException call_exception_class(ErrorClass slot, PyObject* cls, std::string_view message, PyObject* kwargs) {
  auto text = message_to_py(shown(message));
  if (!text) return std::move(text.error());
  PyRef args = PyRef::steal(PyTuple_Pack(1, text->get()));
  if (!args) return PyException::fetch();
  PyRef made = PyRef::steal(PyObject_Call(cls, args.get(), kwargs));
  if (!made) {
    // The class's own exception is raised; a TypeError from the call says
    // little about why, so it learns how the class is called.
    PyException refused = PyException::fetch();
    if (PyErr_GivenExceptionMatches(refused.instance(), PyExc_TypeError)) {
      refused.add_note(refused_call_note(slot, kwargs));
    }
    return refused;
  }
  if (!PyExceptionInstance_Check(made.get())) {
    return PyException::make(PyExc_TypeError, "exceptions must derive from BaseException");
  }
  return PyException::from_instance(std::move(made));
}

PyException with_gil(ErrorClass slot, std::string_view message) {
  GilAcquire gil;
  return registered_exception(slot, message);
}

// Keeps the first registration for the life of the interpreter.
PyResult<PyRef> store_exception_classes(std::array<PyRef, kExceptionSlots> classes) {
  auto state = shared_state();
  if (!state) return std::unexpected(std::move(state.error()));
  if ((*state)->registered) {
    log::debug(log::targets::kPyErrors,
               "kestro's exception classes are already registered; keeping the ones registered first");
    return none();
  }
  for (std::size_t i = 0; i < kExceptionSlots; ++i) (*state)->exception_classes[i] = classes[i].release();
  (*state)->registered = true;
  return none();
}

constexpr Signature kRegisterErrors{"_register_errors", {}, 0, kSlotKeywords};

PyObject* register_errors_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Type = Arg<type_from_py>;
  return call_frame<Type, Type, Type, Type, Type, Type, Type, Type>(
      kRegisterErrors, {args, nargs, kwnames},
      [](PyRef project, PyRef env, PyRef resolution, PyRef not_found, PyRef auth, PyRef index_protocol, PyRef solve,
         PyRef sync) {
        return store_exception_classes({std::move(project), std::move(env), std::move(resolution),
                                        std::move(not_found), std::move(auth), std::move(index_protocol),
                                        std::move(solve), std::move(sync)});
      });
}

}  // namespace

// The exception's text is the failure's own wording; its hints become
// notes, as Python keeps advice apart from the message.
PyException registered_exception(ErrorClass slot, std::string_view message, PyObject* kwargs,
                                 const std::vector<std::string>& hints) {
  auto state = shared_state();
  if (!state) return std::move(state.error());
  if (!(*state)->registered) return with_notes(unregistered_exception_error(shown(message)), hints);
  return with_notes(
      call_exception_class(slot, (*state)->exception_classes[static_cast<std::size_t>(slot)], message, kwargs), hints);
}

PyException registered_exception(ErrorClass slot, const Error& error, PyObject* kwargs) {
  return registered_exception(slot, render_error_chain(error), kwargs, chain_hints(error));
}

PyException builtin_exception(PyObject* type, const Error& error) {
  return with_notes(PyException::make(type, shown(render_error_chain(error))), chain_hints(error));
}

PyException resolution_error(std::string_view message) { return with_gil(ErrorClass::Resolution, message); }

PyException auth_error(std::string_view message) { return with_gil(ErrorClass::Auth, message); }
PyException index_protocol_error(std::string_view message) { return with_gil(ErrorClass::IndexProtocol, message); }

PyMethodDef* register_errors_method() {
  static PyMethodDef def = method_def(
      "_register_errors", register_errors_py,
      "_register_errors(*, project, env, resolution, not_found, auth, index_protocol, solve, sync)\n--\n\n"
      "Hand this extension the exception classes it should raise.\n"
      "\n"
      "Called by `_errors.py` when the package is imported.\n"
      "\n"
      "The first registration wins. All subsequent ones are ignored, since\n"
      "the calling module may be initialized multiple times (e.g. `importlib.reload`)");
  return &def;
}

}  // namespace kestro::py
