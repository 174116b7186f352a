// The symbol lexer over texts that show each token rule, its escapes and its
// failures. Every row lists the tokens as kind and text; the spans follow,
// because tokens are adjacent from offset 0 and their texts are checked
// against the spans.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestro/symbols/lex.hpp"

namespace kestro::symbols::symbols_lex_test {
namespace {

using enum LexToken;

// Feeds short texts to the symbol lexer and compares the token stream step by step. The checker
// asks for one token per expected entry, then once more, when the lexer must report either the
// row's failure or the end of the text. The end offset of each token is carried into the check of
// the next one's start, so no byte may be skipped or read twice. The remaining tests pin the debug
// text of the errors and the names and numeric order of the token kinds.
struct Expected {
  LexToken kind;
  std::string text;
};
struct Failure {
  std::string message;
  std::string span;
};
struct Row {
  std::string text;
  std::vector<Expected> tokens;
  // Written `{}` in the table, this is an empty optional, not a failure with empty texts: the row
  // must then lex to its end.
  std::optional<Failure> failure;
};

// An ASSERT in here leaves only this row, so the loop over the table goes on with the next one.
void check_row(const Row& row) {
  SCOPED_TRACE(::testing::Message() << "text: " << row.text);
  SymbolLexer lexer(row.text);
  std::size_t offset = 0;
  for (const Expected& want : row.tokens) {
    // A step has two layers: the outer one is empty at the end of the text, the inner one holds a
    // kind or an error. The outer must be checked before the inner is touched, hence the order of
    // the two assertions.
    auto step = lexer.lex_token();
    ASSERT_TRUE(step.has_value()) << "stream ended before " << want.text;
    ASSERT_TRUE(step->has_value()) << "failed: " << step->error().message();
    // Compared by name so that a mismatch prints the kinds as words.
    EXPECT_EQ(lex_token_name(**step), lex_token_name(want.kind));
    EXPECT_EQ(lexer.token_start(), offset);
    EXPECT_EQ(lexer.token_text(), want.text);
    // For `a::b` the offset goes 0, 1, 3, 4: the tokens span 0 to 1, 1 to 3 and 3 to 4, and 4 is
    // the size of the text.
    offset = lexer.token_end();
  }
  auto step = lexer.lex_token();
  if (row.failure) {
    ASSERT_TRUE(step.has_value());
    ASSERT_FALSE(step->has_value()) << "token " << lex_token_name(**step) << " instead of a failure";
    EXPECT_EQ(step->error().message(), row.failure->message);
    // A failure starts where the last good token ended: in `x.` the `x` ends at 1 and the failing
    // period starts at 1.
    EXPECT_EQ(lexer.token_start(), offset);
    EXPECT_EQ(lexer.token_text(), row.failure->span);
    // The checks below hold only for a text read to its end; after a failure `offset` stands
    // before the failing span.
    return;
  }
  EXPECT_FALSE(step.has_value()) << "more tokens after the expected ones, at " << lexer.token_start();
  // Sizes are in bytes, so a single no-break space counts as 2.
  EXPECT_EQ(offset, row.text.size());
  // The end of the stream is reported again and again.
  EXPECT_FALSE(lexer.lex_token().has_value());
}

const std::string kUnterminatedDouble = "unterminated `\"`";
const std::string kUnterminatedSingle = "unterminated `'`";
const std::string kUnterminatedComment = "unterminated `/*`";
// Spelled out here and not taken from `kNoSymbolsMessage`, so that a change of the wording shows
// up as a failing row.
const std::string kNoSymbols = "expected a block of symbols, found none";

TEST(SymbolLexer, TokensAndFailuresOfEachRule) {
  const std::vector<Row> rows = {
      {"", {}, {}},
      {"part def A { }\n",
       {{OtherIdentifier, "part"}, {Space, " "}, {OtherIdentifier, "def"}, {Space, " "}, {OtherIdentifier, "A"},
        {Space, " "}, {BraceOpen, "{"}, {Space, " "}, {BraceClose, "}"}, {Space, "\n"}},
       {}},
      {"a::b", {{OtherIdentifier, "a"}, {DoubleColon, "::"}, {OtherIdentifier, "b"}}, {}},
      {"+::x", {{OtherSymbol, "+::"}, {OtherIdentifier, "x"}}, {}},
      {"<V>;", {{LT, "<"}, {OtherIdentifier, "V"}, {GT, ">"}, {Semicolon, ";"}}, {}},
      {"<'x'>", {{LT, "<"}, {Quoted, "'x'"}}, Failure{kNoSymbols, ">"}},
      {"a::", {{OtherIdentifier, "a"}}, Failure{kNoSymbols, ":"}},
      {"x.", {{OtherIdentifier, "x"}}, Failure{kNoSymbols, "."}},
      {"x.;", {{OtherIdentifier, "x"}, {Period, "."}, {Semicolon, ";"}}, {}},
      {"+ ", {{OtherSymbol, "+"}, {Space, " "}}, {}},
      {"+", {}, Failure{kNoSymbols, "+"}},
      {"+)", {}, Failure{kNoSymbols, "+"}},
      {"/", {}, Failure{kNoSymbols, "/"}},
      {"1.5 ", {{OtherIdentifier, "1"}, {Period, "."}, {OtherIdentifier, "5"}, {Space, " "}}, {}},
      {"12ab ", {{OtherIdentifier, "12"}, {OtherIdentifier, "ab"}, {Space, " "}}, {}},
      // Escapes: only the byte before a quote is looked at.
      {"\"ab\\\"c\"", {{String, "\"ab\\\"c\""}}, {}},
      {"\"a\\\\\" x\"", {{String, "\"a\\\\\" x\""}}, {}},
      {"\"abc", {}, Failure{kUnterminatedDouble, "\""}},
      {"'abc", {}, Failure{kUnterminatedSingle, "'"}},
      {"\"\"''", {{String, "\"\""}, {Quoted, "''"}}, {}},
      {"'a b'", {{Quoted, "'a b'"}}, {}},
      {"\"line\none\"", {{String, "\"line\none\""}}, {}},
      {"/* a \\*/ b */x", {{BlockComment, "/* a \\*/ b */"}, {OtherIdentifier, "x"}}, {}},
      {"/* abc", {}, Failure{kUnterminatedComment, "/*"}},
      {"/*/", {}, Failure{kUnterminatedComment, "/*"}},
      {"/**/", {{BlockComment, "/**/"}}, {}},
      {"//**/", {{BlockComment, "//**/"}}, {}},
      {"/* a /* b */ c", {{BlockComment, "/* a /* b */"}, {Space, " "}, {OtherIdentifier, "c"}}, {}},
      {"//*a*/b", {{BlockComment, "//*a*/"}, {OtherIdentifier, "b"}}, {}},
      {"//*", {}, Failure{kUnterminatedComment, "//*"}},
      {"//", {{LineComment, "//"}}, {}},
      {"//c\r\nx", {{LineComment, "//c\r\n"}, {OtherIdentifier, "x"}}, {}},
      {"// a /* b */", {{LineComment, "// a /* b */"}}, {}},
      {"\u00e9t\u00e9 x", {{OtherIdentifier, "\u00e9t\u00e9"}, {Space, " "}, {OtherIdentifier, "x"}}, {}},
      {"a\u00b7b", {{OtherIdentifier, "a\u00b7b"}}, {}},
      {"\u00a0", {{Space, "\u00a0"}}, {}},
      {"\u2192x", {{OtherSymbol, "\u2192"}, {OtherIdentifier, "x"}}, {}},
      {"\u0660 ", {{OtherSymbol, "\u0660"}, {Space, " "}}, {}},
      {"+\u00b2 ", {{OtherSymbol, "+"}, {OtherSymbol, "\u00b2"}, {Space, " "}}, {}},
      {"+\u0300 ", {{OtherSymbol, "+\u0300"}, {Space, " "}}, {}},
      {"#x", {{UserKeywordStart, "#"}, {OtherIdentifier, "x"}}, {}},
      {"*/ x", {{OtherSymbol, "*/"}, {Space, " "}, {OtherIdentifier, "x"}}, {}},
      // Symbol runs and the symbols singled out of them.
      {":> a", {{OtherSymbol, ":>"}, {Space, " "}, {OtherIdentifier, "a"}}, {}},
      {":>> a", {{OtherSymbol, ":>>"}, {Space, " "}, {OtherIdentifier, "a"}}, {}},
      {":= a", {{OtherSymbol, ":="}, {Space, " "}, {OtherIdentifier, "a"}}, {}},
      {"::> a", {{DoubleColon, "::"}, {GT, ">"}, {Space, " "}, {OtherIdentifier, "a"}}, {}},
      {"<= a", {{LT, "<"}, {Equals, "="}, {Space, " "}, {OtherIdentifier, "a"}}, {}},
      {"=> a", {{Equals, "="}, {GT, ">"}, {Space, " "}, {OtherIdentifier, "a"}}, {}},
      {"-> a", {{OtherSymbol, "->"}, {Space, " "}, {OtherIdentifier, "a"}}, {}},
      {"a..b", {{OtherIdentifier, "a"}, {Period, "."}, {Period, "."}, {OtherIdentifier, "b"}}, {}},
      {"x+(y)", {{OtherIdentifier, "x"}, {OtherSymbol, "+("}, {OtherIdentifier, "y"}, {CloseParen, ")"}}, {}},
      {"a+_b", {{OtherIdentifier, "a"}, {OtherSymbol, "+_"}, {OtherIdentifier, "b"}}, {}},
      {"x+//c", {{OtherIdentifier, "x"}, {OtherSymbol, "+"}, {LineComment, "//c"}}, {}},
      {"x+/*c*/", {{OtherIdentifier, "x"}, {OtherSymbol, "+"}, {BlockComment, "/*c*/"}}, {}},
      {"_a", {{OtherIdentifier, "_a"}}, {}},
      {"(a, [b]);", {{OpenParen, "("}, {OtherIdentifier, "a"}, {Comma, ","}, {Space, " "}, {OpenSquare, "["},
                     {OtherIdentifier, "b"}, {CloseSquare, "]"}, {CloseParen, ")"}, {Semicolon, ";"}}, {}},
      // U+001C to U+001F are no white space: symbol characters.
      {"\x1c ", {{OtherSymbol, "\x1c"}, {Space, " "}}, {}},
      {"\t\v\f\r\n\u0085\u3000x", {{Space, "\t\v\f\r\n\u0085\u3000"}, {OtherIdentifier, "x"}}, {}},
      // A byte that is no UTF-8 begins no pattern and ends a symbol run.
      {"+\xff", {{OtherSymbol, "+"}}, Failure{"unknown parsing error", "\xff"}},
      {"ab\xc3", {{OtherIdentifier, "ab"}}, Failure{"unknown parsing error", "\xc3"}},
  };
  for (const Row& row : rows) check_row(row);
}

TEST(SymbolLexer, ErrorDebugFormNamesTheCase) {
  // The debug form is the case's name with its payload quoted and escaped: the payload is a single
  // `"`, printed as `"\""`. `Unknown` carries nothing and so prints without parentheses.
  EXPECT_EQ(LexError(LexError::Unterminated{"\""}).debug(), "Unterminated(\"\\\"\")");
  EXPECT_EQ(LexError(LexError::Unexpected{kNoSymbolsMessage}).debug(),
            "Unexpected(\"expected a block of symbols, found none\")");
  EXPECT_EQ(LexError(LexError::Unknown{}).debug(), "Unknown");
}

TEST(SymbolLexer, KindNamesInTheirOrder) {
  // The index is cast straight to the enum, so this list must follow the enumerators from 0
  // without gaps: 0 is `Space`, 20 is `OtherSymbol`. A kind inserted in the middle shifts all
  // names after it.
  const std::vector<std::string> names = {
      "Space",       "UserKeywordStart", "BraceOpen", "BraceClose", "Semicolon", "Comma",  "OtherIdentifier",
      "BlockComment", "LineComment",     "String",    "Quoted",     "OpenParen", "CloseParen", "OpenSquare",
      "CloseSquare", "DoubleColon",      "LT",        "GT",         "Equals",    "Period", "OtherSymbol"};
  // Goes through the `fmt` formatter of the kind, where `check_row` calls `lex_token_name`.
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(fmt::format("{}", static_cast<LexToken>(i)), names[i]);
}

}  // namespace
}  // namespace kestro::symbols::symbols_lex_test
