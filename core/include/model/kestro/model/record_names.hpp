// The names of a project's two records and of the values they hold as read
// (the `Raw` forms), declared apart from their definitions (records.hpp,
// usage.hpp, checksum.hpp): a header that only names a record, as the
// reading interface of projects and every kind's header do, weighs neither
// the JSON reader and writer nor the ordered maps the records are made of.
#pragma once

#include <string>
#include <variant>

namespace kestro::model {

template <typename Version, typename Iri, typename Usage>
struct InterchangeProjectInfoG;
template <typename Time, typename Iri, typename Checksum>
struct InterchangeProjectMetadataG;
template <typename Algorithm>
struct InterchangeProjectChecksumG;
template <typename Iri, typename Constraint>
struct ResourceUsageG;
template <typename Path>
struct DirectoryUsageG;
template <typename Path>
struct KparPathUsageG;
struct UnknownUsage;

// One entry of the information record's `usage` list.
template <typename Iri, typename Constraint, typename Path>
using InterchangeProjectUsageG =
    std::variant<ResourceUsageG<Iri, Constraint>, DirectoryUsageG<Path>, KparPathUsageG<Path>, UnknownUsage>;

using InterchangeProjectUsageRaw = InterchangeProjectUsageG<std::string, std::string, std::string>;
using InterchangeProjectChecksumRaw = InterchangeProjectChecksumG<std::string>;
using InterchangeProjectInfoRaw = InterchangeProjectInfoG<std::string, std::string, InterchangeProjectUsageRaw>;
using InterchangeProjectMetadataRaw =
    InterchangeProjectMetadataG<std::string, std::string, InterchangeProjectChecksumRaw>;

}  // namespace kestro::model
