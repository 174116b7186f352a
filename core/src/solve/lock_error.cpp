#include "kestro/solve/lock_error.hpp"

#include <fmt/format.h>

#include "kestro/utils/text.hpp"

namespace kestro::solve {

namespace {
// Per record kind, in enum order: its display text and its debug name.
struct KindNames {
  std::string_view text;
  std::string_view debug;
};
constexpr KindNames kKindNames[] = {{"info", "Info"}, {"meta", "Meta"}, {"canonical digest", "CanonicalDigest"}};
}  // namespace

std::string_view display_project_record_kind(ProjectRecordKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)].text;
}

// A project's label and identifier are made of its records' name and
// version: shown escaped, line feeds included.
std::string LockError::text_of(const IncompleteProject& v) {
  return fmt::format("incomplete project {}: missing {}", escape_controls(v.project_label),
                     display_project_record_kind(v.field));
}
std::string LockError::text_of(const InvalidProject& v) {
  return fmt::format("project `{}` has invalid metadata", escape_controls(v.identifier));
}
std::string LockError::debug_of(const IncompleteProject& v) {
  return fmt::format("IncompleteProject {{ project_label: {}, field: {} }}", debug_quote(v.project_label),
                     kKindNames[static_cast<std::size_t>(v.field)].debug);
}
std::string LockError::debug_of(const InvalidProject& v) {
  return fmt::format("InvalidProject {{ identifier: {}, source: {} }}", debug_quote(v.identifier), v.source.debug());
}

}  // namespace kestro::solve

// The error sums of lock_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::solve::LockError, kestro::solve::LockVariants>;
