// The HTTP resolver's answers and the candidates it hands out; no request is
// ever made by resolving.
#include "kestro/resolve/http_resolver.hpp"

#include <gtest/gtest.h>

namespace kestro::resolve::http_resolver_test {

using auth::AuthPolicy;
using model::DirectoryUsageG;
using model::KparPathUsageG;
using model::ResourceUsageG;
using remote::HttpProject;

namespace {

UsageInContext resource(const std::string& iri) {
  auto parsed = iri::Iri::parse(iri);
  EXPECT_TRUE(parsed) << iri;
  return UsageInContext{ResourceUsageG<iri::Iri, semver::VersionReq>{*parsed, std::nullopt}, std::nullopt};
}

HttpResolver resolver(bool allow_slash_rewrite) { return HttpResolver(http::Client(), AuthPolicy(), allow_slash_rewrite); }

// A candidate as "tree <base URL>" or "kpar <archive URL>".
std::string candidate_text(const HttpProject& candidate) {
  if (const auto* src = std::get_if<HttpProject::Src>(&candidate.kind)) return "tree " + src->project.base_url().href();
  // Anything that is not a `Src` is taken to be a `Kpar`; `std::get` throws on another kind, so a
  // new kind needs its own branch here.
  return "kpar " + std::get<HttpProject::Kpar>(candidate.kind).project->url().href();
}

// The answer as text: "resolved:" and the candidates in their order, or the
// variant's reason.
std::string answer_of(HttpResolver& r, const UsageInContext& usage) {
  auto outcome = r.resolve(usage);
  if (!outcome) return "error: " + outcome.error().message();
  if (auto* found = std::get_if<ResolutionOutcome<HttpProject>::Resolved>(&outcome->value)) {
    // Reading the candidates uses the sequence up, so an outcome can be rendered this way only
    // once.
    std::string out = "resolved:";
    while (auto candidate = found->candidates->next()) out += " " + candidate_text(*candidate);
    return out;
  }
  // Indexed by the variant's position, so the entries must keep the order of its alternatives; the
  // first is blank because a resolved outcome has already returned above.
  static constexpr const char* kNames[] = {"", "unsupported: ", "not found: ", "unresolvable: "};
  return kNames[outcome->value.index()] + *outcome->reason();
}

TEST(HttpResolver, Answers) {
  struct Case {
    UsageInContext usage;
    bool rewrite;
    std::string answer;
  };
  // With rewriting on, a URL gives a tree with the path's final slash and then an archive without
  // it, the query kept: `/p?ref=main` gives `/p/?ref=main`, then `/p?ref=main`. The root path
  // keeps its slash in both. With rewriting off, the slash alone picks the one candidate.
  const Case cases[] = {
      {{DirectoryUsageG<std::string>{"lib", "pub", "name"}, std::nullopt}, true, "unsupported: not a url/resource usage"},
      {{KparPathUsageG<std::string>{"lib.kpar", "pub", "name"}, std::nullopt}, true,
       "unsupported: not a url/resource usage"},
      {resource("urn:kestro:x"), true, "unsupported: not an http(s) URL"},
      {resource("ftp://host.example/p/"), true, "unsupported: not an http(s) URL"},
      {resource("http://host.example:99999/p/"), true, "unresolvable: invalid http(s) URL: invalid port number"},
      {resource("https://host.example"), true, "resolved: tree https://host.example/ kpar https://host.example/"},
      {resource("HTTPS://Host.Example:443/p/"), true, "resolved: tree https://host.example/p/ kpar https://host.example/p"},
      {resource("http://host.example/p/?ref=main"), false, "resolved: tree http://host.example/p/?ref=main"},
      {resource("http://host.example/p?ref=main"), true,
       "resolved: tree http://host.example/p/?ref=main kpar http://host.example/p?ref=main"},
      {resource("http://host.example/p"), false, "resolved: kpar http://host.example/p"},
  };
  for (const Case& c : cases) {
    HttpResolver r = resolver(c.rewrite);
    EXPECT_EQ(answer_of(r, c.usage), c.answer) << c.usage.label();
  }
}

// Both outcomes are held before either is read, so draining the first would show up in the second
// if they shared a position.
TEST(HttpResolver, EachAnswerIsAnIndependentSequence) {
  HttpResolver r = resolver(true);
  auto usage = resource("http://host.example/p/");
  auto first = r.resolve(usage).value();
  auto second = r.resolve(usage).value();
  auto& a = std::get<ResolutionOutcome<HttpProject>::Resolved>(first.value).candidates;
  auto& b = std::get<ResolutionOutcome<HttpProject>::Resolved>(second.value).candidates;
  EXPECT_TRUE(a->next());
  EXPECT_TRUE(a->next());
  EXPECT_FALSE(a->next());
  // Asking again past the end must stay empty, not start over.
  EXPECT_FALSE(a->next());
  EXPECT_TRUE(b->next());
}

}  // namespace
}  // namespace kestro::resolve::http_resolver_test
