/*
 * Answers lookups on a parsed TOML text and edits it without reprinting it. Values are found in a
 * node arena by id, while each edit is recorded as a patch: a byte span of the original source and
 * the text that takes its place. Edits change neither the source nor the nodes, so lookups keep
 * describing the text as it was parsed, and to_string merges source and patches. The merge depends
 * on the patches being sorted and free of overlap, which patch() ensures for the other editing
 * methods.
 */
#include <algorithm>

#include "kestro/utils/toml_document.hpp"

#include "kestro/utils/toml_write.hpp"

namespace kestro::toml {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

Integer Integer::make(unsigned __int128 magnitude, bool negative) {
  Integer i;
  i.low = static_cast<uint64_t>(magnitude);
  i.high = static_cast<uint64_t>(magnitude >> 64);
  // Zero never carries a sign, so -0 and 0 end up with the same fields.
  i.negative = negative && magnitude != 0;
  return i;
}

Integer Integer::from_i64(int64_t v) {
  const bool negative = v < 0;
  // Negating INT64_MIN directly would overflow. Adding 1 first gives -9223372036854775807, whose
  // negation fits, and the last 1 is added in 128 bits.
  return make(negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v), negative);
}

std::optional<int64_t> Integer::to_i64() const {
  constexpr unsigned __int128 max = static_cast<unsigned __int128>(INT64_MAX);
  const unsigned __int128 m = magnitude();
  if (negative) {
    // The negative side reaches one further: a magnitude of 2^63 is INT64_MIN.
    if (m > max + 1) return std::nullopt;
    return static_cast<int64_t>(-static_cast<__int128>(m));
  }
  if (m > max) return std::nullopt;
  return static_cast<int64_t>(m);
}

std::optional<uint64_t> Integer::to_u64() const {
  if (negative || high != 0) return std::nullopt;
  return low;
}

std::string Integer::to_string() const {
  // The largest 128-bit magnitude has 39 digits, which with a sign still leaves room.
  char buf[48];
  char* p = buf + sizeof buf;
  unsigned __int128 v = magnitude();
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

std::span<const NodeId> Document::items(NodeId id) const {
  if (nodes_[id].kind != Kind::Array) return {};
  return children_[nodes_[id].index].items;
}

std::span<const Entry> Document::entries(NodeId id) const {
  if (nodes_[id].kind != Kind::Table) return {};
  return children_[nodes_[id].index].entries;
}

NodeId Document::get(NodeId table, std::string_view key) const {
  for (const Entry& e : entries(table))
    if (e.key == key) return e.value;
  return kNoNode;
}

std::string_view Document::text(NodeId id) const {
  const Node& n = nodes_[id];
  if (!n.has_span) return {};
  return std::string_view(source_).substr(n.span.begin, n.span.size());
}

// Text that reads the same as in the source is a slice of it; a string changed by decoding lives
// in texts_. A datetime gives its source text, other kinds an empty view.
std::string_view Document::string_value(NodeId id) const {
  const Node& n = nodes_[id];
  if (n.kind == Kind::Datetime) return text(id);
  if (n.kind != Kind::String) return {};
  if (n.owns_text) return texts_[n.index];
  return std::string_view(source_).substr(n.content.begin, n.content.size());
}

std::vector<std::string> Document::key_path(NodeId id) const {
  std::vector<std::string> keys;
  // Climbs to the root, collecting keys innermost first. An array has no entries, so a step
  // through one adds no key: `x` in a table of `[[a]]` gives a, x.
  for (NodeId child = id, parent = nodes_[id].parent; parent != kNoNode; child = parent, parent = nodes_[parent].parent) {
    for (const Entry& e : entries(parent))
      if (e.value == child) keys.push_back(e.key);
  }
  std::reverse(keys.begin(), keys.end());
  return keys;
}

void Document::replace_value_text(NodeId id, std::string text) {
  const Node& n = nodes_[id];
  if (!n.has_span) internal_error("a TOML value without a place in the text cannot be replaced");
  patch(n.span, std::move(text));
}

// Keeps patches_ sorted and disjoint. With a replacement at 5..9 and an insertion at 12, a patch
// of 4..12 erases the replacement and goes before the insertion.
void Document::patch(Span span, std::string text) {
  // The first patch that is not wholly before `span`; an insertion at
  // span.begin counts as before it.
  auto first = std::lower_bound(patches_.begin(), patches_.end(), span.begin,
                                [](const Patch& p, size_t begin) { return p.span.end <= begin; });
  if (first != patches_.end() && first->span.begin < span.begin)
    internal_error("a TOML value inside a replaced value cannot be replaced");
  // The patches inside `span` give way to it; an insertion at span.end
  // stays after it.
  auto last = first;
  while (last != patches_.end() && last->span.end <= span.end &&
         !(last->span.begin == span.end && last->span.size() == 0))
    ++last;
  // A patch that starts inside `span` but ends beyond it can be neither dropped nor kept.
  if (last != patches_.end() && last->span.begin < span.end)
    internal_error("a TOML value inside a replaced value cannot be replaced");
  if (span.size() == 0) {
    // Insertions at one place keep the order in which they were made.
    while (last != patches_.end() && last->span.begin == span.begin && last->span.size() == 0) ++last;
    patches_.insert(last, Patch{span, std::move(text)});
    return;
  }
  first = patches_.erase(first, last);
  patches_.insert(first, Patch{span, std::move(text)});
}

size_t Document::text_begin() const {
  return source_.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

bool Document::within(NodeId id, NodeId ancestor) const {
  for (NodeId at = id; at != kNoNode; at = nodes_[at].parent)
    if (at == ancestor) return true;
  return false;
}

// The end of the last statement under the table's header. Blank lines and comments before the next
// header belong to that header's statement, so a line inserted here comes before them.
size_t Document::body_end(NodeId table) const {
  // A key line belongs to the table of the header above it.
  NodeId current = root();
  // A root without key lines takes its first one at the start of the text, ahead of any header.
  size_t end = table == root() ? text_begin() : 0;
  for (const Statement& st : statements_) {
    if (st.kind != Statement::Kind::KeyValue) current = st.node;
    if (current == table) end = st.span.end;
  }
  return end;
}

// Statement spans begin where the previous statement ended, so the comments and blank lines above
// a removed statement go with it.
void Document::remove_statements_within(NodeId id) {
  // A byte order mark stays: it marks the text, not the first statement.
  for (const Statement& st : statements_)
    if (within(st.node, id)) patch({std::max(st.span.begin, text_begin()), st.span.end}, {});
}

void Document::set_entry(NodeId table, std::string_view key, std::string_view value_text) {
  const NodeId value = get(table, key);
  // A header's span is the header: only a value with a span that is no
  // header table stands on a key line.
  const bool on_key_line = value != kNoNode && nodes_[value].has_span &&
                           !(nodes_[value].kind == Kind::Table && nodes_[value].table_form() == TableForm::Header);
  if (on_key_line) {
    replace_value_text(value, std::string(value_text));
    return;
  }
  // A table spread over headers or dotted keys has no single text to replace: its statements go,
  // and one new key line stands for it.
  if (value != kNoNode) remove_statements_within(value);
  const size_t at = body_end(table);
  std::string line;
  // After a last line without a line feed, the new key would otherwise join that line.
  if (at > text_begin() && source_[at - 1] != '\n') line += '\n';
  line += write_key(key);
  line += " = ";
  line += value_text;
  line += '\n';
  patch({at, at}, std::move(line));
}

void Document::remove_table(NodeId table) {
  const Node& n = nodes_[table];
  if (n.kind != Kind::Table || n.table_form() != TableForm::Header)
    internal_error("only a TOML table opened by a header can be removed");
  remove_statements_within(table);
}

void Document::append_array_table(std::string_view key, std::span<const std::pair<std::string, std::string>> entries) {
  // The separator depends on the text with its patches, not on the source. A text ending in `x =
  // 1` gets two line feeds, one ending in a single line feed gets one more, and an empty one gets
  // none.
  const std::string printed = to_string();
  std::string text;
  if (!printed.empty()) {
    if (!printed.ends_with('\n')) text += '\n';
    if (!printed.ends_with("\n\n")) text += '\n';
  }
  text += "[[";
  text += write_key(key);
  text += "]]\n";
  for (const auto& [entry_key, value_text] : entries) {
    text += write_key(entry_key);
    text += " = ";
    text += value_text;
    text += '\n';
  }
  patch({source_.size(), source_.size()}, std::move(text));
}

std::string Document::to_string() const {
  // The statements and the trailer cover the source without a gap.
  std::string out;
  out.reserve(source_.size());
  size_t at = 0;
  for (const Patch& p : patches_) {
    // Copies the untouched source between two patches; an unsorted or overlapping patch would make
    // this length wrap around.
    out.append(source_, at, p.span.begin - at);
    out += p.text;
    at = p.span.end;
  }
  out.append(source_, at, source_.size() - at);
  return out;
}

}  // namespace kestro::toml
