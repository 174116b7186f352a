// The strict reader of `v1/whoami` answers and the debug lines of an
// answer that gives no identity.
#include "kestro/auth/whoami.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kestro/utils/log.hpp"
#include "kestro/utils/rfc3339.hpp"

namespace kestro::auth::auth_whoami_test {

using credentials::SubjectKind;

namespace {

using Tag = SubjectKind::Tag;

// Dereferences the parse result unchecked, so it is only for well-formed literals.
time::Timestamp at(const char* text) { return *time::parse_rfc3339(text); }

// Unknown keys are skipped at every level, while known ones are read strictly. Kinds are matched
// by exact letter case, and a kind that is not known is kept as written under Other, so `User`
// does not become the user kind. Times are compared as instants: 03:04:05+02:00 equals 01:04:05Z.
TEST(Whoami, AcceptedBodies) {
  struct Case {
    const char* what;
    const char* body;
    WhoamiBody expected;
  } cases[] = {
      {"full body",
       R"({"subject":{"type":"user","name":"ada"},"token":{"name":"ci","prefix":"kst_ab","expires_at":"2030-01-02T03:04:05+02:00"}})",
       {{{Tag::User, ""}, "ada"}, {"ci", "kst_ab", at("2030-01-02T01:04:05Z")}}},
      {"unknown keys at every level, objects and arrays as values",
       R"({"x":[1,{"a":2}],"subject":{"type":"project","extra":{"y":[]},"name":"p"},"token":{"scopes":["r"],"name":null}, "z": null})",
       {{{Tag::Project, ""}, "p"}, {}}},
      {"token with only a name", R"({"subject":{"type":"oidc","name":"gh"},"token":{"name":"t"}})",
       {{{Tag::Oidc, ""}, "gh"}, {"t", std::nullopt, std::nullopt}}},
      {"null expiry is no expiry", R"({"subject":{"type":"user","name":"a"},"token":{"expires_at":null}})",
       {{{Tag::User, ""}, "a"}, {}}},
      {"letter case makes another kind", R"({"subject":{"type":"User","name":"a"},"token":{}})",
       {{{Tag::Other, "User"}, "a"}, {}}},
      {"OIDC is not oidc", R"({"subject":{"type":"OIDC","name":"a"},"token":{}})", {{{Tag::Other, "OIDC"}, "a"}, {}}},
      {"white space around the body", " \n{\"subject\":{\"type\":\"team\",\"name\":\"a\"},\"token\":{}}\n  \n",
       {{{Tag::Other, "team"}, "a"}, {}}},
  };
  // The whole body is compared, so a field filled in by mistake fails the case as well.
  for (const Case& c : cases) {
    auto b = parse_whoami_body(c.body);
    // Stops before the dereference below and shows the reader's message.
    ASSERT_TRUE(b) << c.what << ": " << b.error().message();
    EXPECT_EQ(*b, c.expected) << c.what;
  }
}

// The token object is required although its fields are optional: `{}` is accepted above, a missing
// `token` is not. A repeated key is refused even when the second value is null, so null counts as
// seen. An expiry must be text, and a number is not taken as a time. An array is refused for its
// length and not for its type.
TEST(Whoami, RefusedBodies) {
  struct Case {
    const char* what;
    const char* body;
    const char* error;  // the start of the reader's message
  } cases[] = {
      {"empty object", "{}", "missing field `subject`"},
      {"subject without name", R"({"subject":{"type":"user"},"token":{}})", "missing field `name`"},
      {"missing token", R"({"subject":{"type":"user","name":"a"}})", "missing field `token`"},
      {"duplicate subject", R"({"subject":{"type":"user","name":"a"},"subject":{"type":"user","name":"a"},"token":{}})",
       "duplicate field `subject`"},
      {"duplicate token name", R"({"subject":{"type":"user","name":"a"},"token":{"name":"x","name":null}})",
       "duplicate field `name`"},
      {"expiry as a number", R"({"subject":{"type":"user","name":"a"},"token":{"expires_at":1700000000}})",
       "invalid type: integer `1700000000`"},
      {"expiry without offset", R"({"subject":{"type":"user","name":"a"},"token":{"expires_at":"2030-01-02T03:04:05"}})",
       ""},
      {"a second value after the body", R"({"subject":{"type":"user","name":"a"},"token":{}} {})",
       "trailing characters"},
      {"subject type null", R"({"subject":{"type":null,"name":"a"},"token":{}})", "invalid type: null"},
      {"not an object", "[]", "invalid length 0"},
  };
  for (const Case& c : cases) {
    auto b = parse_whoami_body(c.body);
    ASSERT_FALSE(b) << c.what;
    EXPECT_TRUE(b.error().message().starts_with(c.error)) << c.what << ": " << b.error().message();
  }
}

// Both ways to end without an identity, a body that could not be read and one that could not be
// parsed, give no value and exactly one debug record. A read failure is logged with its chain of
// causes; a parse failure is logged with the body itself. In that body the byte ff becomes ef bf
// bd, the UTF-8 form of the replacement character. That case takes the parser's message from the
// parser, so it fixes just the text around it.
TEST(Whoami, ResponseWithoutIdentityLogsOneDebugLine) {
  struct Case {
    const char* what;
    // Holds either the body or the error from reading it, the same type the function under test
    // takes.
    std::expected<std::string, MessageError> body;
    std::string line;
  } cases[] = {
      {"body not read",
       std::unexpected(MessageError(std::string("connection reset"), make_error<MessageError>(std::string("os error 104")))),
       "whoami body was not read: connection reset\n  caused by: os error 104\n"},
      {"empty object", std::string("{}"),
       "whoami body was not parsed: missing field `subject` at line 1 column 2;\nbody: {}"},
      {"non-UTF-8 body shown lossily", std::string("{\"subject\":\xff}"),
       "whoami body was not parsed: " + parse_whoami_body("{\"subject\":\xff}").error().message() +
           ";\nbody: {\"subject\":\xef\xbf\xbd}"},
  };
  for (const Case& c : cases) {
    // Opened anew for each case, so the count of one belongs to this case alone.
    log::ScopedCapture capture;
    EXPECT_EQ(parse_whoami_response(c.body), std::nullopt) << c.what;
    ASSERT_EQ(capture.records().size(), 1u) << c.what;
    EXPECT_EQ(capture.records()[0].level, log::Level::Debug);
    // This target differs from the one the senders log under, so a filter on `kestro_core::auth`
    // alone would not name it.
    EXPECT_EQ(capture.records()[0].target, "kestro_core::commands::auth");
    EXPECT_EQ(capture.records()[0].message, c.line) << c.what;
  }
}

// The opposite case: a body that parses is returned and leaves no record, even with an empty token
// object.
TEST(Whoami, ResponseWithIdentityLogsNothing) {
  log::ScopedCapture capture;
  auto body = parse_whoami_response(
      std::expected<std::string, MessageError>(R"({"subject":{"type":"user","name":"a"},"token":{}})"));
  // Fatal, because the optional is dereferenced next.
  ASSERT_TRUE(body);
  EXPECT_EQ(body->subject.name, "a");
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace kestro::auth::auth_whoami_test
