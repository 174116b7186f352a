// The two record documents of a project read straight into the dicts of
// `project_to_dicts`, with the checks and errors of the core readers: no
// record is built on the way.
#pragma once

#include "kestro_py/namespace.hpp"

#include <expected>
#include <string_view>

#include "kestro/utils/json_reader.hpp"
#include "kestro_py/py_exception.hpp"

namespace kestro::py {

// The dict of a document, or its reading error; a failed Python call is
// the outer failure.
using RecordDict = PyResult<std::expected<PyRef, json::JsonError>>;

// `.project.json` as the information dict.
RecordDict info_dict_from_json(std::string_view text);
// `.meta.json` as the metadata dict.
RecordDict meta_dict_from_json(std::string_view text);

}  // namespace kestro::py
