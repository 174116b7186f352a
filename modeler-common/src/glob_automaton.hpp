// The matcher behind a translated glob expression: the expression is read
// into a set of states (each a character set to cross, a choice of two ways
// in order of preference, a plain jump, or the match), and every match walks
// all the ways through those states at once, one character at a time. So a
// decision takes time bounded by the text's length times the expression's,
// whatever the expression; nothing is cut off.
//
// The expressions read are the ones the glob translation writes: characters,
// `\` before any character (which then stands for itself), bracket classes
// (a `^` after the opening negates; ranges `a-z`; classes nested in a class
// add their characters), groups `(...)` with alternatives split by `|`, and
// `*` and `?` after an item (both greedy). A match prefers, as a
// backtracking engine would, the earlier alternative and the longer
// repetition: the leftmost such match is the one found.
//
// A character is a UTF-8 code point, or a single byte for matchers that
// compare bytes, in the text and in the expression alike.
//
// A whole-text decision keeps fewer ways where it can: the way that loops
// in a repetition `S*` is dropped while the way that loops in a later
// repetition `T*` is open too, when every character from the first loop to
// the second lies in T (S included) and nothing branches between them; the
// later loop takes in whatever the earlier one could. So a line of
// `a*a*a*...` against a long name keeps a few ways open, not one per star.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::modeler {

class GlobAutomaton {
 public:
  enum class Unit : std::uint8_t { CodePoint, Byte };

  // Reads an expression; a construct it does not know is read as the
  // characters it is made of (an expression the engine of record refused
  // never gets here).
  static GlobAutomaton read(std::string_view expression, Unit unit = Unit::CodePoint);

  // Whether the whole text matches.
  bool matches_whole(std::string_view text) const;
  // Whether the whole text matches, or more text after it could still make
  // a match: some way through the states is still open at its end.
  bool matches_or_could_continue(std::string_view text) const;
  // The end of the preferred match that starts at the start of the text.
  std::optional<std::size_t> match_at_start(std::string_view text) const;
  // The leftmost preferred match, as [begin, end) byte offsets.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text) const;

 private:
  using Ranges = std::vector<std::pair<char32_t, char32_t>>;  // sorted, disjoint
  struct State {
    enum class Kind : std::uint8_t { Cross, Choice, Jump, Match };
    Kind kind = Kind::Jump;
    std::uint32_t set = 0;    // Cross: the characters it crosses on
    std::uint32_t next = 0;   // Cross, Jump: where it leads; Choice: the preferred way
    std::uint32_t other = 0;  // Choice: the other way
  };
  struct Thread {
    std::uint32_t state;
    std::size_t start;
  };
  // The loops of repetitions that take in what the loop before them could,
  // in order: a loop's way is dropped while a later loop of its chain is open.
  struct Chained {
    std::uint32_t chain;
    std::uint32_t rank;  // later loops rank higher
  };
  static constexpr std::uint32_t kNoChain = UINT32_MAX;
  enum class Run { Whole, AtStart, Anywhere };
  struct Outcome {
    std::optional<std::pair<std::size_t, std::size_t>> match;
    bool open_at_end = false;
  };
  class Builder;

  bool crosses(std::uint32_t set, char32_t c) const;
  // Adds the threads `state` leads to without crossing a character, in the
  // order of preference, to `list`; states already in it (marked with
  // `mark`) are not added again.
  void follow(std::uint32_t state, std::size_t start, std::vector<Thread>& list, std::vector<std::uint32_t>& marks,
              std::uint32_t mark, std::vector<std::uint32_t>& stack) const;
  Outcome run(std::string_view text, Run how) const;
  // Finds the chains of loops (after the states are complete).
  void chain_loops();
  // The loop that the repetition `choice` is, when it is one: a choice whose
  // preferred way crosses one set and comes back.
  std::optional<std::uint32_t> loop_of(std::uint32_t choice) const;
  // Drops the threads at loops a later open loop of their chain covers.
  void drop_covered(std::vector<Thread>& threads, std::vector<std::uint32_t>& best,
                    std::vector<std::uint32_t>& seen, std::uint32_t mark) const;

  std::vector<State> states_;
  std::vector<Ranges> sets_;
  std::uint32_t start_ = 0;
  Unit unit_ = Unit::CodePoint;
  std::vector<Chained> chained_;  // per state; empty when no loop covers another
  std::uint32_t chains_ = 0;
};

}  // namespace kestro::modeler
