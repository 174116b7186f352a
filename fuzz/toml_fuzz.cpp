// The TOML reader on any bytes. A parsed, unedited document prints its own
// bytes exactly. Each value under the root as an owned tree, written in
// inline form under its key and parsed again, gives the same tree (compared
// through their text, so that a NaN equals itself). Every child's parent
// link names the container that lists it, and a value's key path is the keys
// of the entries on its way up.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "kestro/utils/toml_parser.hpp"
#include "kestro/utils/toml_value.hpp"
#include "kestro/utils/toml_write.hpp"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto doc = toml::parse(std::string(text));
  if (!doc) {
    (void)doc.error().message();
    return 0;
  }
  KESTRO_FUZZ_CHECK(doc->to_string() == text);

  // Each value's key in the table that holds it, found in one pass over the
  // containers: the checks stay linear in the document's size.
  const size_t count = doc->node_count();
  std::vector<const std::string*> key_of(count, nullptr);
  for (toml::NodeId id = 0; id < count; ++id) {
    for (const toml::Entry& e : doc->entries(id)) {
      KESTRO_FUZZ_CHECK(doc->node(e.value).parent == id);
      key_of[e.value] = &e.key;
    }
    for (const toml::NodeId item : doc->items(id)) KESTRO_FUZZ_CHECK(doc->node(item).parent == id);
  }
  // key_path searches the entries of every table above the value, so a
  // spread sample of the values is checked, not each of them.
  const size_t stride = std::max<size_t>(1, count / 64);
  std::vector<std::string> keys;
  for (toml::NodeId id = 0; id < count; id += stride) {
    keys.clear();
    for (toml::NodeId at = id; doc->node(at).parent != toml::kNoNode; at = doc->node(at).parent)
      if (key_of[at] != nullptr) keys.push_back(*key_of[at]);
    std::ranges::reverse(keys);
    KESTRO_FUZZ_CHECK(doc->key_path(id) == keys);
  }

  // Each entry of the root alone, so that the written form nests no deeper
  // than the document did.
  for (const toml::Entry& entry : doc->entries(doc->root())) {
    auto tree = toml::to_value(*doc, entry.value);
    if (!tree) continue;
    const std::string inline_text = toml::write_inline(*tree);
    auto again = toml::parse(toml::write_key(entry.key) + " = " + inline_text + "\n");
    KESTRO_FUZZ_CHECK(again.has_value());
    auto tree_again = toml::to_value(*again, again->get(again->root(), entry.key));
    KESTRO_FUZZ_CHECK(tree_again.has_value());
    KESTRO_FUZZ_CHECK(toml::write_inline(*tree_again) == inline_text);
  }
  return 0;
}
