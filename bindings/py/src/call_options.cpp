#include "kestro_py/call_options.hpp"

#include <utility>

#include <fmt/format.h>

#include "kestro_py/convert.hpp"
#include "kestro_py/gil.hpp"
#include "kestro_py/interruptible.hpp"
#include "kestro_py/py_errors.hpp"
#include "kestro_py/records.hpp"

namespace kestro::py {

using commands::ErrorClass;

namespace {

// What an option argument is expected to be, for the note on a wrong shape:
// the argument as a user names it and a mapping of that shape.
struct Shape {
  std::string_view argument;
  std::string_view example;
};

constexpr Shape kResolutionShape{"resolution", "{'use_config': False}"};
constexpr Shape kAuthShape{"auth", "{'kind': 'none'}"};
constexpr Shape kProvidedShape{"provided (an item)", "{'iri': ..., 'info': {...}, 'meta': {...}}"};

// Reads the fields of one option record from a mapping by subscription, in
// the order asked; after the first failure nothing more is read.
class SpecReader {
 public:
  SpecReader(PyObject* mapping, std::string_view record, Shape shape)
      : mapping_(mapping), record_(record), shape_(shape) {}

  // A missing key fails with the lookup's own exception, which learns what
  // the argument should have been.
  template <typename T, typename Convert>
  void required(const char* key, Convert&& convert, T& out) {
    if (failure_) return;
    PyRef value = lookup(key);
    if (!value) {
      failure_.emplace(PyException::fetch());
      if (!is_interruption(failure_->instance())) failure_->add_note(missing_key_note(key));
      return;
    }
    convert_into(key, value.get(), convert, out);
  }

  // A lookup that fails for any reason leaves the default, unless a Ctrl-C
  // (or another interruption) was what failed it.
  template <typename T, typename Convert>
  void optional(const char* key, Convert&& convert, T& out) {
    if (failure_) return;
    PyRef value = lookup(key);
    if (!value) {
      if (auto interruption = interruption_or_discard()) failure_.emplace(std::move(*interruption));
      return;
    }
    convert_into(key, value.get(), convert, out);
  }

  template <typename T>
  PyResult<T> result(T record) && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return record;
  }

 private:
  PyRef lookup(const char* key) {
    PyRef name = PyRef::steal(PyUnicode_FromString(key));
    if (!name) return name;
    return PyRef::steal(PyObject_GetItem(mapping_, name.get()));
  }

  template <typename T, typename Convert>
  void convert_into(const char* key, PyObject* value, Convert& convert, T& out) {
    auto converted = convert(value);
    if (!converted) {
      failure_.emplace(field_error(record_, key, std::move(converted.error())));
      return;
    }
    out = std::move(*converted);
  }

  // A lookup that found no such key, or an object that is no mapping.
  std::string missing_key_note(const char* key) const {
    constexpr std::string_view guide = "the user guide's `Python API` page lists the keys";
    if (PyErr_GivenExceptionMatches(failure_->instance(), PyExc_LookupError)) {
      return fmt::format("{}: missing key '{}'; a mapping such as {} is expected ({})", shape_.argument, key,
                         shape_.example, guide);
    }
    return fmt::format("{}: expected a mapping with the key '{}', such as {}, not '{}' ({})", shape_.argument, key,
                       shape_.example, Py_TYPE(mapping_)->tp_name, guide);
  }

  PyObject* mapping_;
  std::string_view record_;
  Shape shape_;
  std::optional<PyException> failure_;
};

}  // namespace

PyResult<AuthSpec> auth_spec_from_py(PyObject* object) {
  SpecReader reader(object, "AuthSpec", kAuthShape);
  AuthSpec spec;
  reader.required("kind", str_from_py, spec.kind);
  reader.optional("keyring", bool_from_py, spec.keyring);
  reader.optional("url_glob", optional_str_from_py, spec.url_glob);
  reader.optional("secret", optional_str_from_py, spec.secret);
  reader.optional("username", optional_str_from_py, spec.username);
  reader.optional("label", optional_str_from_py, spec.label);
  return std::move(reader).result(std::move(spec));
}

PyResult<AuthSpec> optional_auth_spec_from_py(PyObject* object) {
  if (object == Py_None) {
    AuthSpec none;
    none.kind = "none";
    return none;
  }
  return auth_spec_from_py(object);
}

PyResult<ResolutionSpec> resolution_spec_from_py(PyObject* object) {
  SpecReader reader(object, "ResolutionSpec", kResolutionShape);
  ResolutionSpec spec;
  reader.optional("index", str_list_from_py, spec.index);
  reader.optional("default_index", str_list_from_py, spec.default_index);
  reader.optional("no_index", bool_from_py, spec.no_index);
  reader.optional("include_std", bool_from_py, spec.include_std);
  reader.required("use_config", bool_from_py, spec.use_config);
  return std::move(reader).result(std::move(spec));
}

PyResult<ProvidedSpec> provided_spec_from_py(PyObject* object) {
  SpecReader reader(object, "ProvidedSpec", kProvidedShape);
  ProvidedSpec spec;
  reader.required("iri", str_from_py, spec.iri);
  reader.required("info", info_from_dict, spec.info);
  reader.required("meta", metadata_from_dict, spec.meta);
  return std::move(reader).result(std::move(spec));
}

PyResult<std::vector<ProvidedSpec>> provided_specs_from_py(PyObject* object) {
  return sequence_from_py<ProvidedSpec>(object, provided_spec_from_py);
}

PyResult<iri::Iri> parse_iri(std::string text) {
  auto parsed = iri::Iri::parse(text);
  if (!parsed) return error_of(PyExc_ValueError, fmt::format("invalid IRI `{}`: {}", text, parsed.error().message()));
  return std::move(*parsed);
}

PyResult<std::vector<commands::ProvidedProject>> provided_projects_from_py(std::vector<ProvidedSpec> specs) {
  std::vector<commands::ProvidedProject> provided;
  provided.reserve(specs.size());
  for (ProvidedSpec& spec : specs) {
    auto iri = parse_iri(std::move(spec.iri));
    if (!iri) return std::unexpected(std::move(iri.error()));
    provided.push_back({iri->as_str(), std::move(spec.info), std::move(spec.meta)});
  }
  return provided;
}

PyException call_setup_exception(const commands::CallSetupError& error) {
  using commands::CallSetupClass;
  GilAcquire gil;
  switch (commands::classify_call_setup_error(error)) {
    case CallSetupClass::Runtime: return builtin_exception(PyExc_RuntimeError, error);
    case CallSetupClass::Project: return project_error(error.message(), nullptr, error.hints());
    case CallSetupClass::Auth: {
      const HintedText message = message_with_causes(error);
      return registered_exception(ErrorClass::Auth, message.text, nullptr, message.hints);
    }
    case CallSetupClass::Value: break;
  }
  return builtin_exception(PyExc_ValueError, error);
}

}  // namespace kestro::py
