/*
 * Finds where an element stands in its source document and attaches reference chains to a
 * heritage. Location data goes from engine positions to a span with optional one-based numbers,
 * and then to a location that must have a document and a start.
 */
#include "plovik/tables/model/element_locations.hpp"

#include <limits>
#include <utility>

#include "plovik/api/engine_calls.hpp"
#include "plovik/api/engine_readers.hpp"
#include "plovik/api/python_objects.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

// Shifts a zero-based position by one, so 0 becomes 1. The largest accepted input is 4294967294,
// which gives 4294967295; anything higher would not fit after the addition, and negatives are
// refused as well.
std::optional<std::uint32_t> one_based(std::int64_t position) {
  if (position < 0 || position >= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(position + 1);
}

namespace {

template <typename T>
TablesError engine_failure(std::expected<T, api::EngineError>& result) {
  return TablesError::from_engine(result.error());
}

}  // namespace

TablesResult<std::optional<SourceSpan>> element_source_location(const api::ObjectRef& element) {
  auto project = is_project_element(element);
  if (!project) return std::unexpected(engine_failure(project));
  // An element outside the project, or one without a syntax node below, has no location, which is
  // a successful empty result and not an error.
  if (!*project) return std::optional<SourceSpan>();
  auto node = api::get_cst_node(element.get());
  if (!node) return std::unexpected(engine_failure(node));
  if (!*node) return std::optional<SourceSpan>();
  auto document = api::get_document(element.get());
  if (!document) return std::unexpected(engine_failure(document));
  auto url = api::get_url(document->get());
  if (!url) return std::unexpected(engine_failure(url));
  auto url_text = api::py_str(url->get());
  if (!url_text) return std::unexpected(engine_failure(url_text));
  auto start = api::get_start_point((*node)->get());
  if (!start) return std::unexpected(engine_failure(start));
  auto end = api::get_end_point((*node)->get());
  if (!end) return std::unexpected(engine_failure(end));
  // Filled as start line, start character, end line, end character: the point at index 1 writes
  // entries 2 and 3.
  std::int64_t positions[4];
  const api::PositionUtf8* points[2] = {&*start, &*end};
  for (int i = 0; i < 2; ++i) {
    auto line = api::get_line(points[i]->get());
    if (!line) return std::unexpected(engine_failure(line));
    auto character = api::get_character(points[i]->get());
    if (!character) return std::unexpected(engine_failure(character));
    positions[2 * i] = *line;
    positions[2 * i + 1] = *character;
  }
  return std::optional<SourceSpan>(SourceSpan{std::move(*url_text), one_based(positions[0]), one_based(positions[1]),
                                              one_based(positions[2]), one_based(positions[3])});
}

// A missing end is carried over as missing, but a missing document, start line or start character
// drops the whole location.
std::optional<SourceLocation> span_location(std::optional<SourceSpan> span) {
  if (!span) return std::nullopt;
  auto& found = *span;
  if (found.document.empty() || !found.start_line || !found.start_character) return std::nullopt;
  return SourceLocation{std::move(found.document), *found.start_line, *found.start_character, found.end_line,
                        found.end_character};
}

// Engine errors are folded into "no location" here; use element_source_location when the cause
// matters.
std::optional<SourceLocation> element_location(const api::ObjectRef& element) {
  auto span = element_source_location(element);
  if (!span) return std::nullopt;
  return span_location(std::move(*span));
}

// One element is attached directly as a reference subsetting, while two or more are put in a list
// and attached as a chain. An empty chain is a caller error and changes nothing.
TablesResult<void> append_chain_or_single(const api::Heritage& heritage, std::span<const api::ObjectRef> chain) {
  if (chain.empty()) return std::unexpected(TablesError::Internal{"append_chain_or_single called with an empty chain"});
  if (chain.size() == 1) {
    auto appended = api::append_reference_subsetting(heritage.get(), chain.front());
    if (!appended) return std::unexpected(engine_failure(appended));
    return {};
  }
  auto list = api::new_list(chain);
  if (!list) return std::unexpected(engine_failure(list));
  auto appended = api::append_reference_chain(heritage.get(), std::move(*list));
  if (!appended) return std::unexpected(engine_failure(appended));
  return {};
}

}  // namespace plovik::tables
