// Project records as Python dicts with snake_case keys: the information
// record, the metadata record, usages and checksum entries, read from any
// mapping and written as new dicts. Only Python types are checked; versions,
// IRIs, times and paths stay text.
#pragma once

#include "kestro_py/namespace.hpp"

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "kestro/env/metadata.hpp"
#include "kestro/model/records.hpp"
#include "kestro/project/env_checksum.hpp"
#include "kestro_py/py_dict.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// TypeError "failed to extract field {record}.{field}" caused by `cause`:
// a field of a record read from a mapping holds a value of the wrong type.
PyException field_error(std::string_view record, std::string_view field, PyException cause);

PyResult<model::InterchangeProjectInfoRaw> info_from_dict(PyObject* object);
PyResult<model::InterchangeProjectMetadataRaw> metadata_from_dict(PyObject* object);
// Tries the kinds Resource, Directory, KparPath, then Unknown; when all fail,
// a TypeError that lists each kind's failure.
PyResult<model::InterchangeProjectUsageRaw> usage_from_dict(PyObject* object);
PyResult<model::InterchangeProjectChecksumRaw> checksum_from_py(PyObject* object);

PyResult<PyRef> usage_to_dict(const model::InterchangeProjectUsageRaw& usage);
PyResult<PyRef> checksum_to_py(const model::InterchangeProjectChecksumRaw& checksum);
// The checksum of an installed project as a one-key dict: `{"src_cksum": hex}`
// or `{"kpar_cksum": hex}`.
PyResult<PyRef> env_checksum_to_py(const project::EnvProjectChecksum& checksum);
// Sets `publisher` to the text, or to None when there is none (lock projects
// and environment entries alike).
void py_set_optional_publisher(DictBuilder& dict, const std::optional<std::string>& publisher);
// Sets `checksum` of an environment entry's dict: None, or the one-key dict
// of `env_checksum_to_py`.
void py_set_env_checksum(DictBuilder& dict, const std::optional<project::EnvProjectChecksum>& checksum);
// One `env.toml` entry as a new dict, every key always present: `publisher`,
// `name`, `version`, `path` (as recorded), `identifiers`, `usages`,
// `editable`, `workspace`, `checksum`; the IRIs of `identifiers` and
// `usages` as iri_to_py gives them.
PyResult<PyRef> env_project_to_py(const env::EnvProject& entry);
// A new 2-tuple (information dict, metadata dict).
PyResult<PyRef> project_to_dicts(const model::InterchangeProjectInfoRaw& info,
                                 const model::InterchangeProjectMetadataRaw& meta);

// The method definition of `_do_model_roundtrip_py`.
PyMethodDef* model_roundtrip_method();

}  // namespace kestro::py
