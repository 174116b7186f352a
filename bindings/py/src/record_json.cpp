/*
 * Parses a JSON project record straight into Python dicts, without a C++ record in between.
 * dict_from_json runs a DocumentReader over the text; info() or meta() reads each field into a
 * slot by its position in the record shape, then copies the slots into a dict under the shared key
 * objects. Two kinds of failure travel separately: JSON errors are returned through Result, while
 * Python exceptions are kept in failure_ and picked up once parsing has ended.
 */
#include "kestro_py/record_json.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "kestro/model/records.hpp"
#include "kestro_py/json_values.hpp"
#include "kestro_py/py_dict.hpp"
#include "kestro_py/record_keys.hpp"

namespace kestro::py {

namespace {

using json::Reader;
using json::Result;

// One document read into Python objects. A failed Python call stops the
// read: its exception is kept here and the read ends with a stand-in
// reading error that is never shown.
class DocumentReader {
 public:
  DocumentReader(Reader& reader, const Keys& keys) : reader_(reader), keys_(keys) {}

  // The information record's dict, every key present.
  Result<PyRef> info() {
    std::array<PyRef, std::size(model::kProjectInfoFields)> fields;
    // The position i selects the reader here, the slot in `fields` and the entry in kKeys below,
    // so all three must follow the order of the shape. The default case covers 1, 2, 4 and 6:
    // publisher, description, license and website.
    auto read = json::read_record(reader_, model::kProjectInfoShape, [&](size_t i, Reader&) -> Result<void> {
      switch (i) {
        case 0:  // name
        case 3:  // version
          return string(fields[i]);
        case 5:  // maintainer
        case 7:  // topic
          return string_list(fields[i]);
        case 8: return usages(fields[i]);
        default: return optional_string(fields[i]);
      }
    });
    if (!read) return std::unexpected(read.error());
    static constexpr Key kKeys[] = {Key::Name,       Key::Publisher, Key::Description, Key::Version, Key::License,
                                    Key::Maintainer, Key::Website,   Key::Topic,       Key::Usage};
    DictBuilder dict(static_cast<Py_ssize_t>(std::size(kKeys)));
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      // A slot still null means the document did not supply the field. List fields then become an
      // empty list and the others None: without a topic (7) the dict gets [], without a license
      // (4) it gets None.
      const bool is_list = i == 5 || i == 7 || i == 8;
      dict.set(keys_[kKeys[i]], fields[i] ? std::move(fields[i]) : is_list ? checked(PyList_New(0)) : none());
    }
    return finish(std::move(dict));
  }

  // The metadata record's dict, every key present.
  Result<PyRef> meta() {
    std::array<PyRef, std::size(model::kProjectMetaFields)> fields;
    auto read = json::read_record(reader_, model::kProjectMetaShape, [&](size_t i, Reader&) -> Result<void> {
      // As in info(), the positions must match the shape and kKeys; the default case is 5, the
      // checksums.
      switch (i) {
        case 0: return index(fields[i]);
        case 1: return string(fields[i]);
        case 2: return optional_string(fields[i]);
        case 3:
        case 4: return optional_bool(fields[i]);
        default: return checksums(fields[i]);
      }
    });
    if (!read) return std::unexpected(read.error());
    static constexpr Key kKeys[] = {Key::Index,           Key::Created,         Key::Metamodel,
                                    Key::IncludesDerived, Key::IncludesImplied, Key::Checksum};
    DictBuilder dict(static_cast<Py_ssize_t>(std::size(kKeys)));
    // Unlike in info(), every slot left null becomes None, whatever type the field has.
    for (size_t i = 0; i < std::size(kKeys); ++i) dict.set(keys_[kKeys[i]], fields[i] ? std::move(fields[i]) : none());
    return finish(std::move(dict));
  }

  // Holds a value only after a failed Python call; a plain JSON error leaves it empty.
  std::optional<PyException>& failure() { return failure_; }

 private:
  // Call this straight after the failed Python call, while its exception is still set. The first
  // exception kept is the one reported.
  std::unexpected<json::JsonError> stopped() {
    if (!failure_) failure_.emplace(PyException::fetch());
    return std::unexpected(json::JsonError(""));
  }
  // For an exception that has already been taken out of the interpreter.
  std::unexpected<json::JsonError> stopped(PyException exception) {
    if (!failure_) failure_.emplace(std::move(exception));
    return std::unexpected(json::JsonError(""));
  }
  // Holds `made` (a new reference, null after a failed call) in `slot`.
  Result<void> store(PyObject* made, PyRef& slot) {
    if (made == nullptr) return stopped();
    slot = PyRef::steal(made);
    return {};
  }
  Result<PyRef> finish(DictBuilder dict) {
    auto done = std::move(dict).finish();
    if (!done) return stopped(std::move(done.error()));
    return std::move(*done);
  }
  // The str is a copy, so it does not depend on the reader's buffer. The result is a new
  // reference, or null when decoding or allocation fails.
  static PyObject* text(std::string_view view) {
    return PyUnicode_FromStringAndSize(view.data(), static_cast<Py_ssize_t>(view.size()));
  }

  Result<void> string(PyRef& slot) {
    auto view = reader_.read_string_view();
    if (!view) return std::unexpected(view.error());
    return store(text(*view), slot);
  }
  Result<void> optional_string(PyRef& slot) {
    auto null = reader_.read_null();
    if (!null) return std::unexpected(null.error());
    if (!*null) return string(slot);
    slot = none();
    return {};
  }
  Result<void> optional_bool(PyRef& slot) {
    auto value = reader_.read_optional_bool();
    if (!value) return std::unexpected(value.error());
    // Three states: no value gives None, otherwise True or False.
    slot = PyRef::borrow(!*value ? Py_None : **value ? Py_True : Py_False);
    return {};
  }
  // Appends `made` (a new reference, null after a failed call) to `list`.
  Result<void> append(PyObject* list, PyObject* made) {
    // PyList_Append takes its own reference, so the one passed in is dropped on return, on success
    // and failure alike.
    PyRef item = PyRef::steal(made);
    if (!item || PyList_Append(list, item.get()) < 0) return stopped();
    return {};
  }
  Result<void> string_list(PyRef& slot) {
    // The list goes into the slot before any element is read, so an empty sequence still yields a
    // list.
    if (auto made = store(PyList_New(0), slot); !made) return made;
    return json::read_seq(reader_, "a sequence", [&](Reader& rd) -> Result<void> {
      auto view = rd.read_string_view();
      if (!view) return std::unexpected(view.error());
      return append(slot.get(), text(*view));
    });
  }

  // The JSON object under `key` (camelCase, as in the document) when it is
  // a string: borrowed, else null.
  PyObject* text_under(PyObject* object, std::string_view key, bool& ok) {
    // `ok` is only ever cleared, so one flag can cover several lookups and the caller must set it
    // first. A value of another type is returned non-null with `ok` false, so callers go by the
    // flag. A failed lookup also clears it, and only PyErr_Occurred tells that from a missing key.
    PyObject* value = lookup(object, key);
    if (value == nullptr || !PyUnicode_Check(value)) ok = false;
    return value;
  }
  PyObject* lookup(PyObject* object, std::string_view key) {
    PyRef name = PyRef::steal(values_.key_object(key));
    // The result is borrowed from `object` and stays valid only while the dict holds it.
    return name ? PyDict_GetItemWithError(object, name.get()) : nullptr;
  }
  // A usage as its dict: one of the known kinds, tried in turn, else the
  // object itself, its repeated keys already collapsed by the dict.
  Result<PyRef> usage(PyRef object) {
    const Keys& k = keys_;
    bool ok = true;
    PyObject* resource = text_under(object.get(), "resource", ok);
    // Checked before `ok`, since otherwise a Python error would pass for a usage of another kind.
    if (PyErr_Occurred()) return stopped();
    if (ok) {
      PyObject* constraint = lookup(object.get(), "versionConstraint");
      if (constraint == nullptr && PyErr_Occurred()) return stopped();
      // The constraint may be absent, null or a string. With a number, as in {"resource": "x",
      // "versionConstraint": 3}, the object is not taken as this kind and goes on to the path
      // kinds. A match keeps these two keys only and drops any others.
      if (constraint == nullptr || constraint == Py_None || PyUnicode_Check(constraint)) {
        DictBuilder dict(2);
        dict.set(k[Key::Resource], PyRef::borrow(resource));
        dict.set(k[Key::VersionConstraint], constraint != nullptr ? PyRef::borrow(constraint) : none());
        return finish(std::move(dict));
      }
    }
    // The order matters: an object with both a `dir` and a `kparPath` string, plus publisher and
    // name, becomes the `dir` kind. The flag is reset for each kind, because the previous attempt
    // may have cleared it.
    for (auto [json_key, key] : {std::pair{"dir", Key::Dir}, std::pair{"kparPath", Key::KparPath}}) {
      ok = true;
      PyObject* path = text_under(object.get(), json_key, ok);
      PyObject* publisher = text_under(object.get(), "publisher", ok);
      PyObject* name = text_under(object.get(), "name", ok);
      if (PyErr_Occurred()) return stopped();
      if (!ok) continue;
      DictBuilder dict(3);
      dict.set(k[key], PyRef::borrow(path));
      dict.set(k[Key::Publisher], PyRef::borrow(publisher));
      dict.set(k[Key::Name], PyRef::borrow(name));
      return finish(std::move(dict));
    }
    if (PyErr_Occurred()) return stopped();
    return object;
  }
  Result<void> usages(PyRef& slot) {
    if (auto made = store(PyList_New(0), slot); !made) return made;
    return json::read_seq(reader_, "a sequence", [&](Reader& rd) -> Result<void> {
      auto read = rd.read_value_into(values_);
      if (!read) return std::unexpected(read.error());
      // Two layers of failure: the outer result is a JSON error, and false inside it is a Python
      // exception held by the builder.
      if (!*read) return stopped(values_.failure());
      PyRef value = values_.take();
      // The whole value is read before its type is checked; a string, number or array in the list
      // is refused.
      if (!PyDict_Check(value.get())) return std::unexpected(json::JsonError(model::kUsageMismatch));
      auto made = usage(std::move(value));
      if (!made) return std::unexpected(made.error());
      // release() hands over the reference that append() then owns.
      return append(slot.get(), made->release());
    });
  }

  Result<void> index(PyRef& slot) {
    if (auto made = store(PyDict_New(), slot); !made) return made;
    return json::read_map_view(reader_, "a map", [&](std::string_view symbol, Reader& rd) -> Result<void> {
      // The key's str is made before the path is read, so `symbol` need not survive the next read.
      PyRef key = PyRef::steal(text(symbol));
      if (!key) return stopped();
      auto path = rd.read_string_view();
      if (!path) return std::unexpected(path.error());
      PyRef value = PyRef::steal(text(*path));
      if (!value || PyDict_SetItem(slot.get(), key.get(), value.get()) < 0) return stopped();
      return {};
    });
  }

  // A checksum entry as {value, algorithm}; consecutive entries naming the
  // same algorithm share its str.
  Result<PyRef> checksum_entry() {
    std::array<PyRef, 2> fields;
    auto read = json::read_record(reader_, model::kChecksumEntryShape, [&](size_t i, Reader& rd) -> Result<void> {
      auto view = rd.read_string_view();
      if (!view) return std::unexpected(view.error());
      // Position 1 is the algorithm. For entries naming A, A, B, A, the second reuses the first
      // str, the third makes a new one and replaces the remembered one, and the fourth makes A
      // afresh. Testing last_algorithm_ first keeps a null reference out of the slot before
      // anything is remembered.
      if (i == 1 && last_algorithm_ && *view == last_algorithm_text_) {
        fields[1] = last_algorithm_;
        return {};
      }
      if (auto made = store(text(*view), fields[i]); !made) return made;
      if (i == 1) {
        // A second reference is kept here because fields[1] is moved into the dict below.
        last_algorithm_ = fields[1];
        last_algorithm_text_.assign(*view);
      }
      return {};
    });
    if (!read) return std::unexpected(read.error());
    DictBuilder dict(2);
    dict.set(keys_[Key::Value], std::move(fields[0]));
    dict.set(keys_[Key::Algorithm], std::move(fields[1]));
    return finish(std::move(dict));
  }
  Result<void> checksums(PyRef& slot) {
    auto null = reader_.read_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
      slot = none();
      return {};
    }
    if (auto made = store(PyDict_New(), slot); !made) return made;
    return json::read_map_view(reader_, "a map", [&](std::string_view path, Reader&) -> Result<void> {
      PyRef key = PyRef::steal(text(path));
      if (!key) return stopped();
      // The entry is read from the same reader, which stands at this path's value, so it must be
      // consumed before the callback returns.
      auto entry = checksum_entry();
      if (!entry) return std::unexpected(entry.error());
      if (PyDict_SetItem(slot.get(), key.get(), entry->get()) < 0) return stopped();
      return {};
    });
  }

  // The reader and the keys are held by reference and must outlive every read made through this
  // object.
  Reader& reader_;
  const Keys& keys_;
  PyValueBuilder values_;
  PyRef last_algorithm_;
  std::string last_algorithm_text_;
  std::optional<PyException> failure_;
};

template <typename Read>
RecordDict dict_from_json(std::string_view text, Read read) {
  auto keys = Keys::get();
  if (!keys) return std::unexpected(std::move(keys.error()));
  // Declared outside the callback so that its exception can be collected after parsing. The reader
  // it refers to belongs to the parse, so only failure() is used afterwards.
  std::optional<DocumentReader> document;
  auto dict = json::parse_document<PyRef>(text, [&](Reader& r) {
    document.emplace(r, *keys);
    return read(*document);
  });
  // This comes before returning `dict`, as otherwise a failed Python call would surface as a JSON
  // reading error.
  if (document && document->failure()) return std::unexpected(std::move(*document->failure()));
  return dict;
}

}  // namespace

RecordDict info_dict_from_json(std::string_view text) {
  return dict_from_json(text, [](DocumentReader& document) { return document.info(); });
}

RecordDict meta_dict_from_json(std::string_view text) {
  return dict_from_json(text, [](DocumentReader& document) { return document.meta(); });
}

}  // namespace kestro::py
