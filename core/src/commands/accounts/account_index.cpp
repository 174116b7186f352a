/*
 * Finds the index an account command works on: the argument if there is one, else the single
 * default index. default_index_url asks the environment variable first, then the configuration,
 * then falls back to the built-in URL, and fails when several different candidates remain.
 * account_index keeps the text next to its parse result, while parsed_account_index turns a failed
 * parse into an error.
 */
#include "kestro/commands/accounts/account_index.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "kestro/index/index_location.hpp"
#include "kestro/utils/text.hpp"

namespace kestro::commands {

using index::kDefaultIndexUrl;

std::expected<std::string, AccountError> default_index_url(const model::Config& config) {
  std::vector<std::string> candidates;
  if (const char* value = std::getenv("KESTRO_DEFAULT_INDEX"); value != nullptr && is_valid_utf8(value)) {
    std::string_view rest = value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      // Empty pieces are skipped: `a,,b` gives `a` and `b`, and a lone comma gives nothing, so the
      // configuration is asked next.
      if (!piece.empty()) candidates.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // The configuration counts only when the variable gave no candidate; the two are not mixed.
  if (candidates.empty())
    for (const model::Index& entry : config.index)
      if (entry.default_.value_or(false)) candidates.push_back(entry.url);
  std::vector<std::string> unique;
  // A URL given twice is one default. The comparison is by text, so a trailing slash makes a
  // different URL.
  for (std::string& c : candidates)
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(std::move(c));
  if (unique.empty()) return std::string(kDefaultIndexUrl);
  if (unique.size() == 1) return std::move(unique.front());
  return std::unexpected(AccountError::ManyDefaultIndexes{std::move(unique)});
}

std::expected<AccountIndex, AccountError> account_index(const std::optional<std::string>& argument,
                                                        const model::Config& config) {
  std::string text;
  if (argument) {
    text = *argument;
  } else {
    auto url = default_index_url(config);
    if (!url) return std::unexpected(std::move(url.error()));
    text = std::move(*url);
  }
  // A failed parse is kept in the result and not returned as an error, so the caller still has the
  // text.
  auto parsed = auth::parse_auth_index_url(text);
  return AccountIndex{std::move(text), std::move(parsed)};
}

std::expected<auth::AuthIndexArgument, AccountError> parsed_account_index(const std::optional<std::string>& argument,
                                                                          const model::Config& config) {
  auto index = account_index(argument, config);
  if (!index) return std::unexpected(std::move(index.error()));
  if (!index->parsed) return std::unexpected(AccountError::Account{std::move(index->parsed.error())});
  return std::move(*index->parsed);
}

}  // namespace kestro::commands
