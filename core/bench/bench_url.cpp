// Parses and serialises URLs of mixed shape (plain and credentialed http(s),
// IPv4 and IPv6 hosts, dot segments, percent-encoding, international
// domains, file URLs with drive letters, relative references against a base,
// opaque paths) and prints the rate. Usage: bench_url [count]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/url.hpp"

namespace {

std::vector<std::string> generate(std::size_t distinct) {
  std::vector<std::string> out;
  out.reserve(distinct);
  for (std::size_t i = 0; out.size() < distinct; ++i) {
    switch (i % 10) {
      case 0: out.push_back(fmt::format("https://index.example.com/pub{}/name{}/versions.json", i % 97, i)); break;
      case 1: out.push_back(fmt::format("HTTP://User:Pw{}@Example.COM:80/a/./b/../c{}?q={}#frag", i, i, i)); break;
      case 2: out.push_back(fmt::format("http://10.{}.{}.1:8080/path with spaces/{}", i % 256, i % 251, i)); break;
      case 3: out.push_back(fmt::format("http://[2001:db8::{:x}]/x/{}", i % 65536, i)); break;
      case 4: out.push_back(fmt::format("https://b\xC3\xBC\x63her{}.de/%7Efile?\xC3\xA9={}", i % 50, i)); break;
      case 5: out.push_back(fmt::format("file:///C|/Users/u{}/lib/../x.kpar", i)); break;
      case 6: out.push_back(fmt::format("../sibling/{}/.project.json", i)); break;
      case 7: out.push_back(fmt::format("urn:kestro:acme/Project%20{}", i)); break;
      case 8: out.push_back(fmt::format("https://h/api/files/acme%2Fw{}%2F1.2.0/raw?ref=main", i)); break;
      default: out.push_back(fmt::format("http://0x7f.{}/?a=1&b='{}'", i % 200, i)); break;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const auto inputs = generate(10'000);
  const auto base = kestro::url::Url::parse("https://index.example.com/root/dir/file?x=1");
  std::size_t bytes = 0, failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& text = inputs[i % inputs.size()];
    auto u = kestro::url::Url::parse(text, &*base);
    if (u)
      bytes += u->href().size();
    else
      ++failures;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu URLs parsed and serialised in %.3f s: %.0f URLs/s, %.1f MB/s of output (%zu failures)\n", count,
              seconds, static_cast<double>(count) / seconds, static_cast<double>(bytes) / seconds / 1e6, failures);
  return failures == 0 ? 0 : 1;
}
