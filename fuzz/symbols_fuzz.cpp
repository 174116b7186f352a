// The symbol lexer, statement grouping and name extraction on any bytes.
// Tokens are adjacent from offset 0 and never empty; on valid UTF-8 a run
// without failures covers the whole text and no token fails as unknown;
// grouping keeps only adjacent tokens whose texts are their spans, and gives
// what a walk of every token gives (it passes over bodies without making
// their tokens); both extractions end with names or an error text.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "kestro/symbols/extract.hpp"
#include "kestro/symbols/lex.hpp"
#include "kestro/utils/text.hpp"

using namespace kestro;
using namespace kestro::symbols;

namespace {

// Grouping by every token of the text: the statements at depth 0, or the
// failure's debug form.
std::expected<std::vector<Statement>, std::string> group_token_by_token(std::string_view text) {
  std::vector<Statement> result;
  Statement current;
  std::int64_t depth = 0;
  SymbolLexer lexer(text);
  const auto end_statement = [&] {
    if (depth == 0) result.push_back(std::move(current));
    current.clear();
  };
  while (auto step = lexer.lex_token()) {
    const std::size_t start = lexer.token_start();
    const std::size_t end = lexer.token_end();
    const auto boundary = [&](std::size_t i) {
      return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    };
    if (!boundary(start) || !boundary(end)) return std::unexpected(ExtractError(ExtractError::TokenRange{}).debug());
    if (!step->has_value()) {
      const auto [line, byte] = line_and_byte(text, start);
      return std::unexpected(ExtractError(ExtractError::Syntax{line, byte, step->error()}).debug());
    }
    const Token token{text.substr(start, end - start), **step, start, end};
    switch (token.kind) {
      case LexToken::BraceOpen: end_statement(); ++depth; break;
      case LexToken::BraceClose:
        if (!current.empty()) end_statement();
        --depth;
        break;
      case LexToken::Semicolon: end_statement(); break;
      case LexToken::BlockComment:
      case LexToken::LineComment:
        if (depth == 0) current.push_back(token);
        end_statement();
        break;
      default:
        if (depth == 0) current.push_back(token);
        break;
    }
  }
  if (depth != 0) {
    const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(depth, INT32_MIN, INT32_MAX));
    return std::unexpected(ExtractError(ExtractError::MissingBodyDelimiter{clamped}).debug());
  }
  result.push_back(std::move(current));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const bool valid = is_valid_utf8(text);
  SymbolLexer lexer(text);
  std::size_t offset = 0;
  bool failed = false;
  while (auto step = lexer.lex_token()) {
    KESTRO_FUZZ_CHECK(lexer.token_start() == offset);
    KESTRO_FUZZ_CHECK(lexer.token_end() > lexer.token_start() && lexer.token_end() <= text.size());
    if (!step->has_value()) {
      KESTRO_FUZZ_CHECK(!valid || !step->error().holds<LexError::Unknown>());
      failed = true;
    }
    offset = lexer.token_end();
  }
  KESTRO_FUZZ_CHECK(failed || offset == text.size());

  const auto by_tokens = group_token_by_token(text);
  if (auto statements = group_statements(text)) {
    for (const Statement& s : *statements)
      for (std::size_t i = 0; i < s.size(); ++i) {
        KESTRO_FUZZ_CHECK(text.substr(s[i].start, s[i].end - s[i].start) == s[i].text);
        KESTRO_FUZZ_CHECK(i == 0 || s[i - 1].end == s[i].start);
      }
    KESTRO_FUZZ_CHECK(by_tokens && *by_tokens == *statements);
  } else {
    (void)statements.error().message();
    KESTRO_FUZZ_CHECK(!by_tokens && by_tokens.error() == statements.error().debug());
  }
  if (auto names = extract_sysml_symbols(text); !names) (void)names.error().message();
  if (auto names = extract_kerml_symbols(text); !names) (void)names.error().message();
  return 0;
}
