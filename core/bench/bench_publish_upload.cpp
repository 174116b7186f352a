// Uploading a large KPAR to the loopback server (which digests the body
// instead of keeping it) as the publish command does: a multipart form whose
// archive part is read from the shared bytes, in MB/s beside `curl -F`
// posting the same form from the same file (without waiting for a 100
// answer, as ours does not).
//
//   bench_publish_upload [MB] [rounds]
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kestro/commands/publish/upload.hpp"
#include "kestro/http/client_build.hpp"
#include "kestro/utils/temp_dir.hpp"
#include "peer.hpp"
#include "support/loopback_server.hpp"

using namespace kestro;

namespace {

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto dir = OwnedTempDir::create();
  if (!dir) return 1;
  // The cast comes before the multiplication so that the size is computed in size_t. MB means
  // 1,000,000 bytes here, as in total_mb below.
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(mb) * 1000 * 1000, '\0');
  // A fixed start value gives the same bytes in every run of the same size.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (char& c : *bytes) {
    // A linear congruential step; the unsigned arithmetic wraps modulo 2^64, which is well
    // defined.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Takes the top byte because the low bits of such a generator repeat after short periods; the
    // lowest one merely alternates.
    c = static_cast<char>(state >> 56);
  }
  const auto file = dir->path() / "project.kpar";
  // curl posts this file while our upload uses the bytes in memory, so both send the same content.
  // The temporary stream closes at the end of the statement, before curl reads the file.
  std::ofstream(file, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  const double total_mb = static_cast<double>(bytes->size()) / 1e6;

  testing::LoopbackServer server;
  server.digest_bodies();
  // Answers 201 whatever the path or form, so our upload and curl get the same reply.
  server.set_handler([](const testing::RecordedRequest&) { return testing::Reply::with_status(201); });
  auto client = http::build_http_client();
  if (!client) return 1;
  const auto location = index::parse_index_location("https://index.example/");
  const auto api_root = url::Url::parse(server.url("/api/"));
  // The metadata text must stay equal to the metadata part of the curl command below, or the two
  // forms differ. The archive is passed as the shared pointer, so building this does not copy its
  // bytes.
  const commands::PublishableKpar kpar{"acme", "big", "1.0.0", R"({"version":"1.0.0"})", bytes};
  const commands::PublishCredential credential{"bench-token", {commands::PublishCredentialSource::TrustedPublishing{}}};

  double best = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    // One client serves all the rounds, whereas curl starts as a new process each time.
    auto result = commands::publish_upload(kpar, *location, *api_root, credential, *client);
    double t = seconds_since(start);
    if (!result) {
      fmt::print(stderr, "upload failed: {}\n", result.error().message());
      return 1;
    }
    // Zero stands for no round measured yet, so the first time is taken as it is.
    if (best == 0 || t < best) best = t;
  }
  std::optional<double> curl;
  // The doubled braces are fmt escapes and reach curl as single ones:
  // metadata={"version":"1.0.0"}.
  const std::string command = fmt::format(
      "curl -s -o /dev/null -H 'Expect:' -H 'Authorization: Bearer bench-token' -F 'metadata={{\"version\":\"1.0.0\"}};type=application/json' "
      "-F 'kpar=@{};filename=project.kpar;type=application/zip' '{}'",
      file.string(), server.url("/api/v1/upload"));
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    // A failing curl ends only the comparison: the best time of earlier rounds is kept, and with
    // none the row gets nullopt. A failure of our own upload ends the program instead.
    if (!bench::capture(command)) break;
    double t = seconds_since(start);
    if (!curl || t < *curl) curl = t;
  }

  fmt::print("KPAR of {:.1f} MB, best of {} rounds\n", total_mb, rounds);
  bench::header();
  bench::row("multipart upload", total_mb / best, curl ? std::optional(total_mb / *curl) : std::nullopt, "MB/s",
             "curl -F");
  return 0;
}
