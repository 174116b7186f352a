// The two records of an interchange project as values: the information
// record (`.project.json`) and the metadata record (`.meta.json`), apart
// from their JSON readers and writers (records.hpp), so that a header
// holding a record by value needs only these.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestro/model/checksum_entry.hpp"
#include "kestro/model/record_names.hpp"
#include "kestro/model/usage.hpp"
#include "kestro/utils/ordered_map.hpp"

namespace kestro::model {

template <typename Version, typename Iri, typename Usage>
struct InterchangeProjectInfoG {
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  Version version;
  std::optional<std::string> license;
  std::vector<std::string> maintainer;
  std::optional<Iri> website;
  std::vector<std::string> topic;
  std::vector<Usage> usage;
  bool operator==(const InterchangeProjectInfoG&) const = default;
};

template <typename Time, typename Iri, typename Checksum>
struct InterchangeProjectMetadataG {
  // Exported symbol name to the project-relative path of its file.
  OrderedMap<std::string> index;
  Time created;
  std::optional<Iri> metamodel;
  std::optional<bool> includes_derived;
  std::optional<bool> includes_implied;
  // Project-relative path to checksum entry.
  std::optional<OrderedMap<Checksum>> checksum;
  bool operator==(const InterchangeProjectMetadataG&) const = default;
};

}  // namespace kestro::model
