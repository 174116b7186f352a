#include "plovik/tables/views/file_names.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kestro/modeler/qualified_name.hpp"

namespace plovik::tables {

namespace {

constexpr std::size_t max_name_bytes = 255;
constexpr std::string_view extension = ".csv";

// Calls `each(code_point, bytes)` for every character of UTF-8 text; an
// invalid sequence is one character with a negative code point.
template <typename F>
void for_each_character(std::string_view text, F each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    each(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

bool kept_in_file_name(UChar32 c) {
  if (c < 0) return false;
  if (c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string label_of(const NamePlanRequest& request) {
  return std::visit(
      [&](const auto& source) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(source)>, ViewNameSourceVariants::Anonymous>) {
          return request.path;
        } else {
          return source.text;
        }
      },
      request.name_source);
}

}  // namespace

ViewNameSource choose_name_source(const std::optional<std::string>& qualified_name,
                                  const std::optional<std::string>& display_name) {
  if (qualified_name && !qualified_name->empty()) return ViewNameSourceVariants::Qualified{*qualified_name};
  if (display_name && !display_name->empty()) return ViewNameSourceVariants::Display{*display_name};
  return ViewNameSourceVariants::Anonymous{};
}

std::string sanitize_file_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_character(text, [&](UChar32 c, std::string_view bytes) {
    if (kept_in_file_name(c)) {
      out.append(bytes);
    } else {
      out.push_back('_');
    }
  });
  return out;
}

std::string file_stem_for_view(const ViewNameSource& source) {
  if (const auto* qualified = std::get_if<ViewNameSourceVariants::Qualified>(&source)) {
    auto segments = kestro::modeler::parse_qualified_name_segments(qualified->text);
    if (!segments || segments->empty()) return sanitize_file_segment(qualified->text);
    std::string stem;
    for (const auto& segment : *segments) {
      if (!stem.empty()) stem += "__";
      stem += sanitize_file_segment(segment);
    }
    return stem;
  }
  if (const auto* display = std::get_if<ViewNameSourceVariants::Display>(&source)) {
    return sanitize_file_segment(display->text);
  }
  return "anonymous";
}

std::string compose_file_name(std::string_view kind_word, std::string_view stem, std::optional<std::uint64_t> number,
                              std::size_t limit) {
  std::string suffix = number ? "-" + std::to_string(*number) : std::string();
  std::size_t fixed = kind_word.size() + 1 + suffix.size() + extension.size();
  std::size_t byte_budget = fixed > max_name_bytes ? 0 : max_name_bytes - fixed;
  std::size_t kept_bytes = 0;
  if (limit > fixed) {
    std::size_t character_budget = limit - fixed;
    std::size_t characters = 0;
    bool full = false;
    for_each_character(stem, [&](UChar32, std::string_view bytes) {
      if (full) return;
      if (characters + 1 > character_budget || kept_bytes + bytes.size() > byte_budget) {
        full = true;
        return;
      }
      ++characters;
      kept_bytes += bytes.size();
    });
  }
  std::string name;
  name.reserve(fixed + kept_bytes);
  name.append(kind_word).append("-").append(stem.substr(0, kept_bytes)).append(suffix).append(extension);
  return name;
}

std::string_view kind_word_for(ViewType type) {
  switch (type) {
    case ViewType::Table:
    case ViewType::HierarchicalTable:
      return "table";
    case ViewType::Matrix:
    case ViewType::EditableMatrix:
      return "matrix";
    case ViewType::General:
      break;
  }
  return {};
}

std::vector<NamePlanEntry> name_plan_entries(std::span<const NamePlanRequest> requests, std::size_t limit) {
  std::vector<NamePlanEntry> entries;
  for (std::size_t position = 0; position < requests.size(); ++position) {
    const auto& request = requests[position];
    if (request.view_type == ViewType::General) continue;
    std::string_view kind = kind_word_for(request.view_type);
    std::string stem = file_stem_for_view(request.name_source);
    std::string base = compose_file_name(kind, stem, std::nullopt, limit);
    entries.push_back({std::move(stem), std::move(base), label_of(request), kind, request.path, position});
  }
  return entries;
}

FileNamePlan plan_file_names(std::span<const NamePlanRequest> requests, std::size_t limit) {
  FileNamePlan plan;
  plan.names.resize(requests.size());
  // Each base name lower-cased once: the same order as name_plan_order,
  // which then decides only between equal lower-cased names.
  struct Keyed {
    std::string lowered;
    NamePlanEntry entry;
  };
  std::vector<Keyed> entries;
  for (auto& entry : name_plan_entries(requests, limit)) {
    std::string lowered = full_lower_case(entry.base_file_name);
    entries.push_back({std::move(lowered), std::move(entry)});
  }
  std::ranges::stable_sort(entries, [](const Keyed& a, const Keyed& b) {
    if (int c = a.lowered.compare(b.lowered); c != 0) return c < 0;
    return name_plan_order(a.entry, b.entry) < 0;
  });

  std::unordered_set<std::string> taken;
  ContentionGroup group;
  auto close_group = [&] {
    if (group.members.size() >= 2) plan.groups.push_back(std::move(group));
    group = {};
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [key, entry] = entries[i];
    if (i == 0 || key != entries[i - 1].lowered) close_group();
    std::string name = entry.base_file_name;
    std::string lowered = key;
    for (std::uint64_t number = 2; taken.contains(lowered); ++number) {
      name = compose_file_name(entry.kind_word, entry.stem, number, limit);
      lowered = full_lower_case(name);
    }
    taken.insert(std::move(lowered));
    plan.names[entry.position] = name;
    group.members.push_back({entry.label, std::move(name), entry.position});
  }
  close_group();
  std::ranges::stable_sort(plan.groups, [](const auto& a, const auto& b) { return contention_group_order(a, b) < 0; });
  return plan;
}

std::string FileNameLengthError::message() const {
  return "a CSV file name length must be between " + std::to_string(kMinFileNameLength) + " and " +
         std::to_string(kMaxFileNameLength) + " characters, not " + std::to_string(length);
}

std::string contention_notes(const ContentionGroup& group) {
  std::string items;
  for (const auto& member : group.members) {
    if (!items.empty()) items += ", ";
    items += member.label + " takes " + member.file_name;
  }
  return "Several views reduce to one file name: " + items + ".";
}

}  // namespace plovik::tables
