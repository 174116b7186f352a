#include "kestro/utils/compact_text.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestro::compact_text_test {
namespace {

using namespace std::string_view_literals;

using One = CompactTexts<1>;
static_assert(sizeof(One) == sizeof(char*), "a text is one pointer wide");
static_assert(sizeof(CompactTexts<2>) == sizeof(char*), "two texts are one pointer wide");

// Texts that exercise the block: none, one byte, a NUL inside, bytes above
// 0x7F (which order after ASCII, as std::string orders them), and a long one.
std::vector<std::string> sample_texts() {
  return {"", "a", "rc.1", std::string("a\0b", 3), "\xC3\xA9", "alpha.beta.1", std::string(300, 'x'), "b"};
}

One one(std::string_view text) {
  One out;
  out.set(0, text);
  return out;
}

TEST(CompactTexts, OneHoldsAndComparesAsTheStringItWasMadeFrom) {
  auto texts = sample_texts();
  for (const auto& a : texts) {
    const One ca = one(a);
    EXPECT_EQ(ca.get(0), a);
    EXPECT_EQ(ca.get(0).size(), a.size());
    EXPECT_EQ(ca.empty(), a.empty());
    for (const auto& b : texts) {
      const One cb = one(b);
      EXPECT_EQ(ca == cb, a == b) << a << " / " << b;
      EXPECT_EQ(ca.get(0) == std::string_view(b), a == b) << a << " / " << b;
      EXPECT_EQ(ca <=> cb, a <=> b) << a << " / " << b;
      EXPECT_EQ(ca.get(0) <=> std::string_view(b), a <=> b) << a << " / " << b;
    }
  }
}

TEST(CompactTexts, OneCopiesMovesAndAssignmentsKeepTheirOwnBytes) {
  for (const auto& text : sample_texts()) {
    const One original = one(text);
    One copy(original);
    EXPECT_EQ(copy.get(0), text);
    if (!text.empty()) {
      EXPECT_NE(copy.get(0).data(), original.get(0).data()) << "a copy owns its bytes";
    }

    One moved(std::move(copy));
    EXPECT_EQ(moved.get(0), text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from holder is empty

    One assigned = one("old");
    assigned = original;
    EXPECT_EQ(assigned.get(0), text);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(0), text);
    // Through a reference, as code that assigns one element of a range to
    // another does it.
    const One& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned.get(0), text);
    // A text set from a view of its own bytes, shortened or whole.
    assigned.set(0, assigned.get(0).substr(assigned.get(0).size() / 2));
    EXPECT_EQ(assigned.get(0), std::string_view(text).substr(text.size() / 2));

    One from_string;
    from_string.set(0, std::string(text));
    EXPECT_EQ(from_string.get(0), text);
    from_string.clear();
    EXPECT_TRUE(from_string.empty());
    EXPECT_EQ(from_string.get(0), ""sv);
  }
}

// Two texts behind one pointer, against a pair of strings: every
// combination of the sample texts, empty ones included, so that the
// boundary between the two texts in the one block is tried at every length.
using Pair = std::pair<std::string, std::string>;
using Two = CompactTexts<2>;

Two two_of(const Pair& p) {
  Two t;
  t.set(0, p.first);
  t.set(1, p.second);
  return t;
}

void expect_holds(const Two& t, const Pair& p) {
  EXPECT_EQ(t.get(0), p.first) << p.first << " / " << p.second;
  EXPECT_EQ(t.get(1), p.second) << p.first << " / " << p.second;
  EXPECT_EQ(t.empty(), p.first.empty() && p.second.empty()) << p.first << " / " << p.second;
}

std::vector<Pair> sample_pairs() {
  std::vector<Pair> out;
  for (const auto& a : sample_texts())
    for (const auto& b : sample_texts()) out.emplace_back(a, b);
  // The same bytes split at another place are other texts.
  out.emplace_back("ab", "c");
  out.emplace_back("a", "bc");
  out.emplace_back("abc", "");
  return out;
}

TEST(CompactTexts, HoldAndCompareAsThePairTheyWereMadeFrom) {
  const auto pairs = sample_pairs();
  for (const auto& a : pairs) {
    const Two ta = two_of(a);
    expect_holds(ta, a);
    for (const auto& b : pairs) {
      const Two tb = two_of(b);
      EXPECT_EQ(ta == tb, a == b) << a.first << "," << a.second << " / " << b.first << "," << b.second;
      EXPECT_EQ(ta <=> tb, a <=> b) << a.first << "," << a.second << " / " << b.first << "," << b.second;
    }
  }
}

TEST(CompactTexts, SettingOneTextKeepsTheOther) {
  for (const auto& start : sample_pairs())
    for (const auto& text : sample_texts()) {
      Two t = two_of(start);
      t.set(0, text);
      expect_holds(t, {text, start.second});
      t.set(1, text);
      expect_holds(t, {text, text});
      t.set(0, start.first);
      expect_holds(t, {start.first, text});
      t.set(1, start.second);
      expect_holds(t, start);
    }
}

TEST(CompactTexts, CopiesMovesAndAssignmentsKeepTheirOwnBytes) {
  for (const auto& p : sample_pairs()) {
    const Two original = two_of(p);
    Two copy(original);
    expect_holds(copy, p);
    if (!original.empty()) {
      EXPECT_NE(copy.get(0).data(), original.get(0).data()) << "a copy owns its bytes";
    }

    Two moved(std::move(copy));
    expect_holds(moved, p);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from holder is empty

    Two assigned = two_of({"old", "x"});
    assigned = original;
    expect_holds(assigned, p);
    assigned = std::move(moved);
    expect_holds(assigned, p);
    const Two& same = assigned;
    assigned = same;
    expect_holds(assigned, p);
    Two& alias = assigned;
    assigned = std::move(alias);
    expect_holds(assigned, p);

    // A text set from a view of the holder's own bytes, its own or the
    // other one's, shortened or whole.
    Two swapped = original;
    swapped.set(0, swapped.get(1));
    swapped.set(1, original.get(0));
    expect_holds(swapped, {p.second, p.first});
    swapped.set(1, swapped.get(1).substr(swapped.get(1).size() / 2));
    expect_holds(swapped, {p.second, p.first.substr(p.first.size() / 2)});

    swapped.clear();
    expect_holds(swapped, {"", ""});
  }
}

}  // namespace
}  // namespace kestro::compact_text_test
