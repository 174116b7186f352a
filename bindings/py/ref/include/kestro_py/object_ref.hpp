// The one owned reference to a Python object, shared by the package
// manager's bindings (as `PyRef`) and the tables with their engine API (as
// `plovik::api::ObjectRef`), and the borrowed reference that passes an object
// along without a count of its own.
//
// An owned reference may be dropped on a thread that does not hold the GIL:
// the count is then queued and dropped the next time the library takes the
// GIL (drain_pending_releases). A copy needs the GIL; one made without it
// stops the process with a report.
#pragma once

#include <Python.h>

#include <utility>

namespace kestro::py {

// Drops one count of `object` now when this thread holds the GIL, otherwise
// queues it.
void release_reference(PyObject* object) noexcept;
// Drops the counts queued by releases made without the GIL. The caller holds
// the GIL.
void drain_pending_releases() noexcept;
// Reports a copy made by a thread that does not hold the GIL; never returns.
[[noreturn]] void copied_without_gil() noexcept;

class ObjectRef {
 public:
  ObjectRef() = default;
  // Takes over a new reference (as most C API calls return); may be null.
  static ObjectRef steal(PyObject* object) noexcept { return ObjectRef(object); }
  // Takes a new reference to a borrowed object; may be null.
  static ObjectRef borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return ObjectRef(object);
  }
  // A copy takes a count, which only a thread holding the GIL may do.
  ObjectRef(const ObjectRef& other) noexcept : object_(other.object_) {
    if (object_ == nullptr) return;
    if (!PyGILState_Check()) copied_without_gil();
    Py_INCREF(object_);
  }
  ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectRef& operator=(ObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ObjectRef() {
    if (object_ != nullptr) release_reference(object_);
  }

  PyObject* get() const noexcept { return object_; }
  // Hands the reference to the caller (for returning to CPython).
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit ObjectRef(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

// An object lent to a callee: no count is taken, and whoever made it keeps
// the object alive for as long as the callee uses it (to keep it longer, the
// callee takes its own count with to_owned). Made from a pointer the C API
// lent or from an owned reference that outlives the call; never from a
// temporary owned reference, which would be dropped before it is used.
class BorrowedRef {
 public:
  BorrowedRef(PyObject* object) noexcept : object_(object) {}
  BorrowedRef(const ObjectRef& owner) noexcept : object_(owner.get()) {}
  BorrowedRef(ObjectRef&&) = delete;

  PyObject* get() const noexcept { return object_; }
  ObjectRef to_owned() const noexcept { return ObjectRef::borrow(object_); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  PyObject* object_;
};

}  // namespace kestro::py
