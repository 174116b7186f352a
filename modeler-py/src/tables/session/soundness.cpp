#include "plovik/tables/session/soundness.hpp"

#include <array>
#include <limits>
#include <system_error>
#include <utility>

#include "kestro/utils/file_iri.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/attribute_reads.hpp"

namespace plovik::tables {

namespace {

namespace fs = std::filesystem;
using api::mirrors::DiagnosticSeverity;

constexpr std::array<std::pair<const char*, DiagnosticSource>, 3> kLists{{
    {"parser", DiagnosticSource::Parser},
    {"sema", DiagnosticSource::Sema},
    {"validation", DiagnosticSource::Validation},
}};

// The messages of one list, or nothing when the list cannot be read or holds
// anything but engine messages.
std::optional<std::vector<api::ObjectRef>> read_message_list(api::BorrowedRef diagnostics, const char* name) {
  api::ObjectRef list = api::attribute_or_null(diagnostics.get(), name);
  if (!list) return std::nullopt;
  auto items = api::detail::extract_items(list, &api::diagnostic_message_cell());
  if (!items) return std::nullopt;
  return std::move(*items);
}

std::string message_text(api::BorrowedRef message) {
  if (auto text = read_text_attribute(message, "message")) return std::move(*text);
  if (auto text = api::py_str(message.get())) return std::move(*text);
  return "diagnostic message unavailable (read failure)";
}

std::optional<std::string> full_message_text(api::BorrowedRef message) {
  auto text = read_text_attribute(message, "full_message");
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The message's file: canonical when it can be, else as the engine gave it.
std::optional<fs::path> message_path(api::BorrowedRef message) {
  auto name = read_optional_text_attribute(message, "filename");
  if (!name || !*name || (*name)->empty()) return std::nullopt;
  fs::path path(std::move(**name));
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return path;
  return canonical;
}

// A line or column as stored: a value outside 0..4294967295 becomes 0;
// nothing when the attribute is no integer.
std::optional<std::uint32_t> position_value(api::BorrowedRef message, const char* name) {
  auto value = read_optional_attribute(message, name);
  if (!value || !*value) return std::nullopt;
  auto number = api::int_value(**value);
  if (!number) return std::nullopt;
  if (*number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*number);
}

std::optional<SourceLocation> message_location(api::BorrowedRef message, const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  auto url = kestro::file_url_text(*path);
  if (!url) return std::nullopt;
  auto line = position_value(message, "line");
  auto column = position_value(message, "col");
  if (!line || !column) return std::nullopt;
  return SourceLocation{std::move(*url), *line, *column, std::nullopt, std::nullopt};
}

struct EntryOrigin {
  std::optional<fs::path> path;
  DiagnosticSource source;
};

// Collects the kept messages into `records` and, when given, where each came
// from into `origins` (parallel to `records`).
void collect(api::BorrowedRef diagnostics, bool include_warnings, std::vector<DiagnosticRecord>& records,
             std::vector<EntryOrigin>* origins) {
  for (const auto& [name, source] : kLists) {
    auto messages = read_message_list(diagnostics, name);
    if (!messages) continue;
    for (const api::ObjectRef& message : *messages) {
      api::ObjectRef severity_value = api::attribute_or_null(message.get(), "severity");
      if (!severity_value) continue;
      auto severity = api::mirrors::read_diagnostic_severity(severity_value.get());
      if (!severity) continue;
      if (*severity != DiagnosticSeverity::Error && !(*severity == DiagnosticSeverity::Warning && include_warnings)) {
        continue;
      }
      auto path = message_path(message.get());
      records.push_back(DiagnosticRecord{message_text(message.get()), full_message_text(message.get()),
                                         message_location(message.get(), path), *severity});
      if (origins != nullptr) origins->push_back(EntryOrigin{std::move(path), source});
    }
  }
}

}  // namespace

std::vector<CollectedDiagnostic> collect_diagnostic_records(api::BorrowedRef diagnostics, bool include_warnings) {
  std::vector<DiagnosticRecord> records;
  std::vector<EntryOrigin> origins;
  collect(diagnostics, include_warnings, records, &origins);
  std::vector<CollectedDiagnostic> entries;
  entries.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    entries.push_back(CollectedDiagnostic{std::move(records[i]), std::move(origins[i].path), origins[i].source});
  }
  return entries;
}

std::vector<DiagnosticRecord> collect_error_records(api::BorrowedRef diagnostics) {
  std::vector<DiagnosticRecord> records;
  collect(diagnostics, false, records, nullptr);
  return records;
}

SoundnessReport tiered_soundness_report(api::BorrowedRef diagnostics, const SoundnessScope& scope) {
  SoundnessReport report;
  for (CollectedDiagnostic& entry : collect_diagnostic_records(diagnostics, true)) {
    bool exempt = entry.path && scope.exempt_paths.contains(*entry.path) &&
                  entry.source == DiagnosticSource::Validation && scope.tier == kestro::modeler::SoundnessTier::Project;
    (exempt ? report.non_blocking : report.blocking).push_back(std::move(entry.record));
  }
  return report;
}

SoundnessScope new_soundness_scope() { return SoundnessScope{{}, kestro::modeler::SoundnessTier::Project}; }

}  // namespace plovik::tables
