// The rules a KPAR archive must pass before it is published to an index,
// and what the upload takes from an archive that passes them.
#pragma once

#include "kestro/commands/namespace.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kestro/commands/publish/publish_error.hpp"

namespace kestro::commands {

// The largest archive that may be published: 100 MiB.
inline constexpr std::uint64_t kMaxPublishKparSize = 104'857'600;

struct PublishableKpar {
  // The `.project.json` publisher and name, ASCII letters lower-cased and
  // blanks turned into `-`.
  std::string normalized_publisher;
  std::string normalized_name;
  // As written in `.project.json`.
  std::string version;
  // The upload's metadata: a compact JSON object of the normalised
  // publisher and name, the version, the licence and the archive's SHA-256.
  std::string metadata;
  // The whole archive file, shared with the upload without copying.
  std::shared_ptr<const std::string> kpar;
};

// Checks the archive at `kpar_path` rule by rule, stopping at the first one
// it breaks; rules that only advise log a warning under
// `kestro_core::commands::publish` and go on. Reads the file, writes
// nothing.
std::expected<PublishableKpar, PublishError> check_kpar_for_publish(std::string_view kpar_path);

}  // namespace kestro::commands
