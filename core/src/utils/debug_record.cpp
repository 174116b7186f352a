/*
 * Renders a record as text, on one line or with one field per indented line, using parentheses
 * when no field has a name and braces otherwise.
 */
#include "kestro/utils/debug_record.hpp"

#include <algorithm>

namespace kestro {

namespace {

// One named field is enough for braces. A record without fields counts as positional, but both
// callers return the bare name first.
bool positional(const DebugRecord& record) {
  return std::ranges::all_of(record.fields, [](const auto& f) { return f.first.empty(); });
}

}  // namespace

std::string DebugRecord::line() const {
  const bool tuple = positional(*this);
  std::string out(name);
  if (fields.empty()) return out;
  out += tuple ? "(" : " { ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ", ";
    if (!tuple) out.append(fields[i].first).append(": ");
    out += fields[i].second;
  }
  out += tuple ? ")" : " }";
  return out;
}

std::string DebugRecord::laid_out() const {
  const bool tuple = positional(*this);
  std::string out(name);
  if (fields.empty()) return out;
  out += tuple ? "(\n" : " {\n";
  for (const auto& [field, form] : fields) {
    out += "    ";
    if (!tuple) out.append(field).append(": ");
    for (const char c : form) {
      out += c;
      // Indenting after each newline keeps a multi-line form under its field.
      if (c == '\n') out += "    ";
    }
    out += ",\n";
  }
  out += tuple ? ")" : "}";
  return out;
}

}  // namespace kestro
