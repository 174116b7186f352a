/*
 * Checks how a server's key is judged against known-hosts text, which is built in memory so that
 * no file is read. The helpers work in a chain: one makes a key's raw bytes, the next encodes
 * them, and the last joins host names, key type and encoded key into an entry. A table then hands
 * such text to the check together with a host, a port and a key. It expects back both the kind of
 * verdict and the number of the line that decided it.
 */
#include "kestro/remote/known_hosts.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

namespace kestro::remote::known_hosts_test {
namespace {

using Kind = KnownHostVerdict::Kind;

// A key's wire form: its type, then a body that tells keys apart.
std::string wire_key(const std::string& type, char fill) {
  // Each field is preceded by its length in four bytes, highest first: `ssh-ed25519` has 11
  // characters, so it starts with 0, 0, 0, 11. The casts are needed because braces allow no
  // narrowing to char.
  auto field = [](const std::string& bytes) {
    const auto n = bytes.size();
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           bytes;
  };
  return field(type) + field(std::string(32, fill));
}

std::string base64(const std::string& bytes) {
  // Every three bytes begun become four characters, and EVP_EncodeBlock also writes a closing NUL,
  // hence the one extra. A 51-byte ed25519 key here needs 68 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The count returned leaves out the NUL, so this cuts it off.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The first two share a type and differ only in the body, which is what makes a changed key; the
// third has another type and must not count as a change.
const std::string kEd = wire_key("ssh-ed25519", 'a');
const std::string kEdOther = wire_key("ssh-ed25519", 'b');
const std::string kRsa = wire_key("ssh-rsa", 'c');

// The type is cut out of the key itself, so the entry's two fields agree. Only the lowest length
// byte is read, which is enough for types shorter than 256 characters.
std::string line(const std::string& names, const std::string& key) {
  const std::string type = key.substr(4, static_cast<unsigned char>(key[3]));
  return names + " " + type + " " + base64(key) + " comment\n";
}

// Port 22 gives the bare name in lower case, any other port the bracketed form. Brackets already
// around an address are not doubled.
TEST(KnownHosts, NamesAHostAsTheFileDoes) {
  EXPECT_EQ(known_host_name("Example.ORG", 22), "example.org");
  EXPECT_EQ(known_host_name("127.0.0.1", 2222), "[127.0.0.1]:2222");
  EXPECT_EQ(known_host_name("[::1]", 22), "::1");
  EXPECT_EQ(known_host_name("[::1]", 2200), "[::1]:2200");
}

TEST(KnownHosts, Verdicts) {
  // Hashed names of `[127.0.0.1]:2222` and `example.org`, with one salt.
  const std::string hashed_port = "|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|6nwC5rG6k7vxYwKIoAwPZGhI1VE=";
  const std::string hashed_plain = "|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|WEaXkXzYUk1n8xPf4kupwu8t2kc=";
  struct Case {
    const char* what;
    std::string text;
    const char* host;
    std::uint16_t port;
    const std::string& key;
    // The number is the deciding line, counted from 1 with comments, blank and broken lines
    // included; it is 0 when the host is unknown.
    KnownHostVerdict verdict;
  };
  const Case cases[] = {
      {"empty file", "", "example.org", 22, kEd, {Kind::Unknown, 0}},
      {"plain name", line("example.org", kEd), "example.org", 22, kEd, {Kind::Known, 1}},
      {"name case ignored", line("EXAMPLE.org", kEd), "example.ORG", 22, kEd, {Kind::Known, 1}},
      {"comma list", "# comment\n\n" + line("other.org,example.org,10.0.0.1", kEd), "example.org", 22, kEd,
       {Kind::Known, 3}},
      {"another host", line("other.org", kEd), "example.org", 22, kEd, {Kind::Unknown, 0}},
      {"port form", line("[127.0.0.1]:2222", kEd), "127.0.0.1", 2222, kEd, {Kind::Known, 1}},
      {"plain name is port 22 only", line("127.0.0.1", kEd), "127.0.0.1", 2222, kEd, {Kind::Unknown, 0}},
      {"port form on another port", line("[127.0.0.1]:2223", kEd), "127.0.0.1", 2222, kEd, {Kind::Unknown, 0}},
      {"hashed with port", line(hashed_port, kEd), "127.0.0.1", 2222, kEd, {Kind::Known, 1}},
      {"hashed plain", line(hashed_plain, kEd), "example.org", 22, kEd, {Kind::Known, 1}},
      {"hashed other name", line(hashed_plain, kEd), "example.com", 22, kEd, {Kind::Unknown, 0}},
      {"wildcard", line("*.example.org", kEd), "git.example.org", 22, kEd, {Kind::Known, 1}},
      {"question mark", line("git?.example.org", kEd), "git1.example.org", 22, kEd, {Kind::Known, 1}},
      {"excluded", line("*.example.org,!git.example.org", kEd), "git.example.org", 22, kEd, {Kind::Unknown, 0}},
      {"changed key", line("a.org", kEd) + line("example.org", kEdOther), "example.org", 22, kEd,
       {Kind::Changed, 2}},
      {"known beats changed", line("example.org", kEdOther) + line("example.org", kEd), "example.org", 22, kEd,
       {Kind::Known, 2}},
      {"other type only", line("example.org", kRsa), "example.org", 22, kEd, {Kind::Unknown, 0}},
      {"other type and this key", line("example.org", kRsa) + line("example.org", kEd), "example.org", 22, kEd,
       {Kind::Known, 2}},
      {"revoked", line("example.org", kEd) + "@revoked " + line("*", kEd), "example.org", 22, kEd,
       {Kind::Revoked, 2}},
      {"revoked other key", "@revoked " + line("*", kEdOther) + line("example.org", kEd), "example.org", 22, kEd,
       {Kind::Known, 2}},
      {"certificate authority ignored", "@cert-authority " + line("example.org", kEdOther), "example.org", 22, kEd,
       {Kind::Unknown, 0}},
      {"type field disagrees with key", "example.org ssh-rsa " + base64(kEd) + "\n", "example.org", 22, kEd,
       {Kind::Unknown, 0}},
      {"broken lines passed over", "example.org\nexample.org ssh-ed25519 !!!!\n|1|x example.org\n" +
                                       line("example.org", kEd),
       "example.org", 22, kEd, {Kind::Known, 4}},
      {"no final newline, CRLF", "x.org ssh-ed25519 AAAA\r\n" + line("example.org", kEd).substr(0, 20),
       "example.org", 22, kEd, {Kind::Unknown, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_known_host(c.text, c.host, c.port, c.key), c.verdict) << c.what;
  // A key whose wire form is broken is never known.
  EXPECT_EQ(check_known_host(line("example.org", kEd), "example.org", 22, "xx").kind, Kind::Unknown);
}

}  // namespace
}  // namespace kestro::remote::known_hosts_test
