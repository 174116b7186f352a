// The keys of the record dicts, shared by the readers and writers of
// records on this side of the boundary.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <cstddef>
#include <iterator>
#include <string_view>

#include "kestro_py/py_exception.hpp"
#include "kestro_py/shared_state.hpp"

namespace kestro::py {

enum class Key : std::size_t {
  Name, Publisher, Description, Version, License, Maintainer, Website, Topic, Usage,
  Index, Created, Metamodel, IncludesDerived, IncludesImplied, Checksum,
  Value, Algorithm, Resource, VersionConstraint, Dir, KparPath,
};
inline constexpr std::string_view kKeyTexts[] = {
    "name",  "publisher", "description", "version", "license", "maintainer", "website", "topic", "usage",
    "index", "created", "metamodel", "includes_derived", "includes_implied", "checksum",
    "value", "algorithm", "resource", "version_constraint", "dir", "kpar_path",
};
static_assert(std::size(kKeyTexts) <= kRecordKeySlots);

inline std::string_view text_of(Key key) { return kKeyTexts[static_cast<std::size_t>(key)]; }

// The record keys of the running interpreter: interned strings, made once
// per interpreter and kept in its shared state, so that every dict built or
// read here reuses them (with their hashes) instead of making its own.
class Keys {
 public:
  static PyResult<Keys> get();
  PyObject* operator[](Key key) const { return slots_[static_cast<std::size_t>(key)]; }

 private:
  explicit Keys(PyObject* const* slots) : slots_(slots) {}
  PyObject* const* slots_;
};

}  // namespace kestro::py
