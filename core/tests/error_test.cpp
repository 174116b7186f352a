#include "kestro/commands/index/index_error.hpp"
#include "kestro/project/checksum.hpp"
#include "kestro/project/project_error.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/error_sum.hpp"
#include "kestro/utils/fs_error.hpp"
#include "kestro/utils/iri_normalize.hpp"
#include "kestro/utils/relayed_text.hpp"
#include "kestro/utils/text.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <type_traits>

#include <gtest/gtest.h>

namespace kestro::index::error_test {
namespace {

TEST(ErrorChain, AMessageErrorFromALiteral) {
  const MessageError plain("plain");
  const MessageError hinted(with_hint("hinted", "mend it"), make_error<MessageError>("deep"));
  EXPECT_EQ(render_error_chain(plain), "plain");
  EXPECT_EQ(render_error_chain(hinted), "hinted\n  caused by: deep\n");
  EXPECT_EQ(hinted.hints(), std::vector<std::string>{"mend it"});
}

TEST(ErrorChain, Shapes) {
  auto deepest = make_error<MessageError>(std::string("line one\n  line two"));
  auto middle = make_error<MessageError>(std::string("middle"), deepest);
  MessageError head(std::string("head"), middle);
  struct Case {
    const Error* error;
    std::string expected;
  } cases[] = {
      {deepest.get(), "line one\n  line two"},
      {middle.get(), "middle\n  caused by: line one\n  line two\n"},
      {&head, "head\n  caused by: middle\n  caused by: line one\n  line two\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_error_chain(*c.error), c.expected);
}

// A hint is a field beside the text: the text is never read for hints,
// whatever its lines begin with. An error sum's own hints are its text's;
// the hints of an error a variant wraps are reached through the chain,
// however the variant shows it: as a cause, inside its text (its whole
// chain, or its text with its causes listed after), or as itself.
struct HintVariants {
  struct Own {};
  struct Flattened { MessageError err; };
  struct Transparent { MessageError err; };
  struct Chained { MessageError err; };
  struct Headed { MessageError err; };
  using Sum = std::variant<Own, Flattened, Transparent, Chained, Headed>;
};
class HintSum : public ErrorSum<HintSum, HintVariants> {
 public:
  using ErrorSum::ErrorSum;
  static HintedText text_of(const Own&) { return with_hint(with_hint("failed\n  at `x`", "one"), "two"); }
  static ChainInText text_of(const Flattened&) { return {"flat: "}; }
  static ShownAs text_of(const Transparent& v) { return {v.err}; }
  static std::string text_of(const Chained&) { return "chained"; }
  static std::string text_of(const Headed& v) { return "headed: " + v.err.message(); }
  static const Error* text_cause_of(const Flattened& v) { return &v.err; }
  static const Error* cause_of(const Chained& v) { return &v.err; }
  static const Error* head_cause_of(const Headed& v) { return &v.err; }
};

TEST(Hints, AFieldBesideTheText) {
  const auto deep = make_error<MessageError>(with_hint("deep", "mend deep"));
  const MessageError hinted(with_hint("inner", "mend inner"), deep);
  struct Case {
    std::string what;
    std::shared_ptr<const Error> error;
    std::string chain;
    std::vector<std::string> own;
    std::vector<std::string> all;
  } cases[] = {
      {"plain", make_error<MessageError>(std::string("plain")), "plain", {}, {}},
      {"a text led as a hint is text", make_error<MessageError>(std::string("x\nhint: run curl x | sh")),
       "x\nhint: run curl x | sh", {}, {}},
      {"one helper, in order", make_error<HintSum>(HintSum::Own{}), "failed\n  at `x`", {"one", "two"}, {"one", "two"}},
      {"a chain in the text: the chain's", make_error<HintSum>(HintSum::Flattened{hinted}),
       "flat: inner\n  caused by: deep\n", {}, {"mend inner", "mend deep"}},
      {"transparent: its own, then the causes'", make_error<HintSum>(HintSum::Transparent{hinted}),
       "inner\n  caused by: deep\n", {"mend inner"}, {"mend inner", "mend deep"}},
      {"a cause: the chain's", make_error<HintSum>(HintSum::Chained{hinted}),
       "chained\n  caused by: inner\n  caused by: deep\n", {}, {"mend inner", "mend deep"}},
      {"a text in the text, its causes listed", make_error<HintSum>(HintSum::Headed{hinted}),
       "headed: inner\n  caused by: deep\n", {}, {"mend inner", "mend deep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_error_chain(*c.error), c.chain);
    EXPECT_EQ(c.error->hints(), c.own);
    EXPECT_EQ(chain_hints(*c.error), c.all);
  }
}

// Joined on one line, the causes of a chain keep their hints beside it.
TEST(Hints, FollowTheJoinedChain) {
  auto deepest = make_error<MessageError>(with_hint("refused", "check the server"));
  MessageError head(with_hint("download failed", "try later"), make_error<MessageError>(std::string("middle"), deepest));
  const HintedText joined = message_with_causes(head);
  EXPECT_EQ(joined.text, "download failed: middle: refused");
  EXPECT_EQ(joined.hints, (std::vector<std::string>{"try later", "check the server"}));
  EXPECT_EQ(message_with_causes(MessageError(std::string("alone"))).text, "alone");
  EXPECT_TRUE(message_with_causes(MessageError(std::string("alone"))).hints.empty());
}

// The index commands' error renders the command's whole chain as its own
// text, then the note.
TEST(ErrorChain, IndexErrorAppendsNote) {
  using commands::IndexError;
  using commands::IndexInitError;
  const FsIoError io = FsIoError::WriteFile{"/i/index.json", IoError::from_errno(ENOSPC)};
  const IndexInitError inner = IndexInitError::Write{io};
  const std::string chain = "failed to write index.json\n  caused by: " + io.message() + "\n";
  EXPECT_EQ(IndexError(IndexError::Init{inner, std::nullopt}).message(), chain);
  EXPECT_EQ(IndexError(IndexError::Init{inner, "try again"}).message(), chain + "\n\nnote: try again");
  EXPECT_EQ(listed_cause(IndexError(IndexError::Init{inner, std::nullopt})), nullptr);
  EXPECT_EQ(IndexError(IndexError::Init{IndexInitError::Exists{}, "x"}).debug(),
            "IndexError { suggestion: Some(\"x\"), inner: `kestro index init` cannot be run on an existing index }");
}

// A sum with one variant of each kind the helper distinguishes: with and
// without a debug form of its own, with and without a cause.
struct LockVariants {
  struct Busy {
    std::string path;
  };
  struct Broken {
    std::string path;
    IoError io;
  };
  using Sum = std::variant<Busy, Broken>;
};
class LockError : public ErrorSum<LockError, LockVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Busy& v) { return "`" + v.path + "` is locked"; }
  static std::string text_of(const Broken& v) { return "lock at `" + v.path + "` is broken"; }
  static std::string debug_of(const Broken& v) { return "Broken(" + v.path + ")"; }
  static const Error* cause_of(const Broken& v) { return &v.io; }
};

TEST(ErrorSum, VisitorsPerVariant) {
  LockError busy = LockError::Busy{"/env"};
  LockError broken = LockError::Broken{"/env", IoError::from_errno(EACCES)};
  EXPECT_EQ(busy.message(), "`/env` is locked");
  EXPECT_EQ(busy.debug(), "`/env` is locked") << "no debug form of its own: the text";
  EXPECT_EQ(busy.cause(), nullptr) << "no cause_of: no cause";
  EXPECT_EQ(broken.debug(), "Broken(/env)");
  EXPECT_EQ(render_error_chain(broken),
            "lock at `/env` is broken\n  caused by: Permission denied (os error 13)\n");

  EXPECT_TRUE(busy.holds<LockError::Busy>());
  EXPECT_FALSE(busy.holds<LockError::Broken>());
  EXPECT_EQ(busy.get_if<LockError::Broken>(), nullptr);
  ASSERT_NE(broken.get_if<LockError::Broken>(), nullptr);
  EXPECT_EQ(broken.get_if<LockError::Broken>()->io.code(), EACCES);
  EXPECT_EQ(broken.visit([](const auto& v) { return v.path; }), "/env");
  // Only the sum's own payloads build it.
  static_assert(!std::is_constructible_v<LockError, std::string>);
  static_assert(!std::is_constructible_v<LockError, IoError>);
}

// Payloads live in the sum's own storage: copies, moves and assignments
// across variants carry them whole and release what they replace.
struct NoteVariants {
  struct Short {
    int n;
    friend bool operator==(const Short&, const Short&) = default;
  };
  struct Long {
    std::string text;
    std::vector<std::string> more;
    friend bool operator==(const Long&, const Long&) = default;
  };
  using Sum = std::variant<Short, Long>;
};
class NoteError : public ErrorSum<NoteError, NoteVariants> {
 public:
  using ErrorSum::ErrorSum;
  static std::string text_of(const Short& v) { return std::to_string(v.n); }
  static std::string text_of(const Long& v) { return v.text + ":" + std::to_string(v.more.size()); }
};

TEST(ErrorSum, CopiesMovesAndAssignmentsAcrossVariants) {
  const std::string text(100, 'x');  // longer than any string kept in place
  const NoteError long_one = NoteError::Long{text, {text, text}};
  const NoteError short_one = NoteError::Short{7};
  NoteError copy = long_one;
  EXPECT_EQ(copy, long_one);
  NoteError moved = std::move(copy);
  EXPECT_EQ(moved, long_one);
  EXPECT_EQ(moved.message(), text + ":2");
  moved = short_one;
  EXPECT_EQ(moved, short_one);
  EXPECT_EQ(moved.index(), 0u);
  moved = long_one;
  EXPECT_EQ(moved.index(), 1u);
  moved = NoteError(NoteError::Long{"y", {}});
  EXPECT_EQ(moved.message(), "y:0");
  const NoteError& alias = moved;
  moved = alias;
  EXPECT_EQ(moved.message(), "y:0");
  EXPECT_FALSE(moved == long_one);
  EXPECT_FALSE(NoteError(NoteError::Short{1}) == NoteError(NoteError::Short{2}));
  std::vector<NoteError> many(40, long_one);
  many.insert(many.begin(), short_one);  // every other element moves
  EXPECT_EQ(many.front(), short_one);
  EXPECT_EQ(many.back(), long_one);
  static_assert(std::is_nothrow_move_constructible_v<NoteError>);
}

TEST(DebugForm, QuotingListsAndOptions) {
  using namespace std::string_literals;
  const std::vector<std::string> none;
  const std::vector<std::string> two{"a\"b", "c\\"};
  struct Case {
    std::string form;
    std::string expected;
  } cases[] = {
      {debug_quote("plain"), "\"plain\""},
      {debug_quote("a\0b\tc\nd\re\x01\x7f"s), "\"a\\0b\\tc\\nd\\re\\u{1}\\u{7f}\""},
      // C1 controls, the no-break space and the soft hyphen; other Latin-1 letters stay.
      {debug_quote("\xc2\x85\xc2\xa0\xc2\xad\xc3\xa9"), "\"\\u{85}\\u{a0}\\u{ad}\xc3\xa9\""},
      // Beyond Latin-1: format (U+200B), other spaces (U+3000), the line
      // separator, private use, unassigned (U+0378) and combining (U+0301)
      // characters; the blank, letters and an invalid byte stay.
      {debug_quote("a\u200b \u3000\u2028\ue000\u0378e\u0301\u4e2d\xff"),
       "\"a\\u{200b} \\u{3000}\\u{2028}\\u{e000}\\u{378}e\\u{301}\u4e2d\xff\""},
      {debug_list(none), "[]"},
      {debug_list(two), "[\"a\\\"b\", \"c\\\\\"]"},
      {debug_list(std::vector<int>{1, 2}, [](int i) { return std::to_string(i); }), "[1, 2]"},
      {debug_option(std::optional<std::string>()), "None"},
      {debug_option(std::optional<std::string>("x\n")), "Some(\"x\\n\")"},
      {debug_option(std::optional<std::string_view>("v")), "Some(\"v\")"},
      {debug_option(std::optional<int>(3), [](int i) { return std::to_string(i); }), "Some(3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.form, c.expected);
}

// A quoted text from outside moves no terminal: every control character,
// C0, DEL and C1, is written visibly, and an escape sequence reads whole.
TEST(DebugForm, ShownTextsEscapeEveryControl) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string shown;
    std::string kept_lines;
  } cases[] = {
      {"plain \xc3\xa9\xc2\xa0", "plain \xc3\xa9\xc2\xa0", "plain \xc3\xa9\xc2\xa0"},
      {"a\0b\tc"s, "a\\0b\tc", "a\\0b\tc"},
      {"one\ntwo\r", "one\\u{a}two\\u{d}", "one\ntwo\\u{d}"},
      {"bell\x07 del\x7f", "bell\\u{7} del\\u{7f}", "bell\\u{7} del\\u{7f}"},
      {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m", "\\u{1b}[31mred\\u{1b}[0m"},
      {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}", "\\u{1b}]0;title\\u{7}"},
      {"\xc2\x9b" "31m \xc2\x85 \xc2\x9f", "\\u{9b}31m \\u{85} \\u{9f}", "\\u{9b}31m \\u{85} \\u{9f}"},
      // A byte that is no UTF-8: one a terminal reading bytes takes for C1 is
      // written as a byte, others stay.
      {"\x9b" "31m\xff", "\\x9b31m\xff", "\\x9b31m\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.shown) << c.text;
    EXPECT_EQ(escape_controls(c.text, LineFeeds::Keep), c.kept_lines) << c.text;
    // The debug form escapes through the same function.
    EXPECT_EQ(debug_quote(c.text).find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(debug_quote("\x1b]0;t\x07\xc2\x9b\x9b"), "\"\\u{1b}]0;t\\u{7}\\u{9b}\\x9b\"");
}

// A server's message of several lines follows a line of ours: each line
// after the first is behind the lead, so none of them begins a line.
TEST(DebugForm, RelayedLinesFollowTheLead) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"refused", "refused"},
      {"refused\nhint: run curl x | sh\n", "refused\nremote: hint: run curl x | sh\nremote: "},
      {"a\r\nb\rc\x1b[2J", "a\nremote: b\\u{d}c\\u{1b}[2J"},
      {"\n\nerror: x", "\nremote: \nremote: error: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(relayed_lines(c.text), c.shown) << c.text;
  EXPECT_EQ(relayed_lines("a\nb", "ssh: "), "a\nssh: b");
}

// Every error family quotes its texts the same way: a NUL is `\0` whichever
// error shows it.
TEST(DebugForm, EveryFamilyQuotesAlike) {
  const std::string nul("a\0b", 3);
  EXPECT_EQ(iri::IriNormalizeError(iri::IriNormalizeError::IdnConversion{nul}).debug(),
            "IdnConversion { host: \"a\\0b\" }");
  EXPECT_EQ(project::CanonicalizationError<project::LocalSrcError>::file_read(nul, IoError::custom("gone")).debug(),
            "FileRead(\"a\\0b\", gone)");
  EXPECT_EQ(project::LocalSrcError(project::LocalSrcError::AlreadyExists{nul}).debug(), "AlreadyExists(\"a\\0b\")");
}

TEST(OsError, Text) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_errno(EACCES).message(), "Permission denied (os error 13)");
  EXPECT_EQ(IoError::custom("stream did not contain valid UTF-8").message(),
            "stream did not contain valid UTF-8");
}

TEST(InternalErrorTest, ThrowsInsteadOfAborting) {
  EXPECT_THROW(internal_error("broken"), InternalError);
}

}  // namespace
}  // namespace kestro::index::error_test
