#include "glob_automaton.hpp"

#include <algorithm>
#include <map>

#include "kestro/utils/text.hpp"

namespace kestro::modeler {

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kReplacement = 0xFFFD;

using Unit = GlobAutomaton::Unit;

// The character at `text[i]` and its length: a byte, or a code point, where
// a byte that starts no valid UTF-8 sequence is one U+FFFD, as the text's
// lossy reading shows it.
std::pair<char32_t, std::size_t> char_at(std::string_view text, std::size_t i, Unit unit) {
  if (unit == Unit::Byte) return {static_cast<unsigned char>(text[i]), 1};
  char32_t c = 0;
  const std::size_t n = decode_utf8(text, i, &c);
  return n == 0 ? std::pair{kReplacement, std::size_t{1}} : std::pair{c, n};
}

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

Ranges normalized(Ranges ranges) {
  std::sort(ranges.begin(), ranges.end());
  Ranges out;
  for (const auto& [lo, hi] : ranges) {
    if (!out.empty() && lo <= out.back().second + 1)
      out.back().second = std::max(out.back().second, hi);
    else
      out.emplace_back(lo, hi);
  }
  return out;
}

Ranges complement(const Ranges& ranges) {
  Ranges out;
  char32_t from = 0;
  for (const auto& [lo, hi] : ranges) {
    if (lo > from) out.emplace_back(from, lo - 1);
    from = hi + 1;
  }
  if (from <= kLastCodePoint && (ranges.empty() || ranges.back().second < kLastCodePoint))
    out.emplace_back(from, kLastCodePoint);
  return out;
}

// Whether every character of `inner` is in `outer`.
bool covers(const Ranges& outer, const Ranges& inner) {
  auto o = outer.begin();
  for (const auto& [lo, hi] : inner) {
    while (o != outer.end() && o->second < lo) ++o;
    if (o == outer.end() || o->first > lo || o->second < hi) return false;
  }
  return true;
}

// One character of a class or a plain item at `text[i]`: a `\` makes the
// character after it stand for itself. Moves `i` past it.
char32_t read_char(std::string_view text, std::size_t& i, Unit unit) {
  if (text[i] == '\\' && i + 1 < text.size()) ++i;
  const auto [c, n] = char_at(text, i, unit);
  i += n;
  return c;
}

// The characters of the bracket class opened at `text[i]`, and `i` moved
// past its `]`; none when it is never closed. Nested classes are kept on a
// stack of their own, so no depth of nesting is a depth of calls.
std::optional<Ranges> read_class(std::string_view text, std::size_t& i, Unit unit) {
  struct Open {
    bool negated;
    Ranges ranges;
  };
  std::vector<Open> open;
  const auto open_class = [&] {
    ++i;  // the `[`
    const bool negated = i < text.size() && text[i] == '^';
    if (negated) ++i;
    open.push_back({negated, {}});
  };
  open_class();
  while (i < text.size()) {
    if (text[i] == '[') {
      open_class();
      continue;
    }
    if (text[i] == ']') {
      ++i;
      Open done = std::move(open.back());
      open.pop_back();
      Ranges ranges = normalized(std::move(done.ranges));
      if (done.negated) ranges = complement(ranges);
      if (open.empty()) return ranges;
      open.back().ranges.insert(open.back().ranges.end(), ranges.begin(), ranges.end());
      continue;
    }
    const char32_t lo = read_char(text, i, unit);
    char32_t hi = lo;
    if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']' && text[i + 1] != '[') {
      ++i;
      hi = read_char(text, i, unit);
    }
    open.back().ranges.emplace_back(std::min(lo, hi), std::max(lo, hi));
  }
  return std::nullopt;
}

}  // namespace

// Builds states as pieces with one way in (`start`) and one way out: a jump
// (`exit`) whose target is set when the piece is followed by another.
class GlobAutomaton::Builder {
 public:
  explicit Builder(GlobAutomaton& automaton) : a_(automaton) {}

  struct Piece {
    std::uint32_t start;
    std::uint32_t exit;
  };

  Piece empty() {
    const std::uint32_t jump = add({});
    return {jump, jump};
  }
  // A set already crossed somewhere is kept once: an expression of many
  // items has few distinct sets.
  Piece cross(Ranges ranges) {
    const auto [known, added] = sets_.try_emplace(std::move(ranges), static_cast<std::uint32_t>(a_.sets_.size()));
    if (added) a_.sets_.push_back(known->first);
    const std::uint32_t exit = add({});
    const std::uint32_t cross = add({State::Kind::Cross, known->second, exit, 0});
    return {cross, exit};
  }
  Piece literal(char32_t c) { return cross({{c, c}}); }
  Piece then(Piece first, Piece second) {
    a_.states_[first.exit].next = second.start;
    return {first.start, second.exit};
  }
  // Greedy: the way through the piece again is preferred to the way out.
  Piece star(Piece body) {
    const std::uint32_t exit = add({});
    const std::uint32_t choice = add({State::Kind::Choice, 0, body.start, exit});
    a_.states_[body.exit].next = choice;
    return {choice, exit};
  }
  Piece optional(Piece body) {
    const std::uint32_t exit = add({});
    const std::uint32_t choice = add({State::Kind::Choice, 0, body.start, exit});
    a_.states_[body.exit].next = exit;
    return {choice, exit};
  }
  // The alternatives in order of preference.
  Piece either(const std::vector<Piece>& alternatives) {
    if (alternatives.size() == 1) return alternatives.front();
    const std::uint32_t exit = add({});
    for (const Piece& p : alternatives) a_.states_[p.exit].next = exit;
    std::uint32_t way = alternatives.back().start;
    for (std::size_t k = alternatives.size() - 1; k-- > 0;)
      way = add({State::Kind::Choice, 0, alternatives[k].start, way});
    return {way, exit};
  }
  void finish(Piece whole) {
    const std::uint32_t match = add({State::Kind::Match, 0, 0, 0});
    a_.states_[whole.exit].next = match;
    a_.start_ = whole.start;
  }

 private:
  std::uint32_t add(State state) {
    a_.states_.push_back(state);
    return static_cast<std::uint32_t>(a_.states_.size() - 1);
  }
  GlobAutomaton& a_;
  std::map<Ranges, std::uint32_t> sets_;
};

GlobAutomaton GlobAutomaton::read(std::string_view expression, Unit unit) {
  GlobAutomaton automaton;
  automaton.unit_ = unit;
  // No expression character makes more than two states.
  automaton.states_.reserve(2 * expression.size() + 2);
  Builder b(automaton);
  using Piece = Builder::Piece;
  // The groups open at this point, innermost last: the alternatives read so
  // far, the items of the current one, and its last item (which a `*` or
  // `?` applies to).
  struct Group {
    std::vector<Piece> alternatives;
    std::optional<Piece> items;
    std::optional<Piece> last;
  };
  std::vector<Group> groups(1);
  const auto push_item = [&](Piece item) {
    Group& g = groups.back();
    if (g.last) g.items = g.items ? b.then(*g.items, *g.last) : *g.last;
    g.last = item;
  };
  const auto end_alternative = [&](Group& g) {
    if (g.last) g.items = g.items ? b.then(*g.items, *g.last) : *g.last;
    g.alternatives.push_back(g.items ? *g.items : b.empty());
    g.items.reset();
    g.last.reset();
  };
  const auto close_group = [&] {
    Group g = std::move(groups.back());
    groups.pop_back();
    end_alternative(g);
    return b.either(g.alternatives);
  };
  for (std::size_t i = 0; i < expression.size();) {
    const char c = expression[i];
    Group& g = groups.back();
    if (c == '(') {
      groups.emplace_back();
      ++i;
    } else if (c == ')' && groups.size() > 1) {
      ++i;
      const Piece group = close_group();
      push_item(group);
    } else if (c == '|') {
      end_alternative(g);
      ++i;
    } else if ((c == '*' || c == '?') && g.last) {
      g.last = c == '*' ? b.star(*g.last) : b.optional(*g.last);
      ++i;
    } else if (c == '[') {
      std::size_t after = i;
      if (auto ranges = read_class(expression, after, unit)) {
        push_item(b.cross(std::move(*ranges)));
        i = after;
      } else {
        push_item(b.literal('['));
        ++i;
      }
    } else {
      push_item(b.literal(read_char(expression, i, unit)));
    }
  }
  while (groups.size() > 1) {
    const Piece group = close_group();
    push_item(group);
  }
  b.finish(close_group());
  automaton.chain_loops();
  return automaton;
}

std::optional<std::uint32_t> GlobAutomaton::loop_of(std::uint32_t choice) const {
  const State& c = states_[choice];
  if (c.kind != State::Kind::Choice) return std::nullopt;
  const State& body = states_[c.next];
  if (body.kind != State::Kind::Cross) return std::nullopt;
  const State& back = states_[body.next];
  if (back.kind != State::Kind::Jump || back.next != choice) return std::nullopt;
  return c.next;
}

void GlobAutomaton::chain_loops() {
  // How many ways lead into each state: a way from a loop to the next that
  // passes a state another way also enters is not followed, so each state
  // is walked at most once and each loop has at most one loop before it.
  std::vector<std::uint32_t> ways_in(states_.size(), 0);
  for (const State& s : states_) {
    if (s.kind == State::Kind::Match) continue;
    ++ways_in[s.next];
    if (s.kind == State::Kind::Choice) ++ways_in[s.other];
  }
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> next_loop(states_.size(), kNone), has_before(states_.size(), 0);
  std::vector<std::uint32_t> passed;
  for (std::uint32_t choice = 0; choice < states_.size(); ++choice) {
    const auto loop = loop_of(choice);
    if (!loop) continue;
    passed.clear();
    std::uint32_t s = states_[choice].other;
    for (std::size_t steps = 0; steps < states_.size() && ways_in[s] == 1 && states_[s].kind != State::Kind::Choice &&
                                states_[s].kind != State::Kind::Match;
         ++steps) {
      if (states_[s].kind == State::Kind::Cross) passed.push_back(states_[s].set);
      s = states_[s].next;
    }
    // The next loop: entered by this way and its own way back alone.
    const auto later = loop_of(s);
    if (!later || ways_in[s] != 2) continue;
    const Ranges& takes = sets_[states_[*later].set];
    passed.push_back(states_[*loop].set);
    if (!std::ranges::all_of(passed, [&](std::uint32_t set) { return covers(takes, sets_[set]); })) continue;
    next_loop[*loop] = *later;
    has_before[*later] = 1;
  }
  for (std::uint32_t first = 0; first < states_.size(); ++first) {
    if (next_loop[first] == kNone || has_before[first]) continue;
    if (chained_.empty()) chained_.assign(states_.size(), {kNoChain, 0});
    std::uint32_t rank = 0;
    for (std::uint32_t at = first; at != kNone; at = next_loop[at]) chained_[at] = {chains_, rank++};
    ++chains_;
  }
}

bool GlobAutomaton::crosses(std::uint32_t set, char32_t c) const {
  const Ranges& ranges = sets_[set];
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->second;
}

void GlobAutomaton::follow(std::uint32_t state, std::size_t start, std::vector<Thread>& list,
                           std::vector<std::uint32_t>& marks, std::uint32_t mark,
                           std::vector<std::uint32_t>& stack) const {
  stack.clear();
  stack.push_back(state);
  while (!stack.empty()) {
    const std::uint32_t s = stack.back();
    stack.pop_back();
    if (marks[s] == mark) continue;
    marks[s] = mark;
    const State& st = states_[s];
    switch (st.kind) {
      case State::Kind::Jump: stack.push_back(st.next); break;
      case State::Kind::Choice:
        // The preferred way is taken first: pushed last.
        stack.push_back(st.other);
        stack.push_back(st.next);
        break;
      case State::Kind::Cross:
      case State::Kind::Match: list.push_back({s, start}); break;
    }
  }
}

// All ways through the states at once (the threads, in order of
// preference). A thread that reaches the match ends the search for every
// thread after it, as a backtracking engine would never try them; the ones
// before it may still find a preferred match.
GlobAutomaton::Outcome GlobAutomaton::run(std::string_view text, Run how) const {
  Outcome out;
  std::vector<Thread> current, next;
  std::vector<std::uint32_t> marks(states_.size(), 0);
  std::vector<std::uint32_t> stack;
  std::uint32_t mark = 1;
  // Only a whole-text decision may drop covered ways: the others report
  // the preferred match, which a dropped way might have been.
  const bool drop = how == Run::Whole && chains_ > 0;
  std::vector<std::uint32_t> best(drop ? chains_ : 0), seen(drop ? chains_ : 0, 0);
  follow(start_, 0, current, marks, mark, stack);
  for (std::size_t pos = 0;;) {
    if (drop) drop_covered(current, best, seen, mark);
    const bool at_end = pos == text.size();
    const auto [c, length] = at_end ? std::pair{char32_t{0}, std::size_t{0}} : char_at(text, pos, unit_);
    ++mark;
    next.clear();
    for (const Thread& t : current) {
      const State& s = states_[t.state];
      if (s.kind == State::Kind::Match) {
        if (how == Run::Whole) {
          if (at_end) out.match.emplace(0, pos);
          continue;
        }
        out.match.emplace(t.start, pos);
        break;
      }
      if (!at_end && crosses(s.set, c)) follow(s.next, t.start, next, marks, mark, stack);
    }
    if (at_end) {
      out.open_at_end = std::ranges::any_of(
          current, [&](const Thread& t) { return states_[t.state].kind == State::Kind::Cross; });
      return out;
    }
    pos += length;
    std::swap(current, next);
    // A match may also begin here, after every one begun before.
    if (how == Run::Anywhere && !out.match) follow(start_, pos, current, marks, mark, stack);
    if (current.empty()) return out;
  }
}

void GlobAutomaton::drop_covered(std::vector<Thread>& threads, std::vector<std::uint32_t>& best,
                                 std::vector<std::uint32_t>& seen, std::uint32_t mark) const {
  for (const Thread& t : threads) {
    const Chained at = chained_[t.state];
    if (at.chain == kNoChain) continue;
    if (seen[at.chain] != mark) {
      seen[at.chain] = mark;
      best[at.chain] = at.rank;
    } else {
      best[at.chain] = std::max(best[at.chain], at.rank);
    }
  }
  std::erase_if(threads, [&](const Thread& t) {
    const Chained at = chained_[t.state];
    return at.chain != kNoChain && at.rank < best[at.chain];
  });
}

bool GlobAutomaton::matches_whole(std::string_view text) const { return run(text, Run::Whole).match.has_value(); }

bool GlobAutomaton::matches_or_could_continue(std::string_view text) const {
  const Outcome out = run(text, Run::Whole);
  return out.match || out.open_at_end;
}

std::optional<std::size_t> GlobAutomaton::match_at_start(std::string_view text) const {
  const Outcome out = run(text, Run::AtStart);
  if (!out.match) return std::nullopt;
  return out.match->second;
}

std::optional<std::pair<std::size_t, std::size_t>> GlobAutomaton::find(std::string_view text) const {
  return run(text, Run::Anywhere).match;
}

}  // namespace kestro::modeler
