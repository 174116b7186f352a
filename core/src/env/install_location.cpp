/*
 * Chooses the `lib/` path a project is installed under and reads an entry's path back to the name
 * it uses there. A name made from the IRI is joined to a version slug, then numbered until neither
 * the entries nor the caller's own test claims it. The environment's index counts names through
 * the same reading of paths, so both sides agree on what is taken.
 */
#include "kestro/env/install_location.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "kestro/env/local_directory.hpp"
#include "kestro/model/purl.hpp"
#include "kestro/utils/display_name.hpp"
#include "kestro/utils/iri_normalize.hpp"
#include "kestro/utils/path_parts.hpp"

namespace kestro::env {

using model::parse_kestro_purl;

namespace {

// The first and the last name of a relative path, when it has names.
struct FirstAndLast {
  std::string_view first;
  std::string_view last;
};
std::optional<FirstAndLast> first_and_last_names(std::string_view path) {
  std::optional<FirstAndLast> out;
  bool leading = true;
  for (const PathPart& part : PathParts(path)) {
    // Empty parts and inner `.` parts are skipped, so `lib//a/./b` gives `lib` and `b`; a leading
    // `.` is kept and becomes the first name.
    if (part.kind == PathPart::Kind::Empty || (part.kind == PathPart::Kind::Current && !part.leading)) continue;
    if (leading) out = FirstAndLast{part.text, part.text};
    leading = false;
    if (out) out->last = part.text;
  }
  return out;
}

}  // namespace

std::string iri_display_name(const iri::Iri& iri) {
  // Normalising a parsed IRI fails only for a host UTS 46 refuses; the name
  // is then made from the IRI as written.
  std::optional<iri::Iri> normalized;
  if (auto canonical = iri::canonicalize_iri(iri.as_str()))
    if (auto parsed = iri::Iri::parse(*canonical)) normalized = std::move(*parsed);
  const iri::Iri& source = normalized ? *normalized : iri;
  // A failed parse and an IRI that is no such purl both fall through to the general display text.
  if (auto purl = parse_kestro_purl(source.as_str()); purl && *purl)
    return fmt::format("{}-{}", (*purl)->publisher, (*purl)->name);
  return iri_display_text(source);
}

bool is_under_env_lib(const EnvProject& entry) {
  auto parts = first_and_last_names(entry.path);
  return parts && parts->first == "lib";
}

// The view points into `entry.path`, so it must not outlive the entry or a change to its path.
std::optional<std::string_view> env_lib_tree_name(const EnvProject& entry) {
  // An entry whose last part is `..` or `.` ends in no name and clashes
  // with none.
  auto parts = first_and_last_names(entry.path);
  if (!parts || parts->first != "lib" || parts->last == "." || parts->last == "..") return std::nullopt;
  return parts->last;
}

std::string choose_env_project_path(std::span<const EnvProject> entries, const iri::Iri& iri,
                                    std::string_view version) {
  const EnvIndex index(entries);
  return choose_env_project_path([&](std::string_view name) { return index.names_lib_tree(name); }, iri, version,
                                 [](std::string_view) { return false; });
}

std::string choose_env_project_path(const std::function<bool(std::string_view)>& entry_named, const iri::Iri& iri,
                                    std::string_view version, const std::function<bool(std::string_view)>& also_taken) {
  const std::string base = iri_display_name(iri) + "_";
  const std::string slug = version_slug(version);
  // `also_taken` is asked only about names no entry has.
  auto taken = [&](std::string_view name) { return entry_named(name) || also_taken(name); };
  std::string name = base + slug;
  // With base `a-b_` and slug `s`, the names tried are `a-b_s`, `a-b_1_s`, `a-b_2_s`; the loop
  // ends only once both tests turn a name down.
  for (unsigned long k = 1; taken(name); ++k) name = fmt::format("{}{}_{}", base, k, slug);
  return "lib/" + name;
}

}  // namespace kestro::env
