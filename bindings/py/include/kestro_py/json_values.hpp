// Python values to and from the neutral JSON tree: the payload of a usage of
// unknown kind crosses the boundary this way. Both directions walk with a
// stack of their own, so deep values fit any thread's C stack. Nesting from
// Python is bounded (256 containers below a usage's dict), so a list that
// contains itself raises RecursionError.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/json_value.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// A usage given from Python: a dict (or subclass) whose keys are strings and
// whose values JSON can hold, as a JSON object in the dict's order.
PyResult<json::Object> usage_from_py(PyObject* object);
PyResult<json::Object> py_dict_to_json_object(PyObject* dict);

// New Python objects: null None, booleans bool, integers int, other numbers
// float, strings str, arrays list, objects dict (members in order).
PyResult<PyRef> json_value_to_py(const json::Value& value);
PyResult<PyRef> json_object_to_py(const json::Object& object);

// Python values made straight from a document as it is read: the sink of
// `json::Reader::read_value_into`, with the shapes of `json_value_to_py`
// (an object's repeated key keeps its first place and its last value). Keys
// of objects go through a small cache of the keys made last, so that a key
// repeated across the document is one str whose hash is kept; an object
// whose keys keep missing the cache (a large object of distinct keys) makes
// its further keys afresh. One builder may read several values in turn.
class PyValueBuilder {
 public:
  bool null();
  bool boolean(bool value);
  bool number(const json::Number& number);
  bool string(std::string_view text, bool ascii);
  bool begin_array();
  bool begin_object();
  bool key(std::string_view text, bool ascii);
  bool end();

  // A short ASCII text as a str shared through the key cache; longer or
  // other texts are made afresh. Null with the exception set on failure.
  PyObject* key_object(std::string_view text) {
    std::uint32_t misses = 0;
    return cached_key(text, false, misses);
  }
  // After a read that returned a value: that value.
  PyRef take() { return std::move(done_); }
  // After a read the builder stopped: the exception that stopped it.
  PyException failure();

 private:
  struct Frame {
    PyRef container;
    PyRef key;                   // objects: the key of the member under way
    std::uint32_t key_misses = 0;  // objects: keys not found in the cache
  };
  static constexpr std::size_t kKeySlots = 256;
  static constexpr std::size_t kMaxCachedKey = 32;
  // After this many misses in one object its keys skip the cache: they are
  // not the keys of the objects read before it, and each lookup and store
  // would cost more than it saves.
  static constexpr std::uint32_t kMissesBeforeBypass = 64;

  // `key_object` counting a miss in `misses`; `ascii` as the reader's.
  PyObject* cached_key(std::string_view text, bool ascii, std::uint32_t& misses);

  bool put(PyObject* value);  // takes the reference; null means a failed call
  bool open(PyObject* container);

  std::vector<Frame> open_;
  PyRef done_;
  std::array<PyRef, kKeySlots> keys_;
};

}  // namespace kestro::py
