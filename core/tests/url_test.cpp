#include "kestro/utils/url.hpp"

#include <gtest/gtest.h>

#include <array>

#include "kestro/utils/url_redaction.hpp"

namespace kestro::url::url_test {
namespace {

// Input, base (nullptr: none), and the serialisation, or nullptr where the
// parse fails.
struct ParseCase {
  const char* input;
  const char* base;
  const char* href;
};

void check_cases(std::span<const ParseCase> cases) {
  for (const ParseCase& c : cases) {
    std::optional<Url> base;
    if (c.base) {
      auto b = Url::parse(c.base);
      ASSERT_TRUE(b) << c.base;
      base = *b;
    }
    auto u = Url::parse(c.input, base ? &*base : nullptr);
    if (c.href) {
      ASSERT_TRUE(u) << "`" << c.input << "` against `" << (c.base ? c.base : "") << "`: " << u.error().message();
      EXPECT_EQ(u->href(), c.href) << c.input;
      // The serialisation is a fixed point of the parser.
      auto again = Url::parse(u->href());
      ASSERT_TRUE(again) << u->href();
      EXPECT_EQ(again->href(), u->href());
    } else {
      EXPECT_FALSE(u) << "`" << c.input << "` parsed as " << u->href();
    }
  }
}

TEST(Url, SpecialSchemesAndAuthority) {
  const ParseCase cases[] = {
      {"http://example.com", nullptr, "http://example.com/"},
      {"HTTP://EXAMPLE.COM/A?B#C", nullptr, "http://example.com/A?B#C"},
      {"  \t https://h/a\n/b\r ", nullptr, "https://h/a/b"},
      {"http:example.com/x", nullptr, "http://example.com/x"},
      {"http:/example.com/x", nullptr, "http://example.com/x"},
      {"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
      {"https:///////h/p", nullptr, "https://h/p"},
      {"http://user:pass@h/", nullptr, "http://user:pass@h/"},
      {"http://user@h/", nullptr, "http://user@h/"},
      {"http://:pass@h/", nullptr, "http://:pass@h/"},
      {"http://:@h/", nullptr, "http://h/"},
      {"http://a@b@h/", nullptr, "http://a%40b@h/"},
      {"http://a:b:c@h/", nullptr, "http://a:b%3Ac@h/"},
      {"http://us er:p#ss@h/", nullptr, nullptr},  // `#` ends the authority: host "us er:p" fails
      {"http://us%20er:p%3A@h/", nullptr, "http://us%20er:p%3A@h/"},
      {"http://u\"<>`{}|^;=@h/", nullptr, "http://u%22%3C%3E%60%7B%7D%7C%5E%3B%3D@h/"},
      {"http://@h/", nullptr, "http://h/"},  // an empty userinfo
      {"http://user@/p", nullptr, nullptr},
      {"http:///", nullptr, nullptr},
      {"http://h:80/", nullptr, "http://h/"},
      {"https://h:443/", nullptr, "https://h/"},
      {"http://h:443/", nullptr, "http://h:443/"},
      {"http://h:0080/", nullptr, "http://h/"},
      {"http://h:/", nullptr, "http://h/"},
      {"http://h:65535/", nullptr, "http://h:65535/"},
      {"http://h:65536/", nullptr, nullptr},
      {"http://h:99999999999999999999/", nullptr, nullptr},
      {"http://h:8a/", nullptr, nullptr},
      {"http://h: 1/", nullptr, nullptr},
      {"ws://h:80/", nullptr, "ws://h/"},
      {"ftp://h:21/", nullptr, "ftp://h/"},
      {"http://h?", nullptr, "http://h/?"},
      {"http://h#", nullptr, "http://h/#"},
  };
  check_cases(cases);
}

TEST(Url, Hosts) {
  const ParseCase cases[] = {
      {"http://ExAmPlE.CoM/", nullptr, "http://example.com/"},
      {"http://ex%41mple.com/", nullptr, "http://example.com/"},
      {"http://h%2Fx/", nullptr, nullptr},  // decodes to a forbidden `/`
      {"http://a b/", nullptr, nullptr},
      {"http://a<b/", nullptr, nullptr},
      {"http://a^b/", nullptr, nullptr},
      {"http://a|b/", nullptr, nullptr},
      {"http://a%b/", nullptr, nullptr},
      {"http://a%25b/", nullptr, nullptr},
      {"http://h%00/", nullptr, nullptr},
      {"http://h./", nullptr, "http://h./"},
      {"http://a..b/", nullptr, "http://a..b/"},
      {"http://-x-/", nullptr, "http://-x-/"},  // hyphens are not checked
      {"http://a_b.c/", nullptr, "http://a_b.c/"},
      {"http://[/", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      // Hosts of other schemes are opaque: percent-encoded, never lower-cased.
      {"sc://ExAmPlE/", nullptr, "sc://ExAmPlE/"},
      {"sc://\xC3\xA9/", nullptr, "sc://%C3%A9/"},
      {"sc://a%41/", nullptr, "sc://a%41/"},
      {"sc://a b/", nullptr, nullptr},
      {"sc://a<b/", nullptr, nullptr},
      {"sc://[::1]/", nullptr, "sc://[::1]/"},
      {"sc://h:1/", nullptr, "sc://h:1/"},
      {"sc://h:80/", nullptr, "sc://h:80/"},
      {"sc:///x", nullptr, "sc:///x"},
      {"sc://", nullptr, "sc://"},
      {"sc://@/", nullptr, nullptr},  // an `@` before an empty host, in every scheme
  };
  check_cases(cases);
}

TEST(Url, Ipv4Forms) {
  const ParseCase cases[] = {
      {"http://192.168.0.1/", nullptr, "http://192.168.0.1/"},
      {"http://192.168.0.1./", nullptr, "http://192.168.0.1/"},
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://0x7F000001/", nullptr, "http://127.0.0.1/"},
      {"http://2130706433/", nullptr, "http://127.0.0.1/"},
      {"http://127.1/", nullptr, "http://127.0.0.1/"},
      {"http://127.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://0x/", nullptr, "http://0.0.0.0/"},
      {"http://0/", nullptr, "http://0.0.0.0/"},
      {"http://00/", nullptr, "http://0.0.0.0/"},
      {"http://4294967295/", nullptr, "http://255.255.255.255/"},
      {"http://4294967296/", nullptr, nullptr},
      {"http://256.0.0.1/", nullptr, nullptr},
      {"http://1.2.3.256/", nullptr, nullptr},
      {"http://1.2.65536/", nullptr, nullptr},
      {"http://1.2.65535/", nullptr, "http://1.2.255.255/"},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://09.0.0.1/", nullptr, nullptr},  // 9 is no octal digit
      {"http://0xg/", nullptr, "http://0xg/"},  // no number: a domain
      {"http://1.2.3.09/", nullptr, nullptr},
      {"http://1..2/", nullptr, nullptr},
      {"http://%30%78%37%66.1/", nullptr, "http://127.0.0.1/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1/", nullptr, "http://127.0.0.1/"},  // full-width digits
      {"http://1.2.3.4x/", nullptr, "http://1.2.3.4x/"},  // not a number: a domain
      {"http://x.1/", nullptr, nullptr},                 // ends in a number but is none
      {"sc://0x7f.1/", nullptr, "sc://0x7f.1/"},
  };
  check_cases(cases);
}

TEST(Url, Ipv6Forms) {
  const ParseCase cases[] = {
      {"http://[::1]/", nullptr, "http://[::1]/"},
      {"http://[::]/", nullptr, "http://[::]/"},
      {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
      {"http://[1:0:0:0:0:0:0:0]/", nullptr, "http://[1::]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", nullptr, "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[1:0:2:3:4:5:6:7]/", nullptr, "http://[1:0:2:3:4:5:6:7]/"},  // one zero is not compressed
      {"http://[0001:0002::00a]/", nullptr, "http://[1:2::a]/"},
      {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", nullptr, "http://[1:2:3:4:5:6:102:304]/"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr},
      {"http://[::1.2.3]/", nullptr, nullptr},
      {"http://[::1.2.3.4.5]/", nullptr, nullptr},
      {"http://[::01.2.3.4]/", nullptr, nullptr},
      {"http://[::256.2.3.4]/", nullptr, nullptr},
      {"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
      {"http://[1::2::3]/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7]/", nullptr, nullptr},
      {"http://[:1]/", nullptr, nullptr},
      {"http://[1:]/", nullptr, nullptr},
      {"http://[12345::]/", nullptr, nullptr},
      {"http://[g::]/", nullptr, nullptr},
      {"http://[::1]x/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7::]/", nullptr, "http://[1:2:3:4:5:6:7:0]/"},
  };
  check_cases(cases);
}

TEST(Url, InternationalDomainNames) {
  const ParseCase cases[] = {
      // Mapped to lower case, then to Punycode.
      {"http://B\xC3\xBC\x63her.DE/", nullptr, "http://xn--bcher-kva.de/"},
      {"http://\xE4\xBE\x8B\xE3\x81\x88.jp/", nullptr, "http://xn--r8jz45g.jp/"},
      {"http://XN--BCHER-KVA.de/", nullptr, "http://xn--bcher-kva.de/"},
      {"http://%C3%BC.de/", nullptr, "http://xn--tda.de/"},
      // Non-transitional: sharp s stays, it does not become "ss".
      {"http://fa\xC3\x9F.de/", nullptr, "http://xn--fa-hia.de/"},
      // A soft hyphen maps to nothing: an empty host.
      {"http://\xC2\xAD/", nullptr, nullptr},
      {"http://xn--a/", nullptr, nullptr},  // invalid Punycode
      {"http://%FF/", nullptr, nullptr},    // not UTF-8 once decoded
      {"http://\xEF\xBC\xA1.com/", nullptr, "http://a.com/"},  // full-width A
      {"http://\xE2\x80\x8D.com/", nullptr, nullptr},          // a joiner out of context
  };
  check_cases(cases);
}

TEST(Url, PercentEncodingOfComponents) {
  const ParseCase cases[] = {
      {"http://h/a b\"<>`{}?", nullptr, "http://h/a%20b%22%3C%3E%60%7B%7D?"},
      {"http://h/^|[]", nullptr, "http://h/^|[]"},
      {"http://h/%41%zz%", nullptr, "http://h/%41%zz%"},
      {"http://h/\xC3\xA9", nullptr, "http://h/%C3%A9"},
      {"http://h/?a b\"#", nullptr, "http://h/?a%20b%22#"},
      {"http://h/?'<>`{}", nullptr, "http://h/?%27%3C%3E`{}"},  // `'` in special queries
      {"sc://h/?'", nullptr, "sc://h/?'"},
      {"http://h/?\xC3\xA9", nullptr, "http://h/?%C3%A9"},
      {"http://h/#a b\"<>`{}#", nullptr, "http://h/#a%20b%22%3C%3E%60{}#"},
      {"http://h/\x01\x7F", nullptr, "http://h/%01%7F"},
      {"http://h/a%2fb", nullptr, "http://h/a%2fb"},
  };
  check_cases(cases);
}

TEST(Url, DotSegments) {
  const ParseCase cases[] = {
      {"http://h/a/./b/../c", nullptr, "http://h/a/c"},
      {"http://h/a/b/..", nullptr, "http://h/a/"},
      {"http://h/a/b/.", nullptr, "http://h/a/b/"},
      {"http://h/../../x", nullptr, "http://h/x"},
      {"http://h/a/%2e/b/%2E%2e/c", nullptr, "http://h/a/c"},
      {"http://h/a/.%2E/b", nullptr, "http://h/b"},
      {"http://h/a/...", nullptr, "http://h/a/..."},
      {"http://h/a/..?q", nullptr, "http://h/?q"},
      {"http://h/a\\..\\b", nullptr, "http://h/b"},
      {"sc://h/a\\..\\b", nullptr, "sc://h/a\\..\\b"},  // `\` separates only in special schemes
      {"sc://h/a/../b", nullptr, "sc://h/b"},
      {"sc:/a/../..//b", nullptr, "sc:/.//b"},  // a path starting with an empty segment and no host
  };
  check_cases(cases);
}

TEST(Url, RelativeReferences) {
  const char* base = "http://u:p@h:81/a/b/c?q#f";
  const ParseCase cases[] = {
      {"d", base, "http://u:p@h:81/a/b/d"},
      {"./d", base, "http://u:p@h:81/a/b/d"},
      {"../d", base, "http://u:p@h:81/a/d"},
      {"../../../../d", base, "http://u:p@h:81/d"},
      {"/d", base, "http://u:p@h:81/d"},
      {"\\d", base, "http://u:p@h:81/d"},
      {"//other/x", base, "http://other/x"},
      {"\\\\other\\x", base, "http://other/x"},
      {"?z", base, "http://u:p@h:81/a/b/c?z"},
      {"#g", base, "http://u:p@h:81/a/b/c?q#g"},
      {"", base, "http://u:p@h:81/a/b/c?q"},
      {"http:d", base, "http://u:p@h:81/a/b/d"},  // same special scheme: relative
      {"https:d", base, "https://d/"},
      {"HTTP://x/", base, "http://x/"},
      {"d", "sc:opaque", nullptr},
      {"#x", "sc:opaque?q", "sc:opaque?q#x"},
      {"d", "sc://h/a/b", "sc://h/a/d"},
      {"d", nullptr, nullptr},
      {"//h", nullptr, nullptr},
  };
  check_cases(cases);
  auto e = Url::parse("example.org/index");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().is_relative_without_base());
  EXPECT_EQ(e.error().message(), "relative URL without a base");
  auto other = Url::parse("http://[::1/");
  ASSERT_FALSE(other);
  EXPECT_FALSE(other.error().is_relative_without_base());
}

TEST(Url, FileUrlsAndDriveLetters) {
  const ParseCase cases[] = {
      {"file:///home/x.kpar", nullptr, "file:///home/x.kpar"},
      {"file:/home/x", nullptr, "file:///home/x"},
      {"file:home/x", nullptr, "file:///home/x"},
      {"FILE://LOCALHOST/x", nullptr, "file:///x"},
      {"file://Host/x", nullptr, "file://host/x"},
      {"file://h:1/x", nullptr, nullptr},
      {"file:///C|/x", nullptr, "file:///C:/x"},
      {"file:///c:/x/../..", nullptr, "file:///c:/"},  // a drive letter is never popped
      {"file://C:/x", nullptr, "file:///C:/x"},          // a drive letter is no host
      {"file:C:\\x\\y", nullptr, "file:///C:/x/y"},
      {"file:/C|\\x", nullptr, "file:///C:/x"},
      {"file:///C:x", nullptr, "file:///C:x"},
      {"file:///Cx:/", nullptr, "file:///Cx:/"},
      {"file:///x/C:/y", nullptr, "file:///x/C:/y"},  // only the first segment
      {"file://[::1]/x", nullptr, "file://[::1]/x"},
      {"file:?q", nullptr, "file:///?q"},
      {"file:", nullptr, "file:///"},
      // Against a file base.
      {"d", "file:///C:/a/b", "file:///C:/a/d"},
      {"/d", "file:///C:/a/b", "file:///C:/d"},
      {"../../..", "file:///C:/a/b", "file:///C:/"},
      {"D|/e", "file:///C:/a/b", "file:///D:/e"},
      {"D:/e", "file:///C:/a/b", "d:/e"},  // `D:` is a scheme
      {"//h/x", "file:///C:/a", "file://h/x"},
      {"?z", "file:///a/b?q", "file:///a/b?z"},
      {"", "file://h/a?q", "file://h/a?q"},
      {"x", "file://h/a/b", "file://h/a/x"},
  };
  check_cases(cases);
}

TEST(Url, OpaquePaths) {
  const ParseCase cases[] = {
      {"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com"},
      {"urn:kestro:a/b c", nullptr, "urn:kestro:a/b c"},
      {"sc:a b ?q", nullptr, "sc:a b%20?q"},
      {"sc:a b #f", nullptr, "sc:a b%20#f"},
      {"sc:a  ", nullptr, "sc:a"},  // trailing spaces are trimmed from the input
      {"sc:\xC3\xA9\x01<>", nullptr, "sc:%C3%A9%01<>"},
      {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
      {"a1+-.:x", nullptr, "a1+-.:x"},
      {"1a:x", nullptr, nullptr},  // a scheme starts with a letter: relative
  };
  check_cases(cases);
}

TEST(Url, Components) {
  auto u = Url::parse("https://us%20er:p%40ss@Example.COM:8443/a/b?x=1#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_TRUE(u->is_special());
  EXPECT_EQ(u->username(), "us%20er");
  EXPECT_EQ(u->password(), "p%40ss");
  EXPECT_TRUE(u->has_credentials());
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->host_kind(), HostKind::Domain);
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/a/b");
  EXPECT_EQ(u->query(), "x=1");
  EXPECT_EQ(u->fragment(), "top");

  auto v = Url::parse("http://u@[::1]/");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->username(), "u");
  EXPECT_EQ(v->password(), "");
  EXPECT_EQ(v->host(), "[::1]");
  EXPECT_EQ(v->host_kind(), HostKind::Ipv6);
  EXPECT_EQ(v->port(), std::nullopt);
  EXPECT_EQ(v->query(), std::nullopt);

  auto w = Url::parse("sc:/.//x?");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->path(), "//x");
  EXPECT_EQ(w->host_kind(), HostKind::None);
  EXPECT_FALSE(w->has_credentials());
  EXPECT_EQ(w->query(), "");
}

TEST(Url, AppendPathSegments) {
  struct Case {
    const char* base;
    std::vector<std::string_view> segments;
    const char* href;
  } cases[] = {
      {"https://h/idx/", {"a", "b"}, "https://h/idx/a/b"},
      {"https://h/", {"a"}, "https://h/a"},
      {"https://h/idx/?t=1#f", {"acme", "x.json"}, "https://h/idx/acme/x.json?t=1#f"},
      {"https://h/idx/", {"1.0.0+b1"}, "https://h/idx/1.0.0+b1"},
      {"https://h/idx/", {"a/b", "c%d", "e\\f", "g h?#", "^"}, "https://h/idx/a%2Fb/c%25d/e%5Cf/g%20h%3F%23/^"},
      {"https://h/idx/", {".", "..", "x"}, "https://h/idx/x"},
      {"https://h/idx/", {".x", "..."}, "https://h/idx/.x/..."},
      {"sc:opaque", {"x"}, "sc:opaque"},
  };
  for (const Case& c : cases) {
    auto u = Url::parse(c.base);
    ASSERT_TRUE(u) << c.base;
    u->append_path_segments(c.segments);
    EXPECT_EQ(u->href(), c.href) << c.base;
    EXPECT_EQ(Url::parse(u->href())->href(), u->href());
  }
  for (auto [in, out] : std::array<std::pair<const char*, const char*>, 3>{
           {{"https://h/idx", "https://h/idx/"}, {"https://h", "https://h/"}, {"https://h/i?q#f", "https://h/i/?q#f"}}}) {
    auto u = Url::parse(in);
    ASSERT_TRUE(u);
    u->ensure_trailing_slash();
    EXPECT_EQ(u->href(), out);
    EXPECT_EQ(u->query(), Url::parse(out)->query());
    EXPECT_EQ(u->fragment(), Url::parse(out)->fragment());
  }
}

TEST(Url, PercentEncodeSets) {
  const std::string all = " \"#$%&'+,/:;<=>?@[\\]^`{|}~\x01\x7F\xC3\xA9";
  struct Case {
    EncodeSet set;
    const char* out;
  } cases[] = {
      {EncodeSet::C0Control, " \"#$%&'+,/:;<=>?@[\\]^`{|}~%01%7F%C3%A9"},
      {EncodeSet::Fragment, "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}~%01%7F%C3%A9"},
      {EncodeSet::Query, "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}~%01%7F%C3%A9"},
      {EncodeSet::SpecialQuery, "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}~%01%7F%C3%A9"},
      {EncodeSet::Path, "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]^%60%7B|%7D~%01%7F%C3%A9"},
      {EncodeSet::Userinfo, "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%01%7F%C3%A9"},
      {EncodeSet::Component,
       "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%01%7F%C3%A9"},
      {EncodeSet::PathSegment, "%20%22%23$%25&'+,%2F:;%3C=%3E%3F@[%5C]^%60%7B|%7D~%01%7F%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_encode(all, c.set), c.out) << static_cast<int>(c.set);
  EXPECT_EQ(percent_decode("a%41%4a%zz%4%"), "aAJ%zz%4%");
}

TEST(Url, InvalidUtf8IsRefused) {
  auto u = Url::parse("http://h/\xFF");
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().holds<UrlError::InvalidUtf8>());
}

TEST(Url, RedactUrlsInText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"from `http://u:pw@h:1/p` failed", "from `http://<redacted>@h:1/p` failed"},
      {"a http://u:pw@h b https://x@y/z?q=@ c", "a http://<redacted>@h b https://<redacted>@y/z?q=@ c"},
      // A URL quoted in another URL's path or query is redacted too.
      {"https://h/r?to=http://u:pw@g/x", "https://h/r?to=http://<redacted>@g/x"},
      {"\"git+ssh://u:pw@h\", 'ftp://a:b@c'", "\"git+ssh://<redacted>@h\", 'ftp://<redacted>@c'"},
      // Prose after the URL is not its authority.
      {"see `https://h` or mail me@example.org", "see `https://h` or mail me@example.org"},
      {"https://h\nuser@h", "https://h\nuser@h"},
      {"http://<redacted>@h/p", "http://<redacted>@h/p"},
      {"no url: user:pw@h", "no url: user:pw@h"},
      {"://@", "://<redacted>@"},
      {"", ""},
      // An HTTP(S) URL that does not parse, its password holding a raw `/`,
      // `?` or `#`, is redacted up to its last `@`; other URLs and texts that
      // parse keep what follows their authority.
      {"invalid value `https://u:p/ss@h/x` for", "invalid value `https://<redacted>@h/x` for"},
      {"url = \"HTTP://u:p?s#s@h:1/x\"", "url = \"HTTP://<redacted>@h:1/x\""},
      {"at https://u:p/s@h then http://a:b@c/d", "at https://<redacted>@h then http://<redacted>@c/d"},
      {"https://h/p?x=@y ok", "https://h/p?x=@y ok"},
      {"git+ssh://u:p/s@h", "git+ssh://u:p/s@h"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_urls_in_text(c.in), c.out) << c.in;
}

TEST(Url, RedactUserinfo) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // A URL that parses: the last `@` of its authority ends the userinfo.
      {"https://u:pw@h/p?x=@", "https://<redacted>@h/p?x=@"},
      {"https://h/p?x=@#@", "https://h/p?x=@#@"},
      {"user:pw@h/x", "<redacted>@h/x"},
      // An HTTP(S) URL that does not parse: a raw `/`, `?` or `#` in its
      // password does not end the userinfo, the last `@` of the text does.
      {"https://user:pa/ss@h/idx", "https://<redacted>@h/idx"},
      {"http://user:pa?ss@h/idx", "http://<redacted>@h/idx"},
      {"https://user:pa#ss@h", "https://<redacted>@h"},
      {"HtTpS://u:a/b?c#d@h:8/p?q#f", "HtTpS://<redacted>@h:8/p?q#f"},
      {" https://u:p/w@h/x", " https://<redacted>@h/x"},
      {"https://u:p@h:99999/x", "https://<redacted>@h:99999/x"},
      // Other schemes and texts with no `@` after the path keep the rule of
      // the authority.
      {"https://h:99999/x", "https://h:99999/x"},
      {"ftp://u:p/w@h/x", "ftp://u:p/w@h/x"},
      {"xhttps://u:p/w@h/x", "xhttps://u:p/w@h/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_url_userinfo(c.in), c.out) << c.in;
  // IRIs without an authority may hold `@` of their own.
  EXPECT_EQ(redact_iri_userinfo("urn:x:u@h/p"), "urn:x:u@h/p");
  EXPECT_EQ(redact_iri_userinfo("https://u:p/w@h/x"), "https://<redacted>@h/x");
}

}  // namespace
}  // namespace kestro::url::url_test
