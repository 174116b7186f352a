#include "kestro/utils/json_value.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>

#include "kestro/utils/error.hpp"

namespace kestro::json {

namespace {

bool is_container(const Value& value) {
  return std::holds_alternative<Array>(value.v) || std::holds_alternative<Object>(value.v);
}

// Moves the non-empty containers among `value`'s children to `pending`; what
// stays behind has no nested container left.
void take_nested(Value& value, std::vector<Value>& pending) {
  if (auto* array = std::get_if<Array>(&value.v)) {
    for (auto& item : *array)
      if (is_container(item)) pending.push_back(std::move(item));
  } else if (auto* object = std::get_if<Object>(&value.v)) {
    for (auto& member : object->members())
      if (is_container(member.second)) pending.push_back(std::move(member.second));
  }
}

bool has_nested(const Value& value) {
  if (const auto* array = std::get_if<Array>(&value.v)) {
    for (const auto& item : *array)
      if (is_container(item)) return true;
  } else if (const auto* object = std::get_if<Object>(&value.v)) {
    for (const auto& member : object->members())
      if (is_container(member.second)) return true;
  }
  return false;
}

}  // namespace

Value::~Value() {
  if (!has_nested(*this)) return;
  std::vector<Value> pending;
  take_nested(*this, pending);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    take_nested(next, pending);
  }
}

void Object::push_back(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

void Object::insert_or_assign(std::string key, Value value) {
  for (auto& m : members_) {
    if (m.first == key) {
      m.second = std::move(value);
      return;
    }
  }
  members_.emplace_back(std::move(key), std::move(value));
}

const Value* Object::find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

size_t Object::count(std::string_view key) const {
  size_t n = 0;
  for (const auto& m : members_) n += m.first == key;
  return n;
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

bool Value::operator==(const Value& other) const { return v == other.v; }

namespace {

// Objects up to this size find a repeated key by comparing with every member
// kept so far; larger ones through a hashed table.
constexpr size_t kLinearKeySearch = 16;

// Collapses the repeated keys of `members` in place, moving and never
// copying: each key stays at the position of its first occurrence and holds
// the value of its last. The table of larger objects is flat (positions of
// kept members in open addressing), so that a look-up costs a cache line or
// two however many members there are: objects come from untrusted documents
// and may hold very many.
void collapse_repeated_keys(std::vector<Object::Member>& members) {
  const size_t n = members.size();
  if (n < 2) return;
  size_t kept = 0;
  auto keep = [&](size_t i) {
    if (kept != i) members[kept] = std::move(members[i]);
    return kept++;
  };
  if (n <= kLinearKeySearch) {
    for (size_t i = 0; i < n; ++i) {
      size_t at = 0;
      while (at < kept && members[at].first != members[i].first) ++at;
      if (at < kept)
        members[at].second = std::move(members[i].second);
      else
        keep(i);
    }
  } else {
    if (n >= std::numeric_limits<std::uint32_t>::max() / 2) internal_error("an object with more members than its key table holds");
    // Slots hold a kept position plus one; zero is free. At most half full.
    std::vector<std::uint32_t> slots(std::bit_ceil(n * 2), 0);
    const size_t mask = slots.size() - 1;
    const std::hash<std::string_view> hash;
    for (size_t i = 0; i < n; ++i) {
      for (size_t s = hash(members[i].first) & mask;; s = (s + 1) & mask) {
        const std::uint32_t at = slots[s];
        if (at == 0) {
          slots[s] = static_cast<std::uint32_t>(keep(i) + 1);
          break;
        }
        if (members[at - 1].first == members[i].first) {
          members[at - 1].second = std::move(members[i].second);
          break;
        }
      }
    }
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
}

// The walk recurses once per level of nesting. Every value made from outside
// data is bounded: the reader stops at `kMaxDepth` levels, a value converted
// from Python objects at 256.
void normalize_in_place(Value& value) {
  if (auto* object = std::get_if<Object>(&value.v)) {
    collapse_repeated_keys(object->members());
    for (auto& member : object->members()) normalize_in_place(member.second);
  } else if (auto* array = std::get_if<Array>(&value.v)) {
    for (auto& item : *array) normalize_in_place(item);
  }
}

}  // namespace

Object normalized(const Object& object) { return normalized(Object(object)); }

Value normalized(const Value& value) { return normalized(Value(value)); }

Object normalized(Object&& object) {
  Value whole(std::move(object));
  normalize_in_place(whole);
  return std::move(std::get<Object>(whole.v));
}

Value normalized(Value&& value) {
  normalize_in_place(value);
  return std::move(value);
}

// `same_json` recurses once per level of nesting, bounded as above.
bool same_json(const Value& a, const Value& b) {
  if (const auto* oa = a.as_object()) {
    const auto* ob = b.as_object();
    if (ob == nullptr || oa->size() != ob->size()) return false;
    // Hashed, as in `normalized`: objects may hold very many members.
    std::unordered_map<std::string_view, const Value*> by_key;
    by_key.reserve(ob->size());
    for (const auto& [key, value] : ob->members()) by_key.emplace(key, &value);
    return std::all_of(oa->members().begin(), oa->members().end(), [&](const Object::Member& m) {
      auto other = by_key.find(m.first);
      return other != by_key.end() && same_json(m.second, *other->second);
    });
  }
  if (const auto* aa = a.as_array()) {
    const auto* ab = b.as_array();
    return ab != nullptr && std::equal(aa->begin(), aa->end(), ab->begin(), ab->end(), same_json);
  }
  return a == b;
}

}  // namespace kestro::json
