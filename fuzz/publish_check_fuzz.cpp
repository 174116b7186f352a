// The publish check on any bytes, held in an anonymous in-memory file and
// reached through its /proc path: every rule runs on whatever the archive
// holds. A pass hands on exactly the file's bytes with their digest in the
// metadata; a failure renders with its causes.
#include <string>

#include <fmt/format.h>

#include "fuzz_check.hpp"
#include "kestro/commands/publish/check.hpp"
#include "kestro/utils/error.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/sha256.hpp"
#include "kestro/utils/unique_fd.hpp"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  log::set_max_level(log::LevelFilter::Off);
  UniqueFd fd = fuzz::memory_file("publish_check_fuzz", data, size);
  const std::string path = fmt::format("/proc/self/fd/{}", fd.get());
  auto checked = commands::check_kpar_for_publish(path);
  if (!checked) {
    KESTRO_FUZZ_CHECK(!render_error_chain(checked.error()).empty());
    (void)checked.error().debug();
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  KESTRO_FUZZ_CHECK(*checked->kpar == bytes);
  KESTRO_FUZZ_CHECK(checked->metadata.ends_with(fmt::format("\"kpar_sha256_digest\":\"{}\"}}", sha256_hex(bytes))));
  return 0;
}
