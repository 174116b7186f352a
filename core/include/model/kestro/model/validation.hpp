// Validation of project records: raw records as read become typed records,
// or the first broken rule is reported. Nothing is repaired or defaulted.
#pragma once

#include <expected>
#include <string>

#include "kestro/model/metamodel.hpp"
#include "kestro/model/records.hpp"
#include "kestro/model/validation_error.hpp"
#include "kestro/utils/iri.hpp"
#include "kestro/utils/rfc3339.hpp"
#include "kestro/utils/semver.hpp"

namespace kestro::model {

using InterchangeProjectInfo = InterchangeProjectInfoG<semver::Version, iri::Iri, InterchangeProjectUsage>;
using InterchangeProjectMetadata = InterchangeProjectMetadataG<time::Timestamp, iri::Iri, InterchangeProjectChecksum>;

std::expected<InterchangeProjectUsage, ProjectValidationError> validate_usage(const InterchangeProjectUsageRaw& usage);
// Usages first (the first failing one wins), then the version, then the
// website.
std::expected<InterchangeProjectInfo, ProjectValidationError> validate_project_info(
    const InterchangeProjectInfoRaw& info);
// Index paths, then checksums, then the metamodel (an unknown one is logged
// as a warning), then the creation time.
std::expected<InterchangeProjectMetadata, ProjectValidationError> validate_project_meta(
    const InterchangeProjectMetadataRaw& meta);
// The raw form that is written: `created` in UTC, fraction trimmed.
InterchangeProjectMetadataRaw project_meta_to_raw(InterchangeProjectMetadata meta);

}  // namespace kestro::model
