#include "kestro/model/usage.hpp"

#include "kestro/utils/json_reader.hpp"
#include "kestro/utils/json_writer.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::model {

namespace {

// The members the variants read, found in one pass over an object that holds
// each key once (an unknown usage may hold very many other keys).
struct UsageKeys {
  const json::Value* resource = nullptr;
  const json::Value* version_constraint = nullptr;
  const json::Value* dir = nullptr;
  const json::Value* kpar_path = nullptr;
  const json::Value* publisher = nullptr;
  const json::Value* name = nullptr;
};

UsageKeys usage_keys(const json::Object& o) {
  using namespace std::string_view_literals;  // compared by length first, no scan for the terminator
  UsageKeys keys;
  for (const auto& [key, value] : o.members()) {
    if (key == "resource"sv) keys.resource = &value;
    else if (key == "versionConstraint"sv) keys.version_constraint = &value;
    else if (key == "dir"sv) keys.dir = &value;
    else if (key == "kparPath"sv) keys.kpar_path = &value;
    else if (key == "publisher"sv) keys.publisher = &value;
    else if (key == "name"sv) keys.name = &value;
  }
  return keys;
}

// The text of `value`; clears `ok` when the key is absent or holds another
// kind of value.
const std::string* text_of(const json::Value* value, bool& ok) {
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) ok = false;
  return text;
}

std::optional<ResourceUsageRaw> as_resource(const UsageKeys& keys) {
  bool ok = true;
  const std::string* resource = text_of(keys.resource, ok);
  if (!ok) return std::nullopt;
  ResourceUsageRaw usage{*resource, std::nullopt};
  if (const json::Value* constraint = keys.version_constraint; constraint != nullptr && !constraint->is_null()) {
    const std::string* text = constraint->as_string();
    if (text == nullptr) return std::nullopt;
    usage.version_constraint = *text;
  }
  return usage;
}

template <typename U>
std::optional<U> as_path_usage(const UsageKeys& keys, const json::Value* path_value) {
  bool ok = true;
  const std::string* path = text_of(path_value, ok);
  const std::string* publisher = text_of(keys.publisher, ok);
  const std::string* name = text_of(keys.name, ok);
  if (!ok) return std::nullopt;
  return U{*path, *publisher, *name};
}

}  // namespace

json::Result<InterchangeProjectUsageRaw> deserialize_usage(const json::Value& value) {
  if (value.as_object() == nullptr) return std::unexpected(json::JsonError(kUsageMismatch));
  return deserialize_usage(json::Value(value));
}

json::Result<InterchangeProjectUsageRaw> deserialize_usage(json::Value&& value) {
  json::Object* o = std::get_if<json::Object>(&value.v);
  if (o == nullptr) return std::unexpected(json::JsonError(kUsageMismatch));
  // The variants judge the object as an unknown usage would keep it, repeated
  // keys collapsed to their last value, so that what is written reads back
  // as the same usage.
  json::Object kept = json::normalized(std::move(*o));
  const UsageKeys keys = usage_keys(kept);
  if (auto u = as_resource(keys)) return InterchangeProjectUsageRaw(std::move(*u));
  if (auto u = as_path_usage<DirectoryUsageRaw>(keys, keys.dir)) return InterchangeProjectUsageRaw(std::move(*u));
  if (auto u = as_path_usage<KparPathUsageRaw>(keys, keys.kpar_path)) return InterchangeProjectUsageRaw(std::move(*u));
  return InterchangeProjectUsageRaw(UnknownUsage{std::move(kept)});
}

json::Result<std::vector<InterchangeProjectUsageRaw>> deserialize_usage_list(json::Reader& reader) {
  std::vector<InterchangeProjectUsageRaw> usages;
  auto r = json::read_seq(reader, "a sequence", [&](json::Reader& rd) -> json::Result<void> {
    // Counted first: an unknown usage may hold very many members.
    auto value = rd.read_value(json::count_members(rd));
    if (!value) return std::unexpected(value.error());
    auto usage = deserialize_usage(std::move(*value));
    if (!usage) return std::unexpected(usage.error());
    usages.push_back(std::move(*usage));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return usages;
}

void serialize_usage(const InterchangeProjectUsageRaw& usage, json::Writer& w) {
  struct Visitor {
    json::Writer& w;
    void operator()(const ResourceUsageRaw& u) {
      w.begin_object();
      w.member("resource", u.resource);
      if (u.version_constraint) w.member("versionConstraint", *u.version_constraint);
      w.end_object();
    }
    void operator()(const DirectoryUsageRaw& u) {
      w.begin_object();
      w.member("dir", u.dir);
      w.member("publisher", u.publisher);
      w.member("name", u.name);
      w.end_object();
    }
    void operator()(const KparPathUsageRaw& u) {
      w.begin_object();
      w.member("kparPath", u.kpar_path);
      w.member("publisher", u.publisher);
      w.member("name", u.name);
      w.end_object();
    }
    void operator()(const UnknownUsage& u) { w.value(json::Value(u.object)); }
  };
  std::visit(Visitor{w}, usage);
}

std::string describe_usage_keys(const json::Object& object) {
  if (object.empty()) return "no keys";
  std::string text;
  for (const auto& [key, value] : object.members()) {
    if (!text.empty()) text += ", ";
    // A key of the project's record, shown escaped as every outside text.
    text += '`';
    text += escape_controls(key);
    text += '`';
  }
  return text;
}

}  // namespace kestro::model
