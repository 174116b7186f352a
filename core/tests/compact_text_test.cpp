#include "kestro/utils/compact_text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kestro {
namespace {

using namespace std::string_view_literals;

static_assert(sizeof(CompactText) == sizeof(char*), "a text is one pointer wide");

// Texts that exercise the block: none, one byte, a NUL inside, bytes above
// 0x7F (which order after ASCII, as std::string orders them), and a long one.
std::vector<std::string> sample_texts() {
  return {"", "a", "rc.1", std::string("a\0b", 3), "\xC3\xA9", "alpha.beta.1", std::string(300, 'x'), "b"};
}

TEST(CompactText, HoldsAndComparesAsTheStringItWasMadeFrom) {
  auto texts = sample_texts();
  for (const auto& a : texts) {
    CompactText ca(a);
    EXPECT_EQ(ca.view(), a);
    EXPECT_EQ(std::string_view(ca), a);
    EXPECT_EQ(ca.size(), a.size());
    EXPECT_EQ(ca.empty(), a.empty());
    for (const auto& b : texts) {
      CompactText cb(b);
      EXPECT_EQ(ca == cb, a == b) << a << " / " << b;
      EXPECT_EQ(ca == std::string_view(b), a == b) << a << " / " << b;
      EXPECT_EQ(ca <=> cb, a <=> b) << a << " / " << b;
      EXPECT_EQ(ca <=> std::string_view(b), a <=> b) << a << " / " << b;
    }
  }
}

TEST(CompactText, CopiesMovesAndAssignmentsKeepTheirOwnBytes) {
  for (const auto& text : sample_texts()) {
    CompactText original(text);
    CompactText copy(original);
    EXPECT_EQ(copy, text);
    if (!text.empty()) {
      EXPECT_NE(copy.view().data(), original.view().data()) << "a copy owns its bytes";
    }

    CompactText moved(std::move(copy));
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty

    CompactText assigned("old");
    assigned = original;
    EXPECT_EQ(assigned, text);
    assigned = std::move(moved);
    EXPECT_EQ(assigned, text);
    assigned = assigned;
    EXPECT_EQ(assigned, text);
    // A text assigned from a view of its own bytes, shortened or whole.
    assigned = assigned.view().substr(assigned.size() / 2);
    EXPECT_EQ(assigned, std::string_view(text).substr(text.size() / 2));

    CompactText from_string;
    from_string = std::string(text);
    EXPECT_EQ(from_string, text);
    from_string.clear();
    EXPECT_TRUE(from_string.empty());
    EXPECT_EQ(from_string, ""sv);
  }
}

}  // namespace
}  // namespace kestro
