// Planned CSV file names of a listing of views: one name per grid view, made
// of a kind word, a stem from the view's name and, where names collide when
// letter case is ignored, a number; with a note for each set of views that
// reduce to one name. Plain computation: nothing here fails or calls Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plovik/tables/orderings.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

// What a view's file name is made from.
struct ViewNameSourceVariants {
  struct Qualified {
    std::string text;
  };
  struct Display {
    std::string text;
  };
  struct Anonymous {};
};
using ViewNameSource =
    std::variant<ViewNameSourceVariants::Qualified, ViewNameSourceVariants::Display, ViewNameSourceVariants::Anonymous>;

// The qualified name when present and not empty, else the display name when
// present and not empty, else anonymous.
ViewNameSource choose_name_source(const std::optional<std::string>& qualified_name,
                                  const std::optional<std::string>& display_name);

// One listed view handed to the planner, in listing order.
struct NamePlanRequest {
  ViewNameSource name_source;
  std::string path;
  ViewType view_type;
};

struct FileNamePlan {
  // One per request, in request order; empty for General views.
  std::vector<std::optional<std::string>> names;
  // In the order of their first member's position.
  std::vector<ContentionGroup> groups;
};

// `limit` counts characters of the whole name; callers keep it within 16 to
// 255. No planned name exceeds 255 bytes, whatever the limit.
FileNamePlan plan_file_names(std::span<const NamePlanRequest> requests, std::size_t limit);

// "Several views reduce to one file name: A takes a.csv, B takes b.csv."
std::string contention_notes(const ContentionGroup& group);

// The stem: sanitized name segments joined with "__" (a qualified name that
// does not parse is sanitized whole), the sanitized display name, or
// "anonymous".
std::string file_stem_for_view(const ViewNameSource& source);

// Every character that is neither alphanumeric in Unicode (Alphabetic, or
// general category Nd, Nl, No) nor "-" becomes "_"; the character count
// stays.
std::string sanitize_file_segment(std::string_view text);

// The bounds of the file-name length limit a caller may ask for.
inline constexpr std::uint64_t kMinFileNameLength = 16;
inline constexpr std::uint64_t kMaxFileNameLength = 255;
inline constexpr std::uint64_t kDefaultFileNameLength = 100;
inline bool file_name_length_ok(std::uint64_t limit) {
  return limit >= kMinFileNameLength && limit <= kMaxFileNameLength;
}

// A limit outside kMinFileNameLength..kMaxFileNameLength.
struct FileNameLengthError {
  std::uint64_t length = 0;
  // "a CSV file name length must be between 16 and 255 characters, not {}".
  std::string message() const;
};

// "{kind}-{stem}{-number}.csv", the stem cut at a character boundary to keep
// within the limit (characters) and 255 bytes; left out when not even one
// character fits.
std::string compose_file_name(std::string_view kind_word, std::string_view stem, std::optional<std::uint64_t> number,
                              std::size_t limit);

// "table" or "matrix"; empty for General views.
std::string_view kind_word_for(ViewType type);

// The entries of the grid views, in request order, with the requests'
// positions (General requests counted). They borrow the requests' paths.
std::vector<NamePlanEntry> name_plan_entries(std::span<const NamePlanRequest> requests, std::size_t limit);

}  // namespace plovik::tables
