#include "kestro_py/object_ref.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kestro::py {

namespace {

std::mutex pending_mutex;
std::vector<PyObject*> pending;

}  // namespace

void release_reference(PyObject* object) noexcept {
  if (PyGILState_Check()) {
    Py_DECREF(object);
    return;
  }
  std::lock_guard lock(pending_mutex);
  pending.push_back(object);
}

void drain_pending_releases() noexcept {
  std::vector<PyObject*> taken;
  {
    std::lock_guard lock(pending_mutex);
    taken.swap(pending);
  }
  for (PyObject* object : taken) Py_DECREF(object);
}

void copied_without_gil() noexcept {
  std::fputs("fatal internal failure: a Python reference was copied by a thread that does not hold the GIL\n", stderr);
  std::abort();
}

}  // namespace kestro::py
