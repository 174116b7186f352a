#include "kestro_py/logging_bridge.hpp"

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "kestro/utils/error.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/styles.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/py_ref.hpp"

namespace kestro::py {

namespace {

int python_level(log::Level level) {
  switch (level) {
    case log::Level::Error: return 40;
    case log::Level::Warn: return 30;
    case log::Level::Info: return 20;
    case log::Level::Debug: return 10;
    case log::Level::Trace: return 5;
  }
  return 0;
}

// Log texts may carry bytes of paths that are not UTF-8.
PyRef decoded(std::string_view text) {
  return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// The Python logger for a target, or null with the exception cleared. The
// `logging` module is looked up on each use rather than held: the sink lives
// in a C++ static that outlives the interpreter.
PyRef python_logger(std::string_view target) {
  std::string name = python_logger_name(target);
  PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
  PyRef text = decoded(name);
  if (!logging || !text) return {};
  return PyRef::steal(PyObject_CallMethod(logging.get(), "getLogger", "O", text.get()));
}

PyRef field_to_py(const log::FieldValue& value) {
  struct ToPy {
    PyRef operator()(const std::string& s) const { return decoded(s); }
    PyRef operator()(std::int64_t v) const { return PyRef::steal(PyLong_FromLongLong(v)); }
    PyRef operator()(std::uint64_t v) const { return PyRef::steal(PyLong_FromUnsignedLongLong(v)); }
    PyRef operator()(double v) const { return PyRef::steal(PyFloat_FromDouble(v)); }
    PyRef operator()(bool v) const { return PyRef::borrow(v ? Py_True : Py_False); }
  };
  return std::visit(ToPy{}, value);
}

// The attributes a LogRecord holds of its own: `logging` refuses an `extra`
// entry of these names, so such fields appear in the message text only.
bool log_record_attribute(std::string_view name) {
  static constexpr std::string_view kOwn[] = {
      "args",     "asctime",     "created",     "exc_info", "exc_text",        "filename",
      "funcName", "levelname",   "levelno",     "lineno",   "message",         "module",
      "msecs",    "msg",         "name",        "pathname", "process",         "processName",
      "relativeCreated", "stack_info", "taskName", "thread", "threadName",
  };
  for (std::string_view own : kOwn)
    if (own == name) return true;
  return false;
}

// A record with fields: its message followed by "name=value" per field, and
// each field as an attribute of the LogRecord (passed as `extra`) holding a
// Python value (str, int, float, bool), so that handlers read them as such.
PyRef log_with_fields(const PyRef& logger, const log::Record& record) {
  PyRef message = decoded(log::message_with_fields(plain_record_text(record.message), record.fields));
  PyRef extra = PyRef::steal(PyDict_New());
  if (!message || !extra) return {};
  for (const log::Field& field : record.fields) {
    if (log_record_attribute(field.name)) continue;
    PyRef value = field_to_py(field.value);
    PyRef key = decoded(field.name);
    if (!value || !key || PyDict_SetItem(extra.get(), key.get(), value.get()) < 0) return {};
  }
  PyRef method = PyRef::steal(PyObject_GetAttrString(logger.get(), "log"));
  PyRef level = PyRef::steal(PyLong_FromLong(python_level(record.level)));
  if (!method || !level) return {};
  PyRef args = PyRef::steal(PyTuple_Pack(2, level.get(), message.get()));
  PyRef kwargs = PyRef::steal(Py_BuildValue("{s:O}", "extra", extra.get()));
  if (!args || !kwargs) return {};
  return PyRef::steal(PyObject_Call(method.get(), args.get(), kwargs.get()));
}

// A failure of the Python code the bridge ran. A Ctrl-C (or another
// interruption) raised there goes to the interruption check, which stops the
// work and has the call raise it; anything else is reported as unraisable
// and never reaches the code that logged.
void settle_failure() {
  PyObject* raised = PyErr_GetRaisedException();
  if (keep_if_interruption(raised)) return;
  PyErr_SetRaisedException(raised);
  PyErr_WriteUnraisable(nullptr);
}

// Records reach Python as plain text (plain_record_text): a handler may write
// them anywhere, and the command line's coloured status lines (its table
// stays once it ran) read as a direct call's do. Records are written from
// whichever thread logs, so every call takes the
// GIL itself. Python's logger levels may change at any
// moment, so the bridge keeps the facade's defaults: it admits every level
// process-wide and wants every site "sometimes", answering per record through
// `isEnabledFor`.
class PythonLoggingSink : public log::Sink {
 public:
  bool enabled(log::Level level, std::string_view target) const override {
    if (!Py_IsInitialized()) return false;
    GilAcquire gil;
    PyRef logger = python_logger(target);
    PyRef answer;
    if (logger) answer = PyRef::steal(PyObject_CallMethod(logger.get(), "isEnabledFor", "i", python_level(level)));
    int truth = answer ? PyObject_IsTrue(answer.get()) : -1;
    if (truth < 0) settle_failure();
    return truth == 1;
  }

  void write(const log::Record& record) override {
    if (!Py_IsInitialized()) return;
    GilAcquire gil;
    PyRef logger = python_logger(record.target);
    PyRef done;
    if (record.fields.empty()) {
      PyRef message = decoded(plain_record_text(record.message));
      if (logger && message) {
        done = PyRef::steal(PyObject_CallMethod(logger.get(), "log", "iO", python_level(record.level), message.get()));
      }
    } else if (logger) {
      done = log_with_fields(logger, record);
    }
    if (!done) settle_failure();
  }
};

}  // namespace

std::string python_logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target.compare(i, 2, "::") == 0) {
      name += '.';
      ++i;
    } else {
      name += target[i];
    }
  }
  return name;
}

PyResult<void> install_logging_bridge() {
  PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
  if (!logging) {
    // A Ctrl-C during the first import is the user's, not a fault.
    if (auto interruption = interruption_or_discard()) return std::unexpected(std::move(*interruption));
    throw InternalError("Failed to initialize python logging");
  }
  log::try_set_sink(std::make_shared<PythonLoggingSink>());
  return {};
}

}  // namespace kestro::py
