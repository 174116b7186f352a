// The TOML lexer and parser: one cursor over the document's bytes, building
// the node arena and the statement list in a single pass. Containers nest
// through bounded recursion (kMaxDepth levels, counted over tables, arrays
// and keys alike).
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "kestro/utils/ascii.hpp"
#include "kestro/utils/string_map.hpp"
#include "kestro/utils/text.hpp"
#include "kestro/utils/toml_parser.hpp"
#include "toml_scalar.hpp"

namespace kestro::toml {

namespace {

// The controls that neither strings nor comments take as they stand.
bool is_control(char c) { return is_ascii_control(c) && c != '\t'; }

// Tables with more entries than this get a hash index for key lookups.
constexpr size_t kLinearLookup = 32;

}  // namespace

// Writes straight into the document's nodes, children, texts and statements. A failure travels up
// as false or kNoNode while error_ holds the details, and nothing already built is rolled back, so
// run() is for one pass over a fresh document.
class Parser {
 public:
  // s_ is a view of the document's source, which must be set before the parser is made and stay in
  // place while it runs.
  explicit Parser(Document& doc) : doc_(doc), s_(doc.source_) {}
  bool run();
  Error take_error() {
    if (!error_) internal_error("TOML parser stopped without an error");
    return std::move(*error_);
  }

 private:
  // One segment of a dotted key, with where it stands in the source.
  struct KeySegment {
    std::string text;
    Span span;
  };

  bool eof() const { return pos_ >= s_.size(); }
  // Past the end this reads as NUL, so lookahead needs no bounds check. A NUL byte in the source
  // looks the same; only eof() tells the two apart.
  char at(size_t p) const { return p < s_.size() ? s_[p] : '\0'; }
  // The first error wins, and later calls leave it as it is. The constant false lets a caller
  // report and return in one statement; functions that return a NodeId add kNoNode with the comma
  // operator.
  bool fail(std::string message, size_t begin, size_t length = 1) {
    if (!error_) error_.emplace(std::move(message), Span{begin, std::min(begin + length, s_.size())});
    return false;
  }

  void skip_ws() {
    while (pos_ < s_.size() && is_ascii_blank(s_[pos_])) ++pos_;
  }
  bool newline();
  bool comment();
  bool skip_ws_comments_newlines();
  bool line_end();

  bool key();
  bool header(Statement& st);
  bool key_value(NodeId table, size_t base, NodeId& value);
  NodeId value(NodeId parent, int depth);
  NodeId array(NodeId parent, int depth);
  NodeId inline_table(NodeId parent, int depth);
  NodeId string_node(NodeId parent, int depth);

  bool quoted_string(char q, bool multiline, Span& content, bool& raw);
  bool escape();
  bool string_char(bool& raw, size_t content_begin);
  // A string stays a slice of the source until its text differs from it. At that point what was
  // read so far is copied to buf_, and later characters are appended there: in `"ab\tc"` the
  // backslash triggers the copy of `ab`.
  void go_owned(bool& raw, size_t content_begin) {
    if (raw) buf_.assign(s_.substr(content_begin, pos_ - content_begin));
    raw = false;
  }

  NodeId new_node(Kind kind, uint8_t form, int depth, NodeId parent);
  // Fetched anew for each use, because parsing a nested value appends to children_ and may move
  // what a held reference points to.
  std::vector<NodeId>& items(NodeId id) { return doc_.children_[doc_.nodes_[id].index].items; }
  std::vector<Entry>& entries(NodeId id) { return doc_.children_[doc_.nodes_[id].index].entries; }
  NodeId find(NodeId table, std::string_view key);
  void add_entry(NodeId table, const KeySegment& key, NodeId value);
  NodeId new_table(NodeId parent, TableForm form, const KeySegment& key);
  NodeId descend_header(NodeId table, const KeySegment& key);
  NodeId descend_dotted(NodeId table, const KeySegment& key);
  bool duplicate(const KeySegment& key) {
    // When an earlier error exists, fail() ignores this one, and the unquoted reason must not land
    // on that other error.
    const bool first = !error_;
    fail(fmt::format("duplicate key `{}`", key.text), key.span.begin, key.span.size());
    if (first) error_->set_unquoted_reason("duplicate key");
    return false;
  }

  Document& doc_;
  std::string_view s_;
  size_t pos_ = 0;
  // The table of the latest header, which takes the key lines that follow; 0 is the root.
  NodeId table_ = 0;
  std::vector<KeySegment> keys_;  // a stack: each key line uses the segments above its base
  // The decoded text of the latest string that is not a plain slice. The next such string
  // overwrites it, so callers copy it at once.
  std::string buf_;
  std::optional<Error> error_;
  // For tables past kLinearLookup: key to position in the entries.
  std::unordered_map<NodeId, StringMap<uint32_t>> index_;
};

bool Parser::run() {
  // About one value per 24 bytes in typical documents: one allocation for
  // most of them.
  doc_.nodes_.reserve(s_.size() / 24 + 16);
  // The root must be the first node, since table_ starts as node 0.
  new_node(Kind::Table, static_cast<uint8_t>(TableForm::Root), 0, kNoNode);
  // Only the cursor passes the byte order mark. `begin` stays 0, so the first statement's span
  // includes the mark and the spans leave no gap.
  if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  size_t begin = 0;
  for (;;) {
    skip_ws();
    if (!eof() && s_[pos_] == '#' && !comment()) return false;
    if (eof()) break;
    char c = s_[pos_];
    if (c == '\n' || c == '\r') {
      if (!newline()) return fail("carriage return without line feed", pos_);
      continue;
    }
    Statement st{};
    if (c == '[') {
      if (!header(st)) return false;
    } else {
      const size_t key_begin = pos_;
      const size_t base = keys_.size();
      if (!key()) return false;
      st.kind = Statement::Kind::KeyValue;
      // Taken before key_value, which removes the segments from the stack.
      st.key = {key_begin, keys_.back().span.end};
      if (!key_value(table_, base, st.node)) return false;
    }
    if (!line_end()) return false;
    // The span runs from the end of the previous statement through this line's line feed. In a
    // text of `# x` and `a = 1`, each on its own line, the statement spans 0..10, comment
    // included.
    st.span = {begin, pos_};
    doc_.statements_.push_back(st);
    begin = pos_;
  }
  doc_.trailer_ = {begin, s_.size()};
  return true;
}

// Moves the cursor only over a whole line break; at a lone carriage return it stays, so the caller
// can report that position.
bool Parser::newline() {
  if (at(pos_) == '\n') {
    ++pos_;
    return true;
  }
  if (at(pos_) == '\r' && at(pos_ + 1) == '\n') {
    pos_ += 2;
    return true;
  }
  return false;
}

// Starts on the `#` and stops before the line break, which is left to the caller.
bool Parser::comment() {
  ++pos_;
  while (pos_ < s_.size()) {
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '\n' || (c == '\r' && at(pos_ + 1) == '\n')) return true;
    if (c >= 0x80) {
      size_t len = utf8_sequence_length(s_, pos_);
      if (len == 0) return fail("invalid UTF-8", pos_);
      pos_ += len;
    } else if (is_control(static_cast<char>(c))) {
      return fail("control characters are not allowed in comments", pos_);
    } else {
      ++pos_;
    }
  }
  return true;
}

// For the inside of arrays and inline tables, where a value may span lines. The end of the text
// also gives true, so callers test eof() themselves.
bool Parser::skip_ws_comments_newlines() {
  for (;;) {
    skip_ws();
    if (eof()) return true;
    char c = s_[pos_];
    if (c == '#') {
      if (!comment()) return false;
    } else if (c == '\n' || c == '\r') {
      if (!newline()) return fail("carriage return without line feed", pos_);
    } else {
      return true;
    }
  }
}

bool Parser::line_end() {
  skip_ws();
  if (!eof() && s_[pos_] == '#' && !comment()) return false;
  if (eof() || newline()) return true;
  return fail("expected newline or comment", pos_);
}

// Pushes the segments on keys_ without clearing it, so the caller notes the stack size first.
// Success means at least one segment was pushed and the cursor is past any blanks after the key.
bool Parser::key() {
  for (;;) {
    KeySegment seg;
    const size_t begin = pos_;
    const char c = at(pos_);
    if (c == '"' || c == '\'') {
      Span content;
      bool raw = true;
      // Keys are never multi-line: `"""a"""` reads as the empty key `""`, and the third quote then
      // fails where `=` or `]` is expected.
      if (!quoted_string(c, false, content, raw)) return false;
      if (raw)
        seg.text.assign(s_.substr(content.begin, content.size()));
      else
        seg.text = buf_;
    } else if (is_bare_key_char(c) && !eof()) {
      while (pos_ < s_.size() && is_bare_key_char(s_[pos_])) ++pos_;
      seg.text.assign(s_.substr(begin, pos_ - begin));
    } else {
      return fail(eof() || c == '\n' || c == '\r' ? "expected a key" : "invalid key", pos_);
    }
    seg.span = {begin, pos_};
    keys_.push_back(std::move(seg));
    skip_ws();
    if (at(pos_) != '.' || eof()) return true;
    ++pos_;
    skip_ws();
  }
}

// Walks all segments but the last from the root, then opens or creates the table the last one
// names and makes it the target of the following key lines.
bool Parser::header(Statement& st) {
  const size_t open = pos_;
  // The two brackets must touch; in `[ [a]]` the second one is read as the start of a key and
  // refused.
  const bool array_table = at(pos_ + 1) == '[';
  pos_ += array_table ? 2 : 1;
  skip_ws();
  const size_t base = keys_.size();
  if (!key()) return false;
  if (at(pos_) != ']' || eof()) return fail("expected `]` to close the table header", pos_);
  ++pos_;
  if (array_table) {
    if (at(pos_) != ']' || eof()) return fail("expected `]]` to close the array-of-tables header", pos_);
    ++pos_;
  }
  const Span span{open, pos_};
  NodeId table = doc_.root();
  for (size_t i = base; i + 1 < keys_.size(); ++i) {
    table = descend_header(table, keys_[i]);
    if (table == kNoNode) return false;
  }
  const KeySegment& last = keys_.back();
  const NodeId existing = find(table, last.text);
  if (array_table) {
    NodeId aot = existing;
    if (aot == kNoNode) {
      aot = new_node(Kind::Array, static_cast<uint8_t>(ArrayForm::OfTables), doc_.nodes_[table].depth + 1, table);
      if (aot == kNoNode) return false;
      add_entry(table, last, aot);
    } else if (doc_.nodes_[aot].kind != Kind::Array || doc_.nodes_[aot].array_form() != ArrayForm::OfTables) {
      return duplicate(last);
    }
    // Each `[[..]]` header adds a fresh table, even when the array already exists.
    table = new_node(Kind::Table, static_cast<uint8_t>(TableForm::Header), doc_.nodes_[aot].depth + 1, aot);
    if (table == kNoNode) return false;
    items(aot).push_back(table);
  } else if (existing == kNoNode) {
    table = new_table(table, TableForm::Header, last);
    if (table == kNoNode) return false;
  } else {
    Node& n = doc_.nodes_[existing];
    // A table that exists only because a longer header named it may get its own header once. After
    // `[a.b]`, `[a]` is accepted and turns the form to Header, so a second `[a]` is a duplicate.
    if (n.kind != Kind::Table || n.table_form() != TableForm::Implicit) return duplicate(last);
    n.form = static_cast<uint8_t>(TableForm::Header);
    table = existing;
  }
  // Looked up only now, since creating nodes can move the arena and leave earlier references
  // dangling.
  Node& t = doc_.nodes_[table];
  t.span = span;
  t.has_span = true;
  // `last` refers into keys_, so the segments go only after its final use.
  keys_.resize(base);
  table_ = table;
  st.kind = array_table ? Statement::Kind::ArrayTable : Statement::Kind::Table;
  st.key = span;
  st.node = table;
  return true;
}

// The key segments above `base` are on the stack; the cursor is after them.
// Reads `= value` and stores the value under the (dotted) key in `table`.
bool Parser::key_value(NodeId table, size_t base, NodeId& value_out) {
  if (at(pos_) != '=' || eof()) return fail("expected `=` after the key", pos_);
  ++pos_;
  skip_ws();
  for (size_t i = base; i + 1 < keys_.size(); ++i) {
    table = descend_dotted(table, keys_[i]);
    if (table == kNoNode) return false;
  }
  // Checked before the value is read, so a repeated key is reported ahead of any fault in its
  // value.
  if (find(table, keys_.back().text) != kNoNode) return duplicate(keys_.back());
  const NodeId v = value(table, doc_.nodes_[table].depth + 1);
  if (v == kNoNode) return false;
  // Inline tables inside the value pushed and popped their own segments above these, so the top of
  // the stack is this key again.
  add_entry(table, keys_.back(), v);
  keys_.resize(base);
  value_out = v;
  return true;
}

// The first character picks the reader, and whatever opens no string, array or inline table goes
// to the scalar scanner. On success the cursor is just after the value.
NodeId Parser::value(NodeId parent, int depth) {
  if (eof()) return fail("expected a value", pos_), kNoNode;
  const char c = s_[pos_];
  if (c == '"' || c == '\'') return string_node(parent, depth);
  if (c == '[') return array(parent, depth);
  if (c == '{') return inline_table(parent, depth);
  detail::Scalar scalar;
  detail::ScanFailure failure;
  if (!detail::scan_scalar(s_, pos_, scalar, failure)) return fail(failure.message, failure.span.begin, failure.span.size()), kNoNode;
  const uint8_t form = scalar.kind == Kind::Datetime ? static_cast<uint8_t>(scalar.datetime) : 0;
  const NodeId id = new_node(scalar.kind, form, depth, parent);
  if (id == kNoNode) return kNoNode;
  Node& n = doc_.nodes_[id];
  if (scalar.kind == Kind::Integer) n.integer = scalar.integer;
  if (scalar.kind == Kind::Float) n.number = scalar.number;
  if (scalar.kind == Kind::Boolean) n.boolean = scalar.boolean;
  // pos_ is still at the start of the scalar here, so the span is set before the cursor moves.
  n.span = {pos_, scalar.end};
  n.has_span = true;
  pos_ = scalar.end;
  return id;
}

NodeId Parser::array(NodeId parent, int depth) {
  // The array's node comes before its elements, which need its id as their parent.
  const NodeId id = new_node(Kind::Array, static_cast<uint8_t>(ArrayForm::Inline), depth, parent);
  if (id == kNoNode) return kNoNode;
  const size_t open = pos_++;
  for (;;) {
    if (!skip_ws_comments_newlines()) return kNoNode;
    // An unclosed array is reported at its opening bracket, not at the end of the text.
    if (eof()) return fail("unterminated array", open), kNoNode;
    if (s_[pos_] == ']') break;
    const NodeId v = value(id, depth + 1);
    if (v == kNoNode) return kNoNode;
    items(id).push_back(v);
    if (!skip_ws_comments_newlines()) return kNoNode;
    if (at(pos_) == ',' && !eof()) {
      ++pos_;
      // The top of the loop accepts `]` again, so a trailing comma is fine: `[1, ]` has one
      // element.
      continue;
    }
    if (at(pos_) == ']' && !eof()) break;
    return fail(eof() ? "unterminated array" : "expected `,` or `]`", eof() ? open : pos_), kNoNode;
  }
  ++pos_;
  // Indexed again by id, because the elements added nodes in the meantime.
  doc_.nodes_[id].span = {open, pos_};
  doc_.nodes_[id].has_span = true;
  return id;
}

NodeId Parser::inline_table(NodeId parent, int depth) {
  const NodeId id = new_node(Kind::Table, static_cast<uint8_t>(TableForm::Inline), depth, parent);
  if (id == kNoNode) return kNoNode;
  const size_t open = pos_++;
  if (!skip_ws_comments_newlines()) return kNoNode;
  while (at(pos_) != '}' || eof()) {
    if (eof()) return fail("unterminated inline table", open), kNoNode;
    // The enclosing key is still on the stack: in the top-level line `a.b = {c = 1}` the base is
    // 2, and only `c` is taken off when the inner pair is done.
    const size_t base = keys_.size();
    NodeId v;
    if (!key() || !key_value(id, base, v)) return kNoNode;
    if (!skip_ws_comments_newlines()) return kNoNode;
    if (at(pos_) == ',' && !eof()) {
      // The loop condition then accepts `}`, so a trailing comma is allowed here too, while `{,}`
      // fails because a key is expected first.
      ++pos_;
      if (!skip_ws_comments_newlines()) return kNoNode;
    } else if (at(pos_) != '}' || eof()) {
      return fail(eof() ? "unterminated inline table" : "expected `,` or `}`", eof() ? open : pos_), kNoNode;
    }
  }
  ++pos_;
  doc_.nodes_[id].span = {open, pos_};
  doc_.nodes_[id].has_span = true;
  return id;
}

NodeId Parser::string_node(NodeId parent, int depth) {
  const size_t open = pos_;
  const char q = s_[pos_];
  // Two quotes without a third are an empty one-line string.
  const bool multiline = at(pos_ + 1) == q && at(pos_ + 2) == q;
  Span content;
  bool raw = true;
  if (!quoted_string(q, multiline, content, raw)) return kNoNode;
  const StringForm form = q == '"' ? (multiline ? StringForm::MultilineBasic : StringForm::Basic)
                                   : (multiline ? StringForm::MultilineLiteral : StringForm::Literal);
  // Created only after the text was read, so a faulty string leaves no node behind.
  const NodeId id = new_node(Kind::String, static_cast<uint8_t>(form), depth, parent);
  if (id == kNoNode) return kNoNode;
  Node& n = doc_.nodes_[id];
  n.span = {open, pos_};
  n.has_span = true;
  if (raw) {
    n.content = content;
  } else {
    n.owns_text = true;
    n.index = static_cast<uint32_t>(doc_.texts_.size());
    // Copied rather than moved or viewed, as buf_ is reused by the next string.
    doc_.texts_.push_back(buf_);
  }
  return id;
}

// One plain character of a string body at the cursor (not a delimiter, not
// an escape). Line feeds are the caller's to allow.
bool Parser::string_char(bool& raw, size_t content_begin) {
  const unsigned char c = static_cast<unsigned char>(s_[pos_]);
  if (c == '\r') {
    if (at(pos_ + 1) != '\n') return fail("carriage return without line feed", pos_);
    // A CR LF pair becomes a single line feed, so the text no longer matches the source and needs
    // its own copy.
    go_owned(raw, content_begin);
    buf_ += '\n';
    pos_ += 2;
    return true;
  }
  size_t len = 1;
  if (c >= 0x80) {
    len = utf8_sequence_length(s_, pos_);
    if (len == 0) return fail("invalid UTF-8", pos_);
  } else if (is_control(static_cast<char>(c)) && c != '\n') {
    return fail("control characters are not allowed in strings", pos_);
  }
  // While the string is raw, moving the cursor is enough: the slice is cut at the closing quote.
  if (!raw) buf_.append(s_.substr(pos_, len));
  pos_ += len;
  return true;
}

// Starts on the backslash and appends to buf_, so the caller must have called go_owned before.
bool Parser::escape() {
  const size_t at_escape = pos_;
  const char e = at(pos_ + 1);
  char simple = 0;
  switch (e) {
    case 'b': simple = '\b'; break;
    case 't': simple = '\t'; break;
    case 'n': simple = '\n'; break;
    case 'f': simple = '\f'; break;
    case 'r': simple = '\r'; break;
    case 'e': simple = '\x1B'; break;
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    default: break;
  }
  if (simple != 0) {
    buf_ += simple;
    pos_ += 2;
    return true;
  }
  const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
  if (digits == 0) return fail("invalid escape sequence", at_escape, 2);
  uint32_t cp = 0;
  for (size_t i = 0; i < digits; ++i) {
    int h = hex_digit_value(at(pos_ + 2 + i));
    if (h < 0 || pos_ + 2 + i >= s_.size()) return fail("invalid escape sequence", at_escape, 2 + i + 1);
    // Eight hex digits fill 32 bits exactly, so this cannot overflow.
    cp = cp * 16 + static_cast<uint32_t>(h);
  }
  // Surrogates and values above U+10FFFF have no valid UTF-8 form.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return fail("invalid unicode escape: not a scalar value", at_escape, 2 + digits);
  append_utf8(buf_, cp);
  pos_ += 2 + digits;
  return true;
}

// A string whose opening quote `q` is at the cursor: basic (`"`, with
// escapes) or literal (`'`), one-line or multi-line.
bool Parser::quoted_string(char q, bool multiline, Span& content, bool& raw) {
  const size_t open = pos_;
  pos_ += multiline ? 3 : 1;
  if (multiline) newline();  // a line feed right after the delimiter is not part of the text
  const size_t begin = pos_;
  for (;;) {
    if (eof()) return fail("unterminated string", open, multiline ? 3 : 1);
    const char c = s_[pos_];
    if (c == q) {
      if (!multiline) {
        content = {begin, pos_};
        ++pos_;
        return true;
      }
      // Three to five quotes close the string, the first ones being text.
      size_t run = 0;
      while (pos_ + run < s_.size() && s_[pos_ + run] == q) ++run;
      // One or two quotes are text and the loop goes on. A run of five is two quotes of text and
      // the closing three, so `"""a"""""` holds `a""`.
      const size_t text_quotes = run >= 3 ? run - 3 : run;
      if (run > 5) return fail("too many quotes at the end of a multi-line string", pos_, run);
      if (!raw) buf_.append(text_quotes, q);
      pos_ += run;
      if (run >= 3) {
        // Leaves out just the closing three, so a raw slice keeps the extra quotes that belong to
        // the text.
        content = {begin, pos_ - 3};
        return true;
      }
    } else if (c == '\\' && q == '"') {
      // Reached for basic strings only; in a literal one the backslash is an ordinary character.
      go_owned(raw, begin);
      if (multiline) {
        // A backslash at the end of a line drops the line break and the
        // whitespace that follows it.
        size_t p = pos_ + 1;
        while (is_ascii_blank(at(p))) ++p;
        // Blanks with no line break after them fall through to escape(), which refuses a backslash
        // before a blank.
        if (at(p) == '\n' || (at(p) == '\r' && at(p + 1) == '\n')) {
          pos_ = p;
          // Skips any number of blank lines as well, up to the next visible character or the end
          // of the text. Nothing is appended, so `a \` followed by an indented `b` on the next
          // line gives `a b`.
          while (!eof() && (is_ascii_blank(s_[pos_]) || s_[pos_] == '\n' ||
                            (s_[pos_] == '\r' && at(pos_ + 1) == '\n')))
            pos_ += s_[pos_] == '\r' ? 2 : 1;
          continue;
        }
      }
      if (!escape()) return false;
    } else if (!multiline && (c == '\n' || c == '\r')) {
      return fail("unterminated string", open);
    } else if (!string_char(raw, begin)) {
      return false;
    }
  }
}

NodeId Parser::new_node(Kind kind, uint8_t form, int depth, NodeId parent) {
  // This also bounds the recursion: arrays and inline tables create their node, one level deeper
  // than their parent, before they read what is inside.
  if (depth > kMaxDepth) return fail("recursion limit exceeded", pos_), kNoNode;
  const NodeId id = static_cast<NodeId>(doc_.nodes_.size());
  Node& n = doc_.nodes_.emplace_back(kind);
  n.form = form;
  n.depth = static_cast<uint16_t>(depth);
  n.parent = parent;
  if (kind == Kind::Array || kind == Kind::Table) {
    // Containers use `index` for their slot in children_, whereas a string with its own text uses
    // the same field for texts_.
    n.index = static_cast<uint32_t>(doc_.children_.size());
    doc_.children_.emplace_back();
  }
  return id;
}

NodeId Parser::find(NodeId table, std::string_view key) {
  const auto& entries = this->entries(table);
  // The same limit as in add_entry: up to 32 entries are scanned, and a larger table is sure to
  // have its index.
  if (entries.size() <= kLinearLookup) {
    for (const Entry& e : entries)
      if (e.key == key) return e.value;
    return kNoNode;
  }
  const auto& index = index_[table];
  auto it = index.find(key);
  return it == index.end() ? kNoNode : entries[it->second].value;
}

// Does not look for duplicates; callers settle that with find() first.
void Parser::add_entry(NodeId table, const KeySegment& key, NodeId value) {
  auto& entries = this->entries(table);
  entries.push_back({key.text, key.span, value});
  if (entries.size() > kLinearLookup) {
    // The 33rd entry finds the index empty and enters all 33 keys; each later one enters only
    // itself.
    auto& index = index_[table];
    if (index.empty())
      for (uint32_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
    else
      index.emplace(key.text, static_cast<uint32_t>(entries.size() - 1));
  }
}

NodeId Parser::new_table(NodeId parent, TableForm form, const KeySegment& key) {
  const NodeId id = new_node(Kind::Table, static_cast<uint8_t>(form), doc_.nodes_[parent].depth + 1, parent);
  if (id != kNoNode) add_entry(parent, key, id);
  return id;
}

// A parent segment of a header key: any table but an inline one, or the
// last table of an array of tables; created when missing.
NodeId Parser::descend_header(NodeId table, const KeySegment& key) {
  const NodeId id = find(table, key.text);
  if (id == kNoNode) return new_table(table, TableForm::Implicit, key);
  const Node& n = doc_.nodes_[id];
  if (n.kind == Kind::Table && n.table_form() != TableForm::Inline) return id;
  // The latest element is meant: after two `[[a]]` headers, `[a.b]` puts b in the second table.
  // The array is never empty here, since the header that makes it also adds a table.
  if (n.kind == Kind::Array && n.array_form() == ArrayForm::OfTables) return items(id).back();
  return duplicate(key), kNoNode;
}

// A parent segment of a dotted key: only tables that no header defined and
// that are not inline may be extended.
NodeId Parser::descend_dotted(NodeId table, const KeySegment& key) {
  const NodeId id = find(table, key.text);
  if (id == kNoNode) return new_table(table, TableForm::Dotted, key);
  const Node& n = doc_.nodes_[id];
  // After `[a.b]` and `[a]`, the line `b.c = 1` is refused as a duplicate of b, because b has its
  // own header.
  if (n.kind == Kind::Table && (n.table_form() == TableForm::Implicit || n.table_form() == TableForm::Dotted))
    return id;
  return duplicate(key), kNoNode;
}

std::expected<Document, Error> parse(std::string source) {
  Document doc;
  // Must come before the parser is made, which takes its view of the source in the constructor.
  doc.source_ = std::move(source);
  Parser parser(doc);
  if (!parser.run()) {
    Error e = parser.take_error();
    // The error takes over the source for its excerpt. Its span is a pair of offsets, so it still
    // fits the moved text, but the parser's view is no longer usable.
    e.set_input(std::move(doc.source_));
    return std::unexpected(std::move(e));
  }
  return doc;
}

}  // namespace kestro::toml
