/*
 * Resolves engine classes from Python on demand, checks objects against them and carries Python
 * failures through C++ as values. A cell moves from empty through filling to filled, or back to
 * empty when the import fails, so a later use tries again. The helpers in detail build their
 * checks and casts on those cells. A failure is either an EngineException holding the raised
 * object or an EngineCastError that composes its text on demand, and raise() makes either one the
 * pending Python error again. Exceptions that are dropped instead pass through one replaceable
 * keeper.
 */
#include "plovik/api/engine_classes.hpp"

#include "plovik/api/python_objects.hpp"

#include <cstdio>
#include <cstdlib>

namespace plovik::api {

// Takes the pending exception out of the interpreter, leaving none set. A call that failed without
// setting one yields a SystemError, so there is still an exception object to wrap.
EngineException EngineException::fetch() {
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
    raised = PyErr_GetRaisedException();
  }
  return EngineException(ObjectRef::steal(raised));
}

// PyErr_SetRaisedException steals a reference, hence the new one; this object keeps its own and
// can be restored again.
void EngineException::restore() const { PyErr_SetRaisedException(Py_NewRef(instance_.get())); }

// An int checked against str gives "'int' object is not an instance of 'str'". The target reads
// None when the expected class is None, which is what class_or_none supplies after a failed
// import.
std::string EngineCastError::message() const {
  std::string target = "None";
  if (expected_class_.get() != Py_None && PyType_Check(expected_class_.get())) {
    ObjectRef name = ObjectRef::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(expected_class_.get())));
    const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    // A failed name lookup must not leave its own exception pending behind the message being
    // built.
    if (text == nullptr) drop_raised();
    target = text != nullptr ? text : "<failed to extract type name>";
  }
  if (object_.get() == Py_None) return "'None' is not an instance of '" + target + "'";
  ObjectRef name = ObjectRef::steal(PyType_GetQualName(Py_TYPE(object_.get())));
  const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  if (text == nullptr) drop_raised();
  std::string type_name = text != nullptr ? text : "<failed to extract type name>";
  return "'" + type_name + "' object is not an instance of '" + target + "'";
}

namespace {
std::atomic<InterruptionKeeper> g_keeper{nullptr};

// Takes the reference.
void hand_to_keeper(PyObject* exception) noexcept {
  // A keeper that returns true has taken over the reference; on false, or with no keeper set, it
  // is released here.
  InterruptionKeeper keeper = g_keeper.load(std::memory_order_acquire);
  if (keeper != nullptr && keeper(exception)) return;
  Py_DECREF(exception);
}
}  // namespace

void set_interruption_keeper(InterruptionKeeper keeper) noexcept { g_keeper.store(keeper, std::memory_order_release); }

void drop_raised() noexcept {
  if (PyObject* raised = PyErr_GetRaisedException()) hand_to_keeper(raised);
}

void drop_exception(PyObject* exception) noexcept {
  // hand_to_keeper consumes a reference, so the caller's own stays untouched.
  if (exception != nullptr) hand_to_keeper(Py_NewRef(exception));
}

void drop_failure(const EngineError& failure) noexcept {
  if (const auto* raised = std::get_if<EngineException>(&failure.error)) drop_exception(raised->instance().get());
}

void EngineCastError::raise() const { PyErr_SetString(PyExc_TypeError, message().c_str()); }

void EngineError::raise() const {
  std::visit([](const auto& failure) {
    if constexpr (std::is_same_v<std::decay_t<decltype(failure)>, EngineException>) {
      failure.restore();
    } else {
      failure.raise();
    }
  }, error);
}

// Returns a borrowed class pointer, since the cell holds the reference. One thread becomes the
// filler and imports, while the others sleep until the state leaves filling.
std::expected<PyObject*, EngineException> EngineClassCell::fill() {
  if (state_.load(std::memory_order_acquire) == filled) return class_;
  // Wait for another filler without the GIL, so that it can import.
  PyThreadState* saved = PyEval_SaveThread();
  bool filler = false;
  for (;;) {
    int state = state_.load(std::memory_order_acquire);
    if (state == filled) break;
    if (state == empty) {
      // The weak exchange can fail spuriously or lose to another thread; either way the loop reads
      // the state afresh.
      if (state_.compare_exchange_weak(state, filling, std::memory_order_acq_rel)) {
        filler = true;
        break;
      }
      continue;
    }
    state_.wait(filling, std::memory_order_acquire);
  }
  PyEval_RestoreThread(saved);
  drain_pending_releases();
  if (!filler) return class_;
  auto failed = [this](EngineException error) -> std::expected<PyObject*, EngineException> {
    // Going back to empty before waking the waiters lets one of them become the next filler; left
    // at filling, they would sleep forever.
    state_.store(empty, std::memory_order_release);
    state_.notify_all();
    return std::unexpected(std::move(error));
  };
  ObjectRef module_name = ObjectRef::steal(PyUnicode_FromString(module_));
  if (!module_name) return failed(EngineException::fetch());
  ObjectRef module = ObjectRef::steal(PyImport_Import(module_name.get()));
  if (!module) return failed(EngineException::fetch());
  ObjectRef value = ObjectRef::steal(PyObject_GetAttrString(module.get(), name_));
  if (!value) return failed(EngineException::fetch());
  if (!PyType_Check(value.get())) {
    EngineCastError(value, ObjectRef::borrow(reinterpret_cast<PyObject*>(&PyType_Type))).raise();
    return failed(EngineException::fetch());
  }
  // The class is stored before the release store of filled, so a thread that reads filled with
  // acquire also sees the pointer.
  class_ = value.release();
  state_.store(filled, std::memory_order_release);
  state_.notify_all();
  return class_;
}

// Null means the class could not be loaded, with no Python exception left pending. The error is
// restored first so that drop_raised can route it through the keeper.
PyObject* EngineClassCell::get() noexcept {
  if (state_.load(std::memory_order_acquire) == filled) return class_;
  auto filled_class = fill();
  if (filled_class) return *filled_class;
  filled_class.error().restore();
  drop_raised();
  return nullptr;
}

namespace detail {

// False covers three cases: not an instance, a class that failed to load, and an instance check
// that raised. The caller cannot tell them apart.
bool instance_of(EngineClassCell& cell, PyObject* object) noexcept {
  PyObject* type = cell.get();
  if (type == nullptr) return false;
  int result = PyObject_IsInstance(object, type);
  if (result < 0) {
    drop_raised();
    return false;
  }
  return result == 1;
}

ObjectRef class_or_none(EngineClassCell& cell) noexcept {
  PyObject* type = cell.get();
  return ObjectRef::borrow(type != nullptr ? type : Py_None);
}

CastResult<ObjectRef> extract(EngineClassCell& cell, const ObjectRef& object) {
  if (instance_of(cell, object.get())) return object;
  return std::unexpected(EngineCastError(object, class_or_none(cell)));
}

// None from the engine's try_cast becomes an empty optional, not an error. Another result is still
// checked against the class before it is returned.
EngineResult<std::optional<ObjectRef>> try_cast(EngineClassCell& cell, PyObject* object) {
  ObjectRef type = class_or_none(cell);
  ObjectRef result = ObjectRef::steal(PyObject_CallMethod(object, "try_cast", "O", type.get()));
  if (!result) return std::unexpected(EngineError{EngineException::fetch()});
  if (result.get() == Py_None) return std::optional<ObjectRef>();
  auto extracted = extract(cell, result);
  if (!extracted) return std::unexpected(EngineError{std::move(extracted.error())});
  return std::optional<ObjectRef>(std::move(*extracted));
}

void upcast_invariant_broken() {
  std::fputs("fatal internal failure: Upcast invariant: source should be a Python subtype of target\n", stderr);
  std::abort();
}

}  // namespace detail

// The class name is stringized into the attribute to import, and constinit makes the cell ready
// without a run-time initialization step. A collection gets just the cell function, a class also a
// _type() function.
#define PLOVIK_ENGINE_CELL(Class, snake, module)                 \
  EngineClassCell& snake##_cell() noexcept {                     \
    static constinit EngineClassCell cell(module, #Class);       \
    return cell;                                                 \
  }
#define PLOVIK_ENGINE_CLASS(Class, snake, module)                \
  PLOVIK_ENGINE_CELL(Class, snake, module)                       \
  ObjectRef snake##_type() noexcept { return detail::class_or_none(snake##_cell()); }
#define PLOVIK_ENGINE_COLLECTION(Class, snake, module) PLOVIK_ENGINE_CELL(Class, snake, module)
#include "plovik/api/engine_classes.inc"
#undef PLOVIK_ENGINE_CLASS
#undef PLOVIK_ENGINE_COLLECTION
#undef PLOVIK_ENGINE_CELL

EngineResult<bool> isinstance_definition(PyObject* object) { return engine_isinstance(definition_cell(), object); }

}  // namespace plovik::api
