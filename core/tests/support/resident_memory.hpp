// This process's resident memory as Linux reports it, for the tests that
// bound what an operation holds.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace kestro::testing {

// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB;
// 0 when it is missing.
inline std::uint64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  return 0;
}

// Sets the peak resident set (VmHWM) back to the current one, so that a peak
// read afterwards is the case's own; false when the kernel refused.
inline bool reset_peak_rss() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5" << std::flush;
  return static_cast<bool>(refs);
}

}  // namespace kestro::testing
