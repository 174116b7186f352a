// Scheme names read from `WWW-Authenticate` values, the basic test and the
// sentence about schemes kestro cannot serve.
#include "kestro/auth/challenge.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kestro::auth::auth_challenge_test {
namespace {

using Strings = std::vector<std::string>;

// Names are kept in order of first appearance with the spelling seen first, and later repeats are
// dropped whatever their case: `Basic`, `bearer`, `BASIC` gives `Basic`, `bearer`. A piece whose
// first word holds `=` is a parameter, so `error="invalid_token"` adds nothing, while in `scope =
// "read"` the blank ends the word before the `=` and `scope` is taken as a scheme.
TEST(AuthChallenge, SchemesOfHeaderValues) {
  struct Case {
    const char* what;
    std::vector<std::string_view> values;
    // The backslash row follows from quotes simply toggling: in `Digest realm="a\", Other",
    // Mutual` the quote after the backslash closes the realm, the piece `Other"` is skipped for
    // its quote, and that quote opens a new string which swallows `, Mutual`.
    Strings schemes;
  } cases[] = {
      {"quoted realm, comma, then a parameter piece",
       {R"(Bearer realm="kestro", error="invalid_token")"},
       {"Bearer"}},
      {"two headers in order, later BASIC not added again",
       {R"(Basic realm="r")", "bearer", "BASIC"},
       {"Basic", "bearer"}},
      {"comma inside a quoted realm does not split", {R"(Negotiate realm="a, b")"}, {"Negotiate"}},
      {"blanks around an equals sign make the parameter name a scheme",
       {R"(Bearer realm="r", scope = "read")"},
       {"Bearer", "scope"}},
      {"a non-ASCII byte drops that value only",
       {"Bearer realm=\"caf\xc3\xa9\"", "Negotiate"},
       {"Negotiate"}},
      {"a control byte drops the value", {"Basic\x01"}, {}},
      {"a tab separates like a blank", {"\tNTLM\tabc"}, {"NTLM"}},
      {"several challenges in one value", {R"(Basic realm="x", Bearer, Digest nonce="n, m")"},
       {"Basic", "Bearer", "Digest"}},
      {"empty pieces and a quote in the candidate are skipped", {R"(, ,"Basic", Bearer)"}, {"Bearer"}},
      {"a backslash does not escape a quote",
       {R"(Digest realm="a\", Other", Mutual)"},
       {"Digest"}},
      {"no headers", {}, {}},
  };
  for (const Case& c : cases) {
    Strings schemes;
    parse_www_authenticate(c.values, schemes);
    EXPECT_EQ(schemes, c.schemes) << c.what;
  }
}

// The check for repeats also covers names that were in the list before the call, so `bearer` is
// dropped against `Bearer` and only `Basic` is appended.
TEST(AuthChallenge, AppendsToWhatTheListHolds) {
  Strings schemes{"Bearer"};
  add_challenge_schemes("bearer, Basic", schemes);
  EXPECT_EQ(schemes, (Strings{"Bearer", "Basic"}));
}

// The sentence leaves out `Bearer` and `Basic` in any case and lists the rest in order, with the
// plural form from two names on. Whole names are compared, so `Basics` is neither basic nor
// supported.
TEST(AuthChallenge, BasicAndUnsupportedSchemes) {
  struct Case {
    Strings schemes;
    bool basic;
    std::optional<std::string> unsupported;
  } cases[] = {
      {{"Bearer", "Basic"}, true, std::nullopt},
      {{"bEaReR", "BASIC"}, true, std::nullopt},
      {{}, false, std::nullopt},
      {{"Bearer", "Negotiate"}, false,
       "the index requests the authentication scheme `Negotiate` in its challenge,\nwhich kestro does not support"},
      {{"Negotiate", "NTLM"}, false,
       "the index requests the authentication schemes `Negotiate`, `NTLM` in its challenge,\nwhich kestro does not "
       "support"},
      {{"Basics"}, false,
       "the index requests the authentication scheme `Basics` in its challenge,\nwhich kestro does not support"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(challenges_include_basic(c.schemes), c.basic) << c.schemes.size();
    EXPECT_EQ(describe_unsupported_challenge(c.schemes), c.unsupported);
  }
}

}  // namespace
}  // namespace kestro::auth::auth_challenge_test
