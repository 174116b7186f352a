// The sequential resolver over simple inner resolvers, and the debug lines
// the consumers of outcomes write.
#include "kestro/resolve/sequential.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro/resolve/index_resolver.hpp"
#include "resolve_test_support.hpp"
#include "support/loopback_index.hpp"

namespace kestro::resolve::sequential_resolver_test {

using auth::AuthPolicy;
using model::ResourceUsageG;
using remote::IndexEnvError;
using remote::IndexEnvironment;

namespace {

using Outcome = ResolutionOutcome<std::string>;
using Result = std::expected<Outcome, std::string>;

// Hands out copies of a fixed list, front to back, as the candidates of a resolved answer.
class ListSequence : public ItemSequence<std::string> {
 public:
  explicit ListSequence(std::vector<std::string> items) : items_(std::move(items)) {}
  std::optional<std::string> next() override {
    // At the end `at_` stays where it is, so further pulls keep returning `nullopt`. `answer_of`
    // pulls once more after the end to check that the merged sequence behaves the same way.
    if (at_ == items_.size()) return std::nullopt;
    return items_[at_++];
  }

 private:
  std::vector<std::string> items_;
  // Index of the next item to hand out, from 0 up to `items_.size()`, which means the end.
  std::size_t at_ = 0;
};

// One inner answer, written as: "R:a,b" resolved with items a and b ("R:"
// none), "U:why" unsupported, "N:why" not found, "X:why" unresolvable,
// "E:what" an error.

class FixedResolver : public Resolver<std::string, std::string> {
 public:
  // The counter is held by reference and shared by the resolvers of one case, so it has to outlive
  // them.
  FixedResolver(std::string spec, int& asked) : spec_(std::move(spec)), asked_(asked) {}
  Result resolve(const UsageInContext&) override {
    // Counted before the answer is chosen, so a resolver that returns an error counts as asked
    // too.
    ++asked_;
    // The spec needs its letter and colon: the payload starts at index 2, and for `R:` it is
    // empty. A letter other than E, U, N or X falls through to the resolved answer.
    const char kind = spec_[0];
    std::string rest = spec_.substr(2);
    if (kind == 'E') return std::unexpected(rest);
    if (kind == 'U') return Outcome{Outcome::UnsupportedUsageType{rest}};
    if (kind == 'N') return Outcome{Outcome::NotFound{rest}};
    if (kind == 'X') return Outcome{Outcome::Unresolvable{rest}};
    std::vector<std::string> items;
    // For `a,b` the first pass takes `a` and sets `start` to 2; the second finds no comma, uses
    // the end at 3, takes `b` and sets `start` to 4, which ends the loop. An empty payload skips
    // the loop and gives a resolved answer without items, which is not the same as not found.
    for (std::size_t start = 0; start < rest.size();) {
      std::size_t comma = rest.find(',', start);
      if (comma == std::string::npos) comma = rest.size();
      items.push_back(rest.substr(start, comma - start));
      start = comma + 1;
    }
    return Outcome{Outcome::Resolved{std::make_unique<ListSequence>(std::move(items))}};
  }

 private:
  std::string spec_;
  int& asked_;
};

// The usage names `urn:x` without a version requirement. The fixed resolvers ignore it, but the
// report test expects this IRI in its log lines.
UsageInContext usage() {
  return UsageInContext{ResourceUsageG<iri::Iri, semver::VersionReq>{*iri::Iri::parse("urn:x"), std::nullopt},
                        std::nullopt};
}

// The merged answer as text: "items: a b" or "unsupported: ..." and so on,
// or "error: ...".
std::string answer_of(const std::vector<std::string>& specs, int& asked) {
  // Builds one inner resolver for each spec, in the order given, since that order decides how
  // items and reasons are merged.
  std::vector<std::unique_ptr<Resolver<std::string, std::string>>> inner;
  for (const std::string& s : specs) inner.push_back(std::make_unique<FixedResolver>(s, asked));
  SequentialResolver<std::string, std::string> resolver(std::move(inner));
  Result r = resolver.resolve(usage());
  // An error has no outcome to look into, so it is handled before the variant is read.
  if (!r) return "error: " + r.error();
  if (auto* found = std::get_if<Outcome::Resolved>(&r->value)) {
    std::string out = "items:";
    while (auto item = found->candidates->next()) out += " " + *item;
    // Pulling again after the end stays at the end.
    if (found->candidates->next()) out += " (pulled past the end)";
    return out;
  }
  // Indexed by the position of the alternative in the outcome's variant: 1 unsupported, 2 not
  // found, 3 unresolvable. Slot 0 is the resolved case, which has already returned. Reordering the
  // alternatives would mislabel the answers.
  static constexpr const char* kNames[] = {"", "unsupported: ", "not found: ", "unresolvable: "};
  return kNames[r->value.index()] + *r->reason();
}

TEST(SequentialResolver, MergesAnswersInListOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> inner;
    std::string answer;
  };
  // One resolved answer is enough to resolve, and the reasons of the others are then dropped.
  // Without one, the result is unsupported if all inner resolvers said so, which includes having
  // none, and unresolvable otherwise, even when all of them said not found. An error beats a
  // resolved answer that came before it. Reasons are listed in order as quoted, escaped strings.
  const Case cases[] = {
      {"no inner resolvers", {}, "unsupported: []"},
      {"all unsupported", {"U:a", "U:b \"q\"\n"}, "unsupported: [\"a\", \"b \\\"q\\\"\\n\"]"},
      {"not found among unsupported", {"U:a", "N:b", "U:c"}, "unresolvable: [\"a\", \"b\", \"c\"]"},
      {"unresolvable alone", {"X:bad"}, "unresolvable: [\"bad\"]"},
      {"two not found", {"N:environment does not contain this project", "N:environment does not contain this project"},
       "unresolvable: [\"environment does not contain this project\", \"environment does not contain this project\"]"},
      {"first resolved wins over not found", {"R:a,b", "N:gone"}, "items: a b"},
      {"resolved after not found", {"N:gone", "R:a"}, "items: a"},
      {"an empty resolved sequence still resolves", {"N:gone", "R:"}, "items:"},
      {"sequences merged in list order", {"R:1.0,2.0", "U:no", "R:1.0"}, "items: 1.0 2.0 1.0"},
      {"an error in the second of three", {"R:a", "E:index down", "R:c"}, "error: index down"},
      {"the earlier of two errors", {"N:x", "E:first", "E:second"}, "error: first"},
  };
  for (const Case& c : cases) {
    // Starts again at 0 for each case, so that it can be compared with that case's number of
    // resolvers.
    int asked = 0;
    EXPECT_EQ(answer_of(c.inner, asked), c.answer) << c.what;
    // Every inner resolver is asked, whatever the others answer.
    EXPECT_EQ(asked, static_cast<int>(c.inner.size())) << c.what;
  }
}

// Index resolvers over two loopback indexes, as the index stage asks them.
TEST(SequentialResolver, IndexStageMergesIndexesInListOrder) {
  using testing::entry;
  using testing::versions;
  using IndexOutcome = ResolutionOutcome<IndexCandidateItem>;
  // A list with the single version 1.0.0. Giving it to both indexes shows that equal versions are
  // kept once per index and not merged into one.
  const std::string one = versions({entry("1.0.0")});
  struct Case {
    const char* name;
    std::optional<std::string> first, second;  // each index's list; none: 404
    std::string answer;  // items as version@index, {U}: the first index's list URL
  };
  // In the last case the first index lists 1.0.0 twice. That fails the whole stage when it is
  // resolved, before an item is pulled, although the second index has a good list.
  const Case cases[] = {
      {"two indexes with one version", one, one, "items: 1.0.0@1 1.0.0@2"},
      {"first index without the project", std::nullopt, versions({entry("2.0.0"), entry("1.0.0")}),
       "items: 2.0.0@2 1.0.0@2"},
      {"neither index with the project", std::nullopt, std::nullopt,
       "unresolvable: [\"environment does not contain this project\", \"environment does not contain this "
       "project\"]"},
      {"a broken first index fails the stage", versions({entry("1.0.0"), entry("1.0.0")}), one,
       "error: versions.json at `{U}` lists version `1.0.0` more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New indexes for each case, so routes and recorded requests do not carry over. An index
    // without a list gets no route and answers 404, which the resolver reports as a missing
    // project and not as an error.
    testing::Index first, second;
    if (c.first) first.route("/idx/acme/widgets/versions.json", testing::Reply::ok(*c.first));
    if (c.second) second.route("/idx/acme/widgets/versions.json", testing::Reply::ok(*c.second));
    std::vector<std::unique_ptr<Resolver<IndexCandidateItem, IndexEnvError>>> inner;
    for (const testing::Index* index : {&first, &second})
      inner.push_back(
          std::make_unique<EnvResolver>(IndexEnvironment(index->location(), http::Client(), AuthPolicy())));
    // The list order is first, then second, and the expected texts rely on it: `@1` items come
    // before `@2` items.
    SequentialResolver<IndexCandidateItem, IndexEnvError> stage(std::move(inner));
    auto result = stage.resolve(resource_usage("pkg:kestro/acme/widgets"));
    std::string answer;
    if (!result) {
      answer = "error: " + result.error().message();
    } else if (auto* found = std::get_if<IndexOutcome::Resolved>(&result->value)) {
      answer = "items:";
      while (auto item = found->candidates->next()) {
        // Two layers: the outer optional says whether there is another item, the inner value
        // whether that item could be read. A failed item stops the test, so `(*item)->` below has
        // a candidate to work on.
        ASSERT_TRUE(*item) << item->error().message();
        // The version alone can't tell which index an item came from, as both may list it, so the
        // start of its archive URL decides. Whatever does not start with the first index's URL
        // counts as the second's.
        const bool from_first = (*item)->archive().url().href().starts_with(first.url());
        answer += " " + (*item)->version()->value() + (from_first ? "@1" : "@2");
      }
    } else {
      // Index 3 is the unresolvable alternative. No case expects `other: `, so an unsupported or
      // not found outcome fails the comparison below with its reason shown.
      answer = (result->value.index() == 3 ? "unresolvable: " : "other: ") + *result->reason();
    }
    // The list URL is known only once the index exists, so the table holds `{U}` and the URL is
    // filled in here.
    EXPECT_EQ(answer, testing::replace_all(c.answer, "{U}", first.url("acme/widgets/versions.json")));
    // Both indexes are asked, whatever the first answers.
    EXPECT_FALSE(second.targets().empty());
  }
}

// Each consumer words the three unresolved outcomes in its own way, and the log target varies with
// the consumer too. The table pins both, with `r` as the reason, so changing a message means
// changing its row.
TEST(OutcomeReport, DebugLinesPerConsumer) {
  struct Case {
    OutcomeConsumer consumer;
    // Position in the outcome's variant, numbered as in `kNames` above: 1 unsupported, 2 not
    // found, 3 unresolvable.
    std::size_t variant;
    const char* target;
    const char* text;  // nullptr: nothing is logged
  };
  using C = OutcomeConsumer;
  const Case cases[] = {
      {C::File, 1, "kestro_core::resolve::combined", "file resolver does not support usage type of IRI `urn:x`: r"},
      {C::File, 2, "kestro_core::resolve::combined", "file resolver did not find the project: r"},
      {C::File, 3, "", nullptr},
      {C::Local, 1, "kestro_core::resolve::combined", "local resolver does not support usage type of IRI `urn:x`: r"},
      {C::Local, 2, "kestro_core::resolve::combined", "local resolver did not find IRI `urn:x`: r"},
      {C::Local, 3, "kestro_core::resolve::combined", "local resolver rejected IRI `urn:x`: r"},
      {C::Http, 1, "kestro_core::resolve::remote", "HTTP resolver rejected usage IRI `urn:x`: r"},
      {C::Http, 2, "kestro_core::resolve::remote", "HTTP resolver did not find usage IRI `urn:x`: r"},
      {C::Http, 3, "kestro_core::resolve::remote", "HTTP resolver refused to resolve usage IRI `urn:x`: r"},
      {C::Git, 1, "kestro_core::resolve::remote", "git resolver rejected usage IRI `urn:x`: r"},
      {C::Git, 2, "kestro_core::resolve::remote", "git resolver did not find usage IRI `urn:x`: r"},
      {C::Git, 3, "kestro_core::resolve::remote", "git resolver refused to resolve usage IRI `urn:x`: r"},
      {C::Remote, 1, "kestro_core::resolve::combined", "remote resolver rejected IRI `urn:x`: r"},
      {C::Remote, 2, "kestro_core::resolve::combined", "remote resolver unable to resolve IRI `urn:x`: r"},
      {C::Remote, 3, "kestro_core::resolve::combined", "remote resolver rejected IRI `urn:x`: r"},
      {C::Index, 1, "kestro_core::resolve::combined", "index resolver rejected IRI `urn:x`: r"},
      {C::Index, 2, "kestro_core::resolve::combined", "index resolver unable to resolve IRI `urn:x`: r"},
      {C::Index, 3, "kestro_core::resolve::combined", "index resolver unable to resolve IRI `urn:x`: r"},
      {C::Priority, 1, "kestro_core::resolve::priority", "higher priority resolver rejected usage IRI `urn:x`: r"},
      {C::Priority, 2, "kestro_core::resolve::priority", "higher priority resolver did not find usage IRI `urn:x`: r"},
      {C::Priority, 3, "kestro_core::resolve::priority", "cannot resolve usage IRI `urn:x`: r"},
  };
  for (const Case& c : cases) {
    auto report = outcome_report(c.consumer, usage(), c.variant, "r");
    // Only the unresolvable outcome of the file consumer takes this branch. There is no report to
    // read then, so the target and text checks are skipped.
    if (!c.text) {
      EXPECT_FALSE(report) << c.variant;
      continue;
    }
    ASSERT_TRUE(report) << c.text;
    EXPECT_EQ(report->target, c.target) << c.text;
    EXPECT_EQ(report->text, c.text);
  }
  // A resolved outcome is not reported.
  Outcome resolved{Outcome::Resolved{std::make_unique<ListSequence>(std::vector<std::string>{})}};
  // Uses the overload that takes the outcome itself and finds variant and reason on its own. The
  // sequence is empty, which shows that being resolved is what counts, not having items.
  EXPECT_FALSE(outcome_report(OutcomeConsumer::Index, usage(), resolved));
  // The file consumer's unresolvable outcome, which logs nothing in the table, has its wording
  // here: it says that no other sources will be tried.
  EXPECT_EQ(file_refusal_reason("r"), "file resolver refused to resolve the project, no other sources will be tried: r");
}

}  // namespace
}  // namespace kestro::resolve::sequential_resolver_test
