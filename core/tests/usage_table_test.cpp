// The usage table: each distinct usage held once under one number, every
// usage handed back as it was interned, whether held whole or by its
// requirement beside its identifier's first usage.
#include "kestro/solve/usage_table.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/model/usage_match.hpp"

namespace kestro::solve::usage_table_test {

using model::DirectoryUsageG;
using model::InterchangeProjectUsage;
using model::KparPathUsageG;
using model::ResourceUsageG;
using resolve::UsageInContext;

namespace {

using Resource = ResourceUsageG<iri::Iri, semver::VersionReq>;

DependencyIdentifier::Target resource(const std::string& iri, const char* req,
                                      std::optional<std::filesystem::path> dir = std::nullopt) {
  Resource u{*iri::Iri::parse(iri), std::nullopt};
  if (req) u.version_constraint = *semver::VersionReq::parse(req);
  return {iri, UsageInContext{u, std::move(dir)}};
}

DependencyIdentifier::Target path_usage(InterchangeProjectUsage u) {
  std::string id = usage_identifier(u);
  return {std::move(id), UsageInContext{std::move(u), std::filesystem::path("/base")}};
}

const semver::VersionReq* constraint_of(const DependencyIdentifier::Target& t) {
  const auto* r = std::get_if<Resource>(&t.usage.usage);
  return r && r->version_constraint ? &*r->version_constraint : nullptr;
}

// Usages in the order they are first interned, every one unlike the
// others: the first of an identifier with a requirement or none, later ones
// differing in their requirement alone (partial versions, every operator,
// `*`, none), in more than that (a directory, a pre-release), and path
// usages.
std::vector<DependencyIdentifier::Target> distinct_usages() {
  return {
      resource("urn:kestro:a", "^1.2"),
      resource("urn:kestro:a", nullptr),
      resource("urn:kestro:a", ">=1.0.0, <=3.0.0"),
      resource("urn:kestro:a", ">1, <2.5"),
      resource("urn:kestro:a", "=1.2.3"),
      resource("urn:kestro:a", "~1.2.3"),
      resource("urn:kestro:a", "^0.0.3"),
      resource("urn:kestro:a", "1.*"),
      resource("urn:kestro:a", "*"),
      resource("urn:kestro:a", ">=1.0.0-beta.1"),
      resource("urn:kestro:a", "^1.2", "/elsewhere"),
      resource("urn:kestro:b", nullptr),
      resource("urn:kestro:b", "^1.2"),
      resource("urn:kestro:c", ">=2.0.0-rc.1, <3"),
      resource("urn:kestro:c", "<3"),
      path_usage(DirectoryUsageG<std::string>{"lib/x", "pub", "x"}),
      path_usage(KparPathUsageG<std::string>{"lib/x.kpar", "pub", "x"}),
      path_usage(DirectoryUsageG<std::string>{"lib/y", "pub", "x"}),
  };
}

TEST(UsageTable, HoldsEachDistinctUsageOnceAndHandsItBackAsInterned) {
  const auto usages = distinct_usages();
  UsageTable table;
  for (std::size_t i = 0; i < usages.size(); ++i) EXPECT_EQ(table.intern(usages[i]), i) << usages[i].usage.label();
  EXPECT_EQ(table.size(), usages.size());
  // Alike usages, given again in another order, are found under their
  // first number.
  for (std::size_t i = usages.size(); i-- > 0;) EXPECT_EQ(table.intern(usages[i]), i) << usages[i].usage.label();
  EXPECT_EQ(table.size(), usages.size());

  std::vector<std::string> texts;
  for (std::size_t i = 0; i < usages.size(); ++i) {
    const auto id = static_cast<UsageTable::Id>(i);
    const DependencyIdentifier::Target back = table[id];
    EXPECT_TRUE(same_usage(back, usages[i])) << usages[i].usage.label() << " came back as " << back.usage.label();
    EXPECT_EQ(back.usage.label(), usages[i].usage.label());

    const bool is_resource = std::holds_alternative<Resource>(usages[i].usage.usage);
    const semver::VersionReq* want = constraint_of(usages[i]);
    table.with_requirement(id, [&](bool resource, const semver::VersionReq* constraint) {
      EXPECT_EQ(resource, is_resource) << usages[i].usage.label();
      ASSERT_EQ(constraint != nullptr, want != nullptr) << usages[i].usage.label();
      if (want) {
        EXPECT_EQ(*constraint, *want) << usages[i].usage.label();
      }
    });

    // Identifier texts numbered in the order first held.
    auto at = std::find(texts.begin(), texts.end(), usages[i].identifier);
    if (at == texts.end()) at = texts.insert(at, usages[i].identifier);
    EXPECT_EQ(table.identifier_of(id), static_cast<std::uint32_t>(at - texts.begin())) << usages[i].identifier;
  }
}

TEST(UsageTable, ListsKeepTheirNumbersInOrder) {
  UsageTable table;
  const UsageTable::Id a = table.intern(resource("urn:kestro:a", "^1"));
  const UsageTable::Id b = table.intern(resource("urn:kestro:a", "^2"));
  const UsageTable::Id c = table.intern(resource("urn:kestro:c", nullptr));
  const std::vector<UsageTable::Id> first{b, a, c}, second{c};
  const UsageTable::List one = table.add_list(first);
  const UsageTable::List none = table.add_list({});
  const UsageTable::List two = table.add_list(second);
  const auto view = table.view(one);
  EXPECT_EQ(std::vector<UsageTable::Id>(view.begin(), view.end()), first);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(table.item(two, 0), c);
  EXPECT_EQ(table.item(one, 1), a);
}

}  // namespace
}  // namespace kestro::solve::usage_table_test
