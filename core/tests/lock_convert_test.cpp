/*
 * Checks two conversions of a lock source over one table with a row per source kind: to the
 * override source a project would name, and to the checksum kept for an environment.
 */
#include "kestro/lock/lock_convert.hpp"

#include <gtest/gtest.h>

// The short names of the source kinds, as the lock layer spells them.
#include "../src/lock/source_kinds.hpp"

namespace kestro::lock::lock_convert_test {

using model::OverrideSource;
using project::EnvProjectChecksum;

namespace {

TEST(LockConvert, OverrideAndChecksumPerKind) {
  using K = OverrideSource::Kind;
  struct Case {
    Source source;
    OverrideSource override_source;
    std::optional<EnvProjectChecksum> checksum;
  };
  // Index archives turn into the same override kind as remote archives, keeping their URL. Source
  // kinds carry `src` checksums and archives `kpar` ones; the archive size goes into neither
  // result. Editable and git sources hold no digest, so they give no checksum.
  const Case cases[] = {
      {EditableSource{"."}, {K::Editable, "."}, std::nullopt},
      {LocalSrcSource{"s", "c1"}, {K::LocalSrc, "s"}, EnvProjectChecksum::src("c1")},
      {LocalKparSource{"k.kpar", 3, "d1"}, {K::LocalKpar, "k.kpar"}, EnvProjectChecksum::kpar("d1")},
      {RemoteKparSource{"https://r", 3, "d2"}, {K::RemoteKpar, "https://r"}, EnvProjectChecksum::kpar("d2")},
      {IndexKparSource{"https://i", 3, "d3"}, {K::RemoteKpar, "https://i"}, EnvProjectChecksum::kpar("d3")},
      {RemoteSrcSource{"https://s", "c2"}, {K::RemoteSrc, "https://s"}, EnvProjectChecksum::src("c2")},
      {RemoteGitSource{"https://g"}, {K::RemoteGit, "https://g"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lock_source_to_override(c.source), c.override_source) << c.override_source.text;
    EXPECT_EQ(env_checksum_of_source(c.source), c.checksum) << c.override_source.text;
  }
}

}  // namespace
}  // namespace kestro::lock::lock_convert_test
