// The problems a model build reported, as plain records, and their sorting
// into blocking and non-blocking ones for the soundness gate. The engine's
// `Diagnostics` object holds three lists of messages (parser, sema,
// validation); only errors and, when asked for, warnings are kept.
#pragma once

#include <Python.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestro/modeler/config.hpp"
#include "plovik/api/engine_enums.hpp"
#include "plovik/tables/model/element_locations.hpp"

namespace plovik::tables {

// The list of the `Diagnostics` object a message came from, in reading order.
enum class DiagnosticSource : std::uint8_t { Parser, Sema, Validation };

// One collected message.
struct DiagnosticRecord {
  std::string message;
  std::optional<std::string> full_message;
  // The message's file as a `file` URL with its line and column as read;
  // absent without a usable file name or position.
  std::optional<SourceLocation> location;
  // Error or Warning: the collector keeps no other severity.
  api::mirrors::DiagnosticSeverity severity = api::mirrors::DiagnosticSeverity::Error;
  friend bool operator==(const DiagnosticRecord&, const DiagnosticRecord&) = default;
};

// A record with the file-system path of its file and the list it came from.
struct CollectedDiagnostic {
  DiagnosticRecord record;
  std::optional<std::filesystem::path> path;
  DiagnosticSource source = DiagnosticSource::Parser;
};

// Hashes paths consistently with their component-wise equality.
struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const noexcept {
    return std::filesystem::hash_value(path);
  }
};

// Which messages a gate lets pass: validation messages of the exempt files,
// under the project tier.
struct SoundnessScope {
  std::unordered_set<std::filesystem::path, PathHash> exempt_paths;
  kestro::modeler::SoundnessTier tier = kestro::modeler::SoundnessTier::Project;
};

struct SoundnessReport {
  std::vector<DiagnosticRecord> blocking;
  std::vector<DiagnosticRecord> non_blocking;
};

// The messages of `diagnostics` (parser, then sema, then validation), errors
// and, with `include_warnings`, warnings. Never fails: an unreadable list
// or message is skipped, an unreadable field falls back.
std::vector<CollectedDiagnostic> collect_diagnostic_records(api::BorrowedRef diagnostics, bool include_warnings);
// The error messages of `diagnostics` as records.
std::vector<DiagnosticRecord> collect_error_records(api::BorrowedRef diagnostics);
// Errors and warnings sorted for the gate. Never fails.
SoundnessReport tiered_soundness_report(api::BorrowedRef diagnostics, const SoundnessScope& scope);
// The scope every gate of this library uses: nothing exempt, tier project.
SoundnessScope new_soundness_scope();

}  // namespace plovik::tables
