// Where an element is written in the user's files, and the reference
// subsetting that points a feature at one element or at a chain of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/tables_error.hpp"

namespace plovik::tables {

// Where an element is written: a document URL and 1-based positions.
struct SourceLocation {
  std::string document;
  std::uint32_t start_line = 0;
  std::uint32_t start_character = 0;
  std::optional<std::uint32_t> end_line;
  std::optional<std::uint32_t> end_character;
  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

// The span of an element's text, 1-based. A position whose successor does
// not fit in 32 bits is absent.
struct SourceSpan {
  std::string document;
  std::optional<std::uint32_t> start_line;
  std::optional<std::uint32_t> start_character;
  std::optional<std::uint32_t> end_line;
  std::optional<std::uint32_t> end_character;
  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

// The engine's 0-based position as a 1-based one; absent when it overflows.
std::optional<std::uint32_t> one_based(std::int64_t position);

// Absent for an element outside the project's documents or without a syntax
// node; engine failures are returned.
TablesResult<std::optional<SourceSpan>> element_source_location(const api::ObjectRef& element);
// The location of a span: absent without a document or a start position.
std::optional<SourceLocation> span_location(std::optional<SourceSpan> span);
// As above with every failure dropped; absent without a start position.
std::optional<SourceLocation> element_location(const api::ObjectRef& element);

// Adds a reference subsetting of `chain` (one element, or a chain of
// several) to the heritage of a feature.
TablesResult<void> append_chain_or_single(const api::Heritage& heritage, std::span<const api::ObjectRef> chain);

}  // namespace plovik::tables
