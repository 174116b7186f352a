#include "kestro/env/clone.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "kestro/utils/log.hpp"
#include "kestro/utils/log_targets.hpp"
#include "kestro/utils/spdx.hpp"

namespace kestro::env {

using model::InterchangeProjectMetadataRaw;

std::vector<std::string> source_paths(const InterchangeProjectMetadataRaw& meta) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  const auto add = [&](const std::string& path) {
    if (seen.insert(path).second) out.push_back(path);
  };
  if (meta.checksum)
    for (const auto& [path, _] : *meta.checksum) add(path);
  for (const auto& [_, path] : meta.index) add(path);
  return out;
}

std::vector<std::string> licence_text_paths(std::string_view license) {
  auto expression = spdx::parse_expression(license);
  if (!expression) {
    log::debug(log::targets::kEnvUtils, "project's license `{}` is not a valid SPDX license expression:\n{}", license,
               expression.error().message());
    return {};
  }
  std::vector<std::string> out;
  for (const std::string& id : spdx::licence_file_names(*expression)) out.push_back(fmt::format("LICENSES/{}.txt", id));
  return out;
}

void log_unreadable_optional(std::string_view path, const Error& err) {
  log::debug(log::targets::kEnvUtils, "failed to read `{}` from a project: {}", path, err.message());
  for (const Error* cause = listed_cause(err); cause != nullptr; cause = listed_cause(*cause))
    log::debug(log::targets::kEnvUtils, "  caused by: {}", cause->message());
}

}  // namespace kestro::env
