// What is made of a derivation tree after a failed solve: the tree with its
// no-version facts folded into their neighbours, and the numbered text
// report that explains it step by step.
#pragma once

#include "kestro/solve/namespace.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/solve/pubgrub.hpp"

namespace kestro::solve::pubgrub {

// Where a derived node has as one cause the fact that no version of X lies
// in S, the other cause (folded the same way) takes the node's place; when
// that cause is a dependency fact, its set on the side that names X is
// widened by S. A node whose other cause is itself an external fact of
// another kind stays as it is. A node met through two derivations is
// folded once for each. The tree is walked from a stack of its own, not by
// recursion: it is as deep as the run had conflicts.
template <typename P, typename V, typename S>
DerivationTree<P, V, S> collapse_no_versions(const DerivationTree<P, V, S>& tree) {
  using Tree = DerivationTree<P, V, S>;
  using Derived = typename Tree::Derived;
  using NoVersions = typename Tree::NoVersions;
  // The node that takes `t`'s place: past every derived node with a
  // no-version cause whose other cause is derived.
  const auto in_place_of = [](const Tree* t) {
    while (const auto* d = std::get_if<Derived>(&t->node)) {
      const bool first_none = std::holds_alternative<NoVersions>(d->cause1->node);
      if (!first_none && !std::holds_alternative<NoVersions>(d->cause2->node)) break;
      const Tree& other = first_none ? *d->cause2 : *d->cause1;
      if (!std::holds_alternative<Derived>(other.node)) break;
      t = &other;
    }
    return t;
  };
  // The fold of such a node when it needs none of its causes folded: an
  // external fact, or a derived node with a no-version cause.
  const auto folded_alone = [](const Tree& t) -> std::optional<Tree> {
    const auto* derived = std::get_if<Derived>(&t.node);
    if (!derived) return t;
    const auto* first_none = std::get_if<NoVersions>(&derived->cause1->node);
    const auto* second_none = std::get_if<NoVersions>(&derived->cause2->node);
    if (!first_none && !second_none) return std::nullopt;
    const auto* none = first_none ? first_none : second_none;
    const Tree& other = first_none ? *derived->cause2 : *derived->cause1;
    if (const auto* dep = std::get_if<typename Tree::FromDependencyOf>(&other.node)) {
      auto widened = *dep;
      if (widened.package == none->package) widened.set = widened.set.union_with(none->set);
      if (widened.dependency == none->package) widened.dependency_set = widened.dependency_set.union_with(none->set);
      return Tree{std::move(widened)};
    }
    return t;
  };
  // Derived nodes whose causes are being folded, first cause first.
  struct Frame {
    const Tree* node;
    std::shared_ptr<const Tree> folded[2] = {};
    int done = 0;
  };
  std::vector<Frame> stack;
  std::optional<Tree> value;  // the fold of the node finished last
  const Tree* next = &tree;
  while (true) {
    if (next) {
      const Tree* t = in_place_of(next);
      next = nullptr;
      value = folded_alone(*t);
      if (!value) {
        stack.push_back(Frame{t});
        next = std::get<Derived>(t->node).cause1.get();
        continue;
      }
    }
    if (stack.empty()) return std::move(*value);
    Frame& top = stack.back();
    top.folded[top.done++] = std::make_shared<const Tree>(std::move(*value));
    value.reset();
    const Derived& d = std::get<Derived>(top.node->node);
    if (top.done == 1) {
      next = d.cause2.get();
      continue;
    }
    value.emplace(Derived{std::move(top.folded[0]), std::move(top.folded[1]), d.terms});
    stack.pop_back();
  }
}

// The report: one sentence per derived node, depth first, each naming what
// its causes state; a derived fact used more than once gets a number on its
// line and is named by that number later. `W` supplies the words:
// package(p), is_root(p), version(v) and set(s); and, when it can,
// dependency(p, s, d, ds): the words for `d` where the versions `s` of `p`
// depend on it (the requirement as `p` itself states it).
template <typename P, typename V, typename S, typename W>
class Reporter {
 public:
  using Tree = DerivationTree<P, V, S>;
  explicit Reporter(const W& words) : words_(words) {}

  std::string report(const Tree& tree) {
    if (!std::holds_alternative<typename Tree::Derived>(tree.node)) return external(tree) + ".";
    count_uses(tree);
    visit(tree);
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) out += (i ? "\n" : "") + lines_[i];
    return out;
  }

 private:
  using Derived = typename Tree::Derived;

  // How many derived nodes name each derived node as a cause, over the
  // nodes reachable from `tree`, each counted once.
  void count_uses(const Tree& tree) {
    std::vector<const Tree*> stack{&tree};
    while (!stack.empty()) {
      const auto* d = std::get_if<Derived>(&stack.back()->node);
      stack.pop_back();
      if (!d) continue;
      for (const auto* cause : {d->cause1.get(), d->cause2.get()})
        if (std::holds_alternative<Derived>(cause->node) && ++uses_[cause] == 1) stack.push_back(cause);
    }
  }

  std::string on(const P& p, const S& s) const {
    return words_.is_root(p) ? words_.package(p) : fmt::format("{} at {}", words_.package(p), words_.set(s));
  }
  // `dependency` at `dependency_set` where `package` at `set` needs it.
  std::string on_dependency(const P& package, const S& set, const P& dependency, const S& dependency_set) const {
    if constexpr (requires { words_.dependency(package, set, dependency, dependency_set); }) {
      if (words_.is_root(dependency)) return words_.package(dependency);
      return fmt::format("{} at {}", words_.dependency(package, set, dependency, dependency_set),
                         words_.set(dependency_set));
    } else {
      return on(dependency, dependency_set);
    }
  }
  std::string term_text(const P& p, const Term<S>& t) const {
    return t.positive ? on(p, t.set) : fmt::format("{} not at {}", words_.package(p), words_.set(t.set));
  }

  std::string external(const Tree& tree) const {
    return std::visit(
        [&](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, typename Tree::NotRoot>) {
            return fmt::format("{} are what is solved", words_.package(e.package));
          } else if constexpr (std::is_same_v<E, typename Tree::NoVersions>) {
            return fmt::format("{} has no version in {}", words_.package(e.package), words_.set(e.set));
          } else if constexpr (std::is_same_v<E, typename Tree::FromDependencyOf>) {
            return fmt::format("{} depends on {}", on(e.package, e.set),
                               on_dependency(e.package, e.set, e.dependency, e.dependency_set));
          } else if constexpr (std::is_same_v<E, typename Tree::Unavailable>) {
            return fmt::format("{} is unavailable: {}", on(e.package, e.set), e.reason);
          } else {
            return derived_text(e, false);
          }
        },
        tree.node);
  }

  std::string derived_text(const Derived& d, bool conclusion) const {
    const auto& terms = d.terms;
    if (conclusion || terms.empty()) return "version solving failed";
    if (terms.size() == 1)
      return terms[0].second.positive ? on(terms[0].first, terms[0].second.set) + " is forbidden"
                                      : on(terms[0].first, terms[0].second.set) + " is required";
    if (terms.size() == 2 && terms[0].second.positive != terms[1].second.positive) {
      const auto& pos = terms[0].second.positive ? terms[0] : terms[1];
      const auto& neg = terms[0].second.positive ? terms[1] : terms[0];
      return fmt::format("{} depends on {}", on(pos.first, pos.second.set),
                         on_dependency(pos.first, pos.second.set, neg.first, neg.second.set));
    }
    std::string out;
    for (std::size_t i = 0; i < terms.size(); ++i)
      out += (i == 0 ? "" : i + 1 == terms.size() ? " and " : ", ") + term_text(terms[i].first, terms[i].second);
    return out + " cannot all hold";
  }

  // A cause named in a sentence: its fact, with its number when it has one.
  std::string named(const Tree& cause) const {
    auto it = numbers_.find(&cause);
    if (it == numbers_.end()) return external(cause);
    return fmt::format("{} ({})", external(cause), it->second);
  }
  bool numbered(const Tree& t) const { return numbers_.count(&t) != 0; }
  bool is_derived(const Tree& t) const { return std::holds_alternative<Derived>(t.node); }

  void add(const Tree& node, std::string line) {
    auto it = uses_.find(&node);
    if (it != uses_.end() && it->second > 1) {
      numbers_[&node] = ++last_number_;
      line = fmt::format("({}) {}", last_number_, line);
    }
    lines_.push_back(std::move(line));
  }

  // Writes the lines that explain derived node `root`, the conclusion:
  // each derived node's line comes after the lines of those of its derived
  // causes that have no number yet, the first cause's before the second's.
  // The tree is as deep as the run had conflicts, so the nodes whose causes
  // are being explained wait on a stack of their own, not on the call stack.
  void visit(const Tree& root) {
    // A node waiting for its causes' lines, then written as "And because
    // {cause}, {text}." with `cause` named, or as an external fact when
    // `external_cause`.
    struct Frame {
      const Tree* node;
      bool conclusion;
      const Tree* explain[2];
      int count;
      const Tree* cause;
      bool external_cause;
      int explained = 0;
    };
    std::vector<Frame> stack;
    // Writes `node`'s line when none of its causes needs lines first, else
    // puts it on the stack.
    const auto enter = [&](const Tree& node, bool conclusion) {
      const auto& d = std::get<Derived>(node.node);
      const Tree& a = *d.cause1;
      const Tree& b = *d.cause2;
      const std::string lead = conclusion && !lines_.empty() ? "So, because " : "Because ";
      if (is_derived(a) && is_derived(b)) {
        if (numbered(a) && numbered(b)) {
          add(node, fmt::format("{}{} and {}, {}.", lead, named(a), named(b), derived_text(d, conclusion)));
        } else if (numbered(a) || numbered(b)) {
          const Tree& done = numbered(a) ? a : b;
          stack.push_back(Frame{&node, conclusion, {numbered(a) ? &b : &a, nullptr}, 1, &done, false});
        } else {
          // The first cause's line gets a number so that the sentence
          // after the second cause's lines can name it.
          stack.push_back(Frame{&node, conclusion, {&a, &b}, 2, &a, false});
        }
      } else if (is_derived(a) || is_derived(b)) {
        const Tree& inner = is_derived(a) ? a : b;
        const Tree& outer = is_derived(a) ? b : a;
        if (numbered(inner)) {
          add(node, fmt::format("{}{} and {}, {}.", lead, external(outer), named(inner), derived_text(d, conclusion)));
        } else {
          stack.push_back(Frame{&node, conclusion, {&inner, nullptr}, 1, &outer, true});
        }
      } else {
        add(node, fmt::format("{}{} and {}, {}.", lead, external(a), external(b), derived_text(d, conclusion)));
      }
    };
    enter(root, true);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.explained < top.count) {
        if (top.explained == 1 && !numbered(*top.explain[0])) {
          numbers_[top.explain[0]] = ++last_number_;
          lines_.back() = fmt::format("({}) {}", last_number_, lines_.back());
        }
        const Tree* cause = top.explain[top.explained++];
        enter(*cause, false);  // `top` may be gone
        continue;
      }
      const Frame done = top;
      stack.pop_back();
      const std::string cause = done.external_cause ? external(*done.cause) : named(*done.cause);
      add(*done.node,
          fmt::format("And because {}, {}.", cause, derived_text(std::get<Derived>(done.node->node), done.conclusion)));
    }
  }

  const W& words_;
  std::map<const Tree*, int> uses_;
  std::map<const Tree*, int> numbers_;
  int last_number_ = 0;
  std::vector<std::string> lines_;
};

template <typename P, typename V, typename S, typename W>
std::string report(const DerivationTree<P, V, S>& tree, const W& words) {
  return Reporter<P, V, S, W>(words).report(tree);
}

}  // namespace kestro::solve::pubgrub
