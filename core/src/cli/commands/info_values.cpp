// The values a field subcommand of `info` prints: one per line, plain,
// for scripts.
#include <unistd.h>

#include <fmt/format.h>

#include "kestro/cli/commands/info.hpp"
#include "kestro/model/usage_label.hpp"
#include "kestro/utils/fs.hpp"

namespace kestro::cli {

using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;

namespace {

using Values = std::optional<std::vector<std::string>>;

Values one(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::vector<std::string>{*value};
}

Values flag(std::optional<bool> value) {
  if (!value) return std::nullopt;
  return std::vector<std::string>{*value ? "true" : "false"};
}

}  // namespace

std::string value_list_text(const Values& values, bool numbered) {
  std::string out;
  if (!values) return out;
  std::size_t position = 0;
  for (const std::string& value : *values) {
    if (numbered) out += fmt::format("{}: ", ++position);
    out += value;
    out += '\n';
  }
  return out;
}

Values info_field_values(InfoField field, const InterchangeProjectInfoRaw& info) {
  switch (field) {
    case InfoField::Name: return one(info.name);
    case InfoField::Publisher: return one(info.publisher);
    case InfoField::Description: return one(info.description);
    case InfoField::Version: return one(info.version);
    case InfoField::License: return one(info.license);
    case InfoField::Maintainer: return info.maintainer;
    case InfoField::Website: return one(info.website);
    case InfoField::Topic: return info.topic;
    case InfoField::Usage: break;
  }
  std::vector<std::string> usages;
  usages.reserve(info.usage.size());
  for (const auto& usage : info.usage) usages.push_back(model::display_declared_usage(usage));
  return usages;
}

Values meta_field_values(MetaField field, const InterchangeProjectMetadataRaw& meta) {
  switch (field) {
    case MetaField::Created: return one(meta.created);
    case MetaField::Metamodel: return one(meta.metamodel);
    case MetaField::IncludesDerived: return flag(meta.includes_derived);
    case MetaField::IncludesImplied: return flag(meta.includes_implied);
    case MetaField::Index: {
      std::vector<std::string> entries;
      for (const auto& [symbol, file] : meta.index) entries.push_back(fmt::format("`{}` in `{}`", symbol, file));
      return entries;
    }
    case MetaField::Checksum: break;
  }
  if (!meta.checksum) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& [path, checksum] : *meta.checksum)
    entries.push_back(fmt::format("{}({}) = {}", checksum.algorithm, path, checksum.value));
  return entries;
}

void print_value_list(const Values& values, bool numbered) {
  // Standard output that cannot be written has no one left to tell.
  (void)write_all(STDOUT_FILENO, value_list_text(values, numbered));
}

void print_info_field(InfoField field, const InterchangeProjectInfoRaw& info, bool numbered) {
  print_value_list(info_field_values(field, info), numbered);
}

void print_meta_field(MetaField field, const InterchangeProjectMetadataRaw& meta, bool numbered) {
  print_value_list(meta_field_values(field, meta), numbered);
}

}  // namespace kestro::cli
