// The TOML document's structural edits on any document. The first four
// bytes choose the edit (set an entry, remove a table, append a table to a
// top-level array of tables), the table, the value and the key; the rest is
// the document. The edited text parses, and its tree is the original tree
// with just that edit made: tables compared without regard to key order
// (a new key line stands after the table's other key lines, before its
// sub-tables), scalars through their text.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "kestro/utils/toml_parser.hpp"
#include "kestro/utils/toml_value.hpp"
#include "kestro/utils/toml_write.hpp"

using namespace kestro;
using toml::NodeId;
using toml::Value;

namespace {

// Values written inline, the first in the layout the configuration edits use.
constexpr std::string_view kValues[] = {
    "[\n    \"pkg:kestro/acme/lib\",\n]",
    "[\n    { src_path = \"../lib\" },\n]",
    "{ editable = \".\" }",
    "\"text\"",
    "42",
    "[]",
};
constexpr std::string_view kKeys[] = {"sources", "identifiers", "project", "a", "b.c", "", "x y", "\xc3\xa9"};

// One step from a container to an element: an array position or a key.
using Step = std::variant<size_t, std::string>;

std::vector<Step> path_of(const toml::Document& doc, NodeId id) {
  std::vector<Step> steps;
  for (NodeId child = id, parent = doc.node(id).parent; parent != toml::kNoNode;
       child = parent, parent = doc.node(parent).parent) {
    if (doc.node(parent).kind == toml::Kind::Array) {
      const auto items = doc.items(parent);
      steps.emplace_back(static_cast<size_t>(std::ranges::find(items, child) - items.begin()));
    } else {
      for (const toml::Entry& e : doc.entries(parent))
        if (e.value == child) steps.emplace_back(e.key);
    }
  }
  std::ranges::reverse(steps);
  return steps;
}

Value* step_into(Value& v, const Step& step) {
  if (const size_t* i = std::get_if<size_t>(&step)) return &(*v.as_array())[*i];
  for (Value::Member& m : *v.as_table())
    if (m.key == std::get<std::string>(step)) return &m.value;
  return nullptr;
}

Value* at_path(Value& root, std::span<const Step> steps) {
  Value* v = &root;
  for (const Step& s : steps) {
    v = step_into(*v, s);
    KESTRO_FUZZ_CHECK(v != nullptr);
  }
  return v;
}

void erase_step(Value& container, const Step& step) {
  if (const size_t* i = std::get_if<size_t>(&step)) {
    container.as_array()->erase(container.as_array()->begin() + static_cast<std::ptrdiff_t>(*i));
    return;
  }
  std::erase_if(*container.as_table(), [&](const Value::Member& m) { return m.key == std::get<std::string>(step); });
}

// The same tree, tables in any key order. Bounded by the nesting limit.
bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (const auto* t = a.as_table()) {
    const auto& others = *b.as_table();
    if (t->size() != others.size()) return false;
    // Looked up by hash: a wide table compares in linear time.
    std::unordered_map<std::string_view, const Value*> by_key;
    by_key.reserve(others.size());
    for (const Value::Member& m : others) by_key.emplace(m.key, &m.value);
    for (const Value::Member& m : *t) {
      const auto other = by_key.find(m.key);
      if (other == by_key.end() || !same(m.value, *other->second)) return false;
    }
    return true;
  }
  if (const auto* items = a.as_array()) {
    const auto& others = *b.as_array();
    if (items->size() != others.size()) return false;
    for (size_t i = 0; i < items->size(); ++i)
      if (!same((*items)[i], others[i])) return false;
    return true;
  }
  return toml::write_inline(a) == toml::write_inline(b);
}

Value parse_value(std::string_view text) {
  auto doc = toml::parse("v = " + std::string(text) + "\n");
  KESTRO_FUZZ_CHECK(doc.has_value());
  auto v = toml::to_value(*doc, doc->get(doc->root(), "v"));
  KESTRO_FUZZ_CHECK(v.has_value());
  return std::move(*v);
}

// Whether a table or array of tables that no statement of its own makes
// lives only through what is inside it.
bool made_by_contents(const toml::Node& n) {
  if (n.kind == toml::Kind::Array) return n.array_form() == toml::ArrayForm::OfTables;
  return n.table_form() == toml::TableForm::Implicit || n.table_form() == toml::TableForm::Dotted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t op = data[0] % 3, table_choice = data[1], value_choice = data[2], key_choice = data[3];
  auto doc = toml::parse(std::string(fuzz::as_text(data + 4, size - 4)));
  if (!doc) return 0;
  auto tree = toml::to_value(*doc, doc->root());
  if (!tree) return 0;
  Value expected = std::move(*tree);

  // The root and the tables opened by headers.
  std::vector<NodeId> tables;
  for (NodeId id = 0; id < doc->node_count(); ++id) {
    const toml::Node& n = doc->node(id);
    if (n.kind == toml::Kind::Table &&
        (n.table_form() == toml::TableForm::Root || n.table_form() == toml::TableForm::Header))
      tables.push_back(id);
  }
  const NodeId table = tables[table_choice % tables.size()];
  const std::string_view value_text = kValues[value_choice % std::size(kValues)];
  std::string key(kKeys[key_choice % std::size(kKeys)]);
  const auto entries = doc->entries(table);
  if (key_choice >= 128 && !entries.empty()) key = entries[key_choice % entries.size()].key;

  if (op == 0) {
    // A value nested two deep under a table at the nesting limit makes a
    // document the reader refuses, rightly.
    if (doc->node(table).depth + 4 > toml::kMaxDepth) return 0;
    doc->set_entry(table, key, value_text);
    at_path(expected, path_of(*doc, table))->set(key, parse_value(value_text));
  } else if (op == 1) {
    if (table == doc->root()) return 0;
    doc->remove_table(table);
    // The table goes, and with it the containers that only it made.
    NodeId gone = table;
    for (;;) {
      const NodeId parent = doc->node(gone).parent;
      const auto steps = path_of(*doc, gone);
      Value* container = at_path(expected, std::span(steps).first(steps.size() - 1));
      erase_step(*container, steps.back());
      const bool empty = container->as_array() ? container->as_array()->empty() : container->as_table()->empty();
      if (!empty || parent == doc->root() || !made_by_contents(doc->node(parent))) break;
      gone = parent;
    }
  } else {
    const NodeId existing = doc->get(doc->root(), key);
    if (existing != toml::kNoNode && !(doc->node(existing).kind == toml::Kind::Array &&
                                       doc->node(existing).array_form() == toml::ArrayForm::OfTables))
      return 0;
    const std::pair<std::string, std::string> members[] = {{"identifiers", std::string(kValues[0])},
                                                           {"sources", std::string(value_text)}};
    doc->append_array_table(key, members);
    Value element = Value::table();
    for (const auto& [k, v] : members) element.set(k, parse_value(v));
    if (const Value* arr = expected.find(key)) {
      Value grown = *arr;
      grown.as_array()->push_back(std::move(element));
      expected.set(key, std::move(grown));
    } else {
      expected.set(key, Value::array({std::move(element)}));
    }
  }

  const std::string edited = doc->to_string();
  auto again = toml::parse(edited);
  if (!again) std::fprintf(stderr, "edited text does not parse:\n%s\n%s\n", edited.c_str(), again.error().message().c_str());
  KESTRO_FUZZ_CHECK(again.has_value());
  auto edited_tree = toml::to_value(*again, again->root());
  KESTRO_FUZZ_CHECK(edited_tree.has_value());
  if (!same(expected, *edited_tree)) std::fprintf(stderr, "edited text:\n%s\n", edited.c_str());
  KESTRO_FUZZ_CHECK(same(expected, *edited_tree));
  return 0;
}
