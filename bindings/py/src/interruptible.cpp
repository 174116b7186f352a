#include "kestro_py/interruptible.hpp"

#include <utility>
#include <vector>

namespace kestro::py {

namespace {

// The exception the signal check raised, or that Python code run on the
// library's behalf handed over, kept from where it was raised (a probe with
// no Python frame to raise it in, a log record) until the call ends.
thread_local PyObject* tl_raised = nullptr;
// How many calls of this library's functions run on this thread.
thread_local int tl_calls = 0;

bool check_python_signals() {
  if (tl_raised != nullptr) return true;
  GilAcquire held;
  if (PyErr_CheckSignals() == 0) return false;
  PyObject* raised = PyErr_GetRaisedException();
  Py_XSETREF(tl_raised, raised);
  return true;
}

// The code a handler runs, when it is a Python function or method.
PyObject* handler_code(PyObject* handler) {
  if (PyMethod_Check(handler)) handler = PyMethod_GET_FUNCTION(handler);
  return PyFunction_Check(handler) ? PyFunction_GET_CODE(handler) : nullptr;
}

// The code objects of the signal handlers installed as Python functions.
PyResult<std::vector<PyRef>> signal_handler_codes() {
  auto module = checked(PyImport_ImportModule("_signal"));
  if (!module) return std::unexpected(std::move(module.error()));
  auto valid = checked(PyObject_CallMethod(module->get(), "valid_signals", nullptr));
  if (!valid) return std::unexpected(std::move(valid.error()));
  auto numbers = checked(PySequence_List(valid->get()));
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  std::vector<PyRef> codes;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(numbers->get()); ++i) {
    auto handler = checked(PyObject_CallMethod(module->get(), "getsignal", "O", PyList_GET_ITEM(numbers->get(), i)));
    if (!handler) return std::unexpected(std::move(handler.error()));
    if (PyObject* code = handler_code(handler->get())) codes.push_back(PyRef::borrow(code));
  }
  return codes;
}

// Whether the exception went through the frame of a signal handler: the
// interpreter ran the handler while Python code of ours ran, and the handler
// raised. When that cannot be told, the exception is taken for one.
bool raised_by_signal_handler(PyObject* exception) {
  PyRef traceback = PyRef::steal(PyException_GetTraceback(exception));
  if (!traceback || !PyTraceBack_Check(traceback.get())) return false;
  auto codes = signal_handler_codes();
  if (!codes) return true;
  if (codes->empty()) return false;
  for (auto* entry = reinterpret_cast<PyTracebackObject*>(traceback.get()); entry != nullptr; entry = entry->tb_next) {
    PyRef code = PyRef::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(entry->tb_frame)));
    for (const PyRef& handler : *codes)
      if (handler.get() == code.get()) return true;
  }
  return false;
}

}  // namespace

InterruptibleRelease::InterruptibleRelease() noexcept : scope_(&check_python_signals) {}

InterruptibleRelease::~InterruptibleRelease() = default;

std::optional<PyException> take_interruption() {
  if (tl_raised == nullptr) return std::nullopt;
  PyErr_SetRaisedException(tl_raised);
  tl_raised = nullptr;
  return PyException::fetch();
}

bool is_interruption(PyObject* exception) noexcept {
  if (!PyErr_GivenExceptionMatches(exception, PyExc_Exception)) return true;
  try {
    return raised_by_signal_handler(exception);
  } catch (...) {
    return true;  // out of memory: rather raised than dropped
  }
}

bool keep_if_interruption(PyObject* exception) noexcept {
  if (exception == nullptr) return true;
  if (!is_interruption(exception)) return false;
  if (tl_calls == 0) {
    PyErr_SetRaisedException(exception);
    PyErr_WriteUnraisable(nullptr);
  } else if (tl_raised == nullptr) {
    tl_raised = exception;
  } else {
    Py_DECREF(exception);
  }
  return true;
}

void drop_failure(const PyException& failure) noexcept {
  PyObject* raised = Py_NewRef(failure.instance());
  if (!keep_if_interruption(raised)) Py_DECREF(raised);
}

std::optional<PyException> interruption_or_discard() {
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) return std::nullopt;
  if (is_interruption(raised)) return PyException::from_instance(PyRef::steal(raised));
  Py_DECREF(raised);
  return std::nullopt;
}

CallInProgress::CallInProgress() noexcept { ++tl_calls; }

CallInProgress::~CallInProgress() { --tl_calls; }

bool interruption_kept() noexcept { return tl_raised != nullptr; }

void raise_kept_interruption() noexcept {
  // What the call would have raised gives way to the interruption.
  PyErr_Clear();
  PyErr_SetRaisedException(std::exchange(tl_raised, nullptr));
}

}  // namespace kestro::py
