// The value parsers the `kestro` command line's own code supplies, and the
// possible values of its value enums (value_enums.hpp).
#pragma once

#include <any>
#include <expected>
#include <string_view>
#include <vector>

#include "kestro/cli/args/argparse.hpp"
#include "kestro/cli/args/value_enums.hpp"
#include "kestro/utils/iri.hpp"

namespace kestro::cli {

// Each enum's possible values in the enum's order; the parsed value is the
// index.
std::vector<PossibleValue> dependency_sources_values();
std::vector<PossibleValue> metamodel_kind_values();
std::vector<PossibleValue> metamodel_release_values();
std::vector<PossibleValue> trusted_publishing_values();
std::vector<PossibleValue> kpar_compression_values();

// An absolute IRI, as an iri::Iri.
ValueParser parse_iri_arg();
// An absolute IRI, or `<publisher>/<name>` shorthand for its package IRI; a
// failure ends with the hint to use `--path`.
ValueParser parse_usage_iri_arg();
// An absolute IRI, or one once "https://" is put in front.
ValueParser parse_website_iri_arg();
// A semantic-version requirement, as a semver::VersionReq.
ValueParser parse_version_req_arg();
// An index URL or URL template, as a commands::IndexLocation.
ValueParser parse_index_location_arg();

}  // namespace kestro::cli
