// Writes, reads (with validation) and canonically orders a generated lock of
// many projects and prints the times. Usage: bench_lock [projects] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "kestro/lock/lock.hpp"
#include "kestro/lock/lock_order.hpp"
#include "kestro/lock/lock_read.hpp"

namespace {

using namespace kestro::lock;
using kestro::project::EditableSource;
using kestro::project::IndexKparSource;
using kestro::project::LocalKparSource;
using kestro::project::LocalSrcSource;
using kestro::project::RemoteGitSource;
using kestro::project::RemoteKparSource;
using kestro::project::RemoteSrcSource;

// Projects in reverse name order, each using its successor, with a source of
// every kind spread over them.
Lock generate(size_t projects) {
  Lock lock = Lock::create();
  // 64 hex digits, the length of a SHA-256 digest in hex; every source that carries a digest
  // shares it.
  const std::string digest(64, 'c');
  for (size_t i = 0; i < projects; ++i) {
    // Counts down from projects to 1 as i counts up: with 5000 projects the first is project-5000
    // and the last is project-1.
    const size_t n = projects - i;
    Project p;
    // The remainders repeat publishers and versions while names stay unique: n = 5000 gives
    // publisher-2 and version 0.6.2.
    p.publisher = fmt::format("publisher-{}", n % 17);
    p.name = fmt::format("project-{}", n);
    p.version = fmt::format("{}.{}.{}", n % 5, n % 11, n % 3);
    // Z before A here, and pkg: before https: in the identifiers, leave both lists out of
    // alphabetical order.
    p.exports = {fmt::format("Z{}", n), fmt::format("A{}", n)};
    p.identifiers = {fmt::format("pkg:kestro/p/project-{}", n), fmt::format("https://example.com/p/{}", n)};
    // Names the first identifier of project n - 1, so every usage points at a project in this
    // lock; project-1 has none and ends the chain.
    if (n > 1) p.usages = {fmt::format("pkg:kestro/p/project-{}", n - 1)};
    // The remainder picks the kind of source: 5000 % 7 is 2, a LocalKparSource. A remainder of 6
    // reaches the default, the git source.
    switch (n % 7) {
      case 0: p.sources = {EditableSource{fmt::format("members/m{}", n)}}; break;
      case 1: p.sources = {LocalSrcSource{fmt::format("../src/{}", n), digest}}; break;
      case 2: p.sources = {LocalKparSource{fmt::format("kpars/{}.kpar", n), n, digest}}; break;
      case 3: p.sources = {RemoteKparSource{fmt::format("https://h/{}.kpar", n), n, digest}}; break;
      case 4: p.sources = {IndexKparSource{fmt::format("https://i/{}.kpar", n), n, digest}}; break;
      case 5: p.sources = {RemoteSrcSource{fmt::format("https://h/src/{}/", n), digest}}; break;
      default: p.sources = {RemoteGitSource{fmt::format("https://g/{}.git", n)}}; break;
    }
    lock.project.push_back(std::move(p));
  }
  return lock;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t projects = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const Lock lock = generate(projects);
  // Sums over all rounds, divided by rounds when printed, so the figures are means and one slow
  // round raises them.
  double write_ms = 0, read_ms = 0, order_ms = 0;
  size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto text = serialize_lock(lock);
    // The time is taken before the result is checked, so the check stays outside it.
    write_ms += ms_since(t0);
    if (!text) return 1;
    bytes = text->size();
    t0 = std::chrono::steady_clock::now();
    // Reads back the text written in this same round, so parsing depends on serialize_lock having
    // succeeded.
    auto back = parse_lock(*text);
    read_ms += ms_since(t0);
    if (!back) {
      std::fprintf(stderr, "%s\n", kestro::render_error_chain(back.error()).c_str());
      return 1;
    }
    t0 = std::chrono::steady_clock::now();
    // The parsed lock is moved in because it is not needed again; each round parses a new one.
    Lock ordered = canonicalize_lock(std::move(*back));
    order_ms += ms_since(t0);
    // A project lost or merged on the way through writing, reading and ordering ends the run with
    // exit code 1.
    if (ordered.project.size() != projects) return 1;
  }
  fmt::print("lock of {} projects, {} bytes, {} rounds\n", projects, bytes, rounds);
  fmt::print("  serialize_lock     {:8.2f} ms/round\n", write_ms / rounds);
  // Bytes per millisecond divided by 1000 is MB/s: 2,000,000 bytes in 10 ms are 200,000 bytes per
  // ms, or 200 MB/s.
  fmt::print("  parse_lock         {:8.2f} ms/round ({:.1f} MB/s)\n", read_ms / rounds,
             bytes / (read_ms / rounds) / 1e3);
  fmt::print("  canonicalize_lock  {:8.2f} ms/round\n", order_ms / rounds);
  return 0;
}
