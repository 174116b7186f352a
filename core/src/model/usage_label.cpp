/*
 * Turns usages, declared or validated, into short labels for people, and starts metadata records
 * by setting their creation time. Both label functions visit the variant and choose the wording by
 * the type of the alternative held, with userinfo redacted from IRIs. A declared path is shown as
 * written, while the path of a validated usage is resolved against the project directory when one
 * is given.
 */
#include "kestro/model/usage_label.hpp"

#include <fmt/format.h>

#include <system_error>
#include <type_traits>

#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/rfc3339.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/url_redaction.hpp"

namespace kestro::model {

namespace {

// Looked up with the variant's `index()`, so the names must stand in the order of the alternatives
// in both usage variants. An alternative added there without a name here would read past the end
// of the array.
constexpr const char* kKindNames[] = {"resource", "directory", "KPAR path", "unrecognized"};

std::string unknown_label(const UnknownUsage& u) {
  return "unrecognized usage with " + describe_usage_keys(u.object);
}

// Joined onto the base (an absolute path replaces it), then made absolute
// lexically: `.` dropped, `..` kept. Falls back to the joined path.
std::string resolved_path(const std::filesystem::path& base, const std::string& path) {
  // With base `/p`, the path `../lib` gives `/p/../lib`, and `/opt/lib` stays `/opt/lib`.
  std::filesystem::path joined = base / path;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(joined, ec);
  // The join is empty only when both base and path are empty, and then there is nothing to
  // resolve.
  if (ec || joined.empty()) return display_path(joined);
  std::filesystem::path out;
  // Rebuilt part by part, so `/p/./a/../b` becomes `/p/a/../b`. Folding `a/..` away could name
  // another directory if `a` is a symbolic link.
  for (const auto& part : abs) {
    if (part == ".") continue;
    out /= part;
  }
  std::string text = out.native();
  // The raw bytes are returned only if display_path leaves them unchanged; otherwise the label
  // shows the joined path, which may still hold `.` parts.
  if (display_path(out) != text) return display_path(joined);  // not UTF-8
  return text;
}

}  // namespace

const char* usage_kind_name(const InterchangeProjectUsageRaw& usage) { return kKindNames[usage.index()]; }
const char* usage_kind_name(const InterchangeProjectUsage& usage) { return kKindNames[usage.index()]; }

// The labels show what a project's record holds, escaped: a value of it may
// hold a line feed, which must not begin a line of the output.
std::string display_declared_usage(const InterchangeProjectUsageRaw& usage) {
  return std::visit(
      [](const auto& u) -> std::string {
        using U = std::decay_t<decltype(u)>;
        // The branch is settled at compile time for each alternative, so each may use members that
        // only its own type has.
        if constexpr (std::is_same_v<U, ResourceUsageRaw>) {
          // Redaction comes first because it has to parse the IRI as written, not its escaped
          // form.
          std::string text = fmt::format("IRI `{}`", escape_controls(url::redact_iri_userinfo(u.resource)));
          if (u.version_constraint) text += fmt::format(" ({})", escape_controls(*u.version_constraint));
          return text;
        } else if constexpr (std::is_same_v<U, DirectoryUsageRaw>) {
          return fmt::format("`{}/{}` from `{}`", escape_controls(u.publisher), escape_controls(u.name),
                             escape_controls(u.dir));
        } else if constexpr (std::is_same_v<U, KparPathUsageRaw>) {
          return fmt::format("`{}/{}` in `{}`", escape_controls(u.publisher), escape_controls(u.name),
                             escape_controls(u.kpar_path));
        } else {
          return unknown_label(u);
        }
      },
      usage);
}

std::string display_usage(const InterchangeProjectUsage& usage,
                          const std::optional<std::filesystem::path>& project_dir) {
  auto path_label = [&](const std::string& publisher, const std::string& name, const std::string& path) {
    // Without a project directory a relative path has no known base, so it is shown as stored and
    // the label says so.
    if (!project_dir)
      return fmt::format("`{}/{}` from `{}` (base path unknown)", escape_controls(publisher), escape_controls(name),
                         escape_controls(path));
    return fmt::format("`{}/{}` from `{}`", escape_controls(publisher), escape_controls(name),
                       escape_controls(resolved_path(*project_dir, path)));
  };
  return std::visit(
      [&](const auto& u) -> std::string {
        using U = std::decay_t<decltype(u)>;
        if constexpr (std::is_same_v<U, ResourceUsageG<iri::Iri, semver::VersionReq>>) {
          std::string text = fmt::format("IRI `{}`", url::redact_iri_userinfo(u.resource.as_str()));
          if (u.version_constraint) text += fmt::format(" ({})", u.version_constraint->to_string());
          return text;
        } else if constexpr (std::is_same_v<U, DirectoryUsageG<std::string>>) {
          return path_label(u.publisher, u.name, u.dir);
        } else if constexpr (std::is_same_v<U, KparPathUsageG<std::string>>) {
          return path_label(u.publisher, u.name, u.kpar_path);
        } else {
          return unknown_label(u);
        }
      },
      usage);
}

InterchangeProjectMetadataRaw new_blank_metadata() { return new_blank_metadata(time::Timestamp::now()); }

InterchangeProjectMetadataRaw new_blank_metadata(time::Timestamp created) {
  InterchangeProjectMetadataRaw meta;
  // Only `seconds` is carried over, so two calls within the same second record the same time.
  meta.created = time::format_rfc3339_utc(time::Timestamp{created.seconds, 0});
  return meta;
}

}  // namespace kestro::model
