// The options the resolving functions take from Python: the authentication
// policy (`auth`), the resolution options (`resolution`) and the projects
// the caller provides itself (`provided`). Each is read by item access from
// any mapping: a missing required key raises the lookup's own exception, a
// missing optional one takes its default, and a value of the wrong type
// raises TypeError "failed to extract field {record}.{key}" caused by the
// conversion's error.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "kestro/commands/setup/call_setup.hpp"
#include "kestro/commands/lock/lock_setup.hpp"
#include "kestro/model/records.hpp"
#include "kestro/utils/iri.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// The `auth` option as the commands take it.
using AuthSpec = commands::CallAuth;

struct ResolutionSpec {
  std::vector<std::string> index;
  std::vector<std::string> default_index;
  bool no_index = false;
  bool include_std = false;
  bool use_config = false;  // required

  commands::ResolutionOptions options() const { return {index, default_index, no_index, include_std}; }
  commands::CallResolution call() const { return {options(), use_config}; }
};

struct ProvidedSpec {
  std::string iri;
  model::InterchangeProjectInfoRaw info;
  model::InterchangeProjectMetadataRaw meta;
};

PyResult<AuthSpec> auth_spec_from_py(PyObject* object);
// None as the policy of kind "none".
PyResult<AuthSpec> optional_auth_spec_from_py(PyObject* object);
PyResult<ResolutionSpec> resolution_spec_from_py(PyObject* object);
PyResult<ProvidedSpec> provided_spec_from_py(PyObject* object);
// A sequence (not a `str`) of mappings, in order.
PyResult<std::vector<ProvidedSpec>> provided_specs_from_py(PyObject* object);

// ValueError "invalid IRI `{text}`: {parser's message}".
PyResult<iri::Iri> parse_iri(std::string text);

// The provided projects under the text of their parsed IRI, in input order.
// Needs the GIL.
PyResult<std::vector<commands::ProvidedProject>> provided_projects_from_py(std::vector<ProvidedSpec> specs);

// The exception of a call that could not be set up: RuntimeError when the
// HTTP library cannot be set up, ValueError for an option value (an
// unknown auth kind, an incomplete auth dict, a glob that does not
// compile, an index URL, an IRI), the registered `project` class when the
// configuration cannot be read, the registered `auth` class when the
// environment's credentials are malformed. Takes the GIL itself.
PyException call_setup_exception(const commands::CallSetupError& error);

}  // namespace kestro::py
